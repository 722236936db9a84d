#include "AdminHooks.h"

#include "Json.h"

namespace devserver {

std::optional<FailureRule> AdminHooks::ruleFromJson(const rapidjson::Value& json) {
  const auto path = json::stringMember(json, "path");
  if (!json.IsObject() || !path || path->empty()) return std::nullopt;
  FailureRule rule;
  rule.pathPrefix = *path;
  rule.method = json::stringMember(json, "method").value_or("");
  rule.body = json::stringMember(json, "body").value_or("");
  rule.contentType = json::stringMember(json, "contentType").value_or(rule.contentType);
  const auto integer = [&](const char* name, int fallback) {
    const auto* value = json::member(json, name);
    return value && value->IsInt() ? value->GetInt() : fallback;
  };
  rule.remaining = integer("count", 1);
  rule.status = integer("status", 0);
  rule.delayMillis = integer("delayMs", 0);
  const auto* close = json::member(json, "close");
  rule.closeConnection = close && close->IsBool() && close->GetBool();
  if (rule.remaining < 1 || rule.delayMillis < 0 ||
      (rule.status != 0 && (rule.status < 100 || rule.status > 599))) {
    return std::nullopt;
  }
  return rule;
}

void AdminHooks::addRule(FailureRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back(std::move(rule));
}

std::optional<FailureRule> AdminHooks::takeRule(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!path.starts_with(it->pathPrefix) || (!it->method.empty() && it->method != method)) continue;
    FailureRule taken = *it;
    if (--it->remaining == 0) rules_.erase(it);
    return taken;
  }
  return std::nullopt;
}

void AdminHooks::record(LoggedRequest request) {
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(request));
}

rapidjson::Document AdminHooks::log() const {
  std::lock_guard lock(mutex_);
  auto entries = json::array();
  auto& allocator = entries.GetAllocator();
  for (const auto& request : log_) {
    auto entry = json::object();
    json::set(entry, "method", request.method);
    json::set(entry, "path", request.path);
    auto headers = json::object();
    for (const auto& [name, value] : request.headers) json::set(headers, name, value);
    json::set(entry, "headers", headers);
    json::set(entry, "body", request.body);
    entries.PushBack(rapidjson::Value(entry, allocator), allocator);
  }
  return entries;
}

void AdminHooks::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

void AdminHooks::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  log_.clear();
}

}  // namespace devserver
