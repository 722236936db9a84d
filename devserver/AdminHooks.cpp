/*
 * Holds the admin hooks' shared state, with every access under one mutex. `takeRule` consumes
 * failure rules in the order they were added, counting each down until it is erased. `record`
 * redacts a request, then appends it and trims the oldest entries until both log bounds hold.
 * `log` renders the kept requests as a JSON array.
 */
#include "AdminHooks.h"

#include <strings.h>

#include "Json.h"

namespace devserver {

namespace {

bool isSecretKey(std::string_view key) {
  return key == "password" || key == "sessionToken";
}

// Batch bodies hold other bodies, so secrets are looked for at every level; parsing has bounded the depth.
// Returns whether anything was replaced.
bool redactValue(rapidjson::Value& value) {
  bool replaced = false;
  if (value.IsArray()) {
    // The recursive call comes first, so every element is redacted even after an earlier one
    // already was.
    for (auto& element : value.GetArray()) replaced = redactValue(element) || replaced;
    return replaced;
  }
  if (!value.IsObject()) return false;
  // By index: clang finds the comparison of rapidjson's mutable member iterators ambiguous under C++20.
  for (rapidjson::SizeType index = 0; index < value.MemberCount(); ++index) {
    auto& member = value.MemberBegin()[index];
    if (isSecretKey(std::string_view(member.name.GetString(), member.name.GetStringLength()))) {
      // `StringRef` points at the constant's text rather than copying it; the literal lives for
      // the whole program.
      member.value.SetString(rapidjson::StringRef(AdminHooks::kRedacted));
      replaced = true;
    } else {
      replaced = redactValue(member.value) || replaced;
    }
  }
  return replaced;
}

void redact(LoggedRequest& request) {
  for (auto& [name, value] : request.headers) {
    // Header names are compared case-insensitively, as HTTP header names are.
    if (strcasecmp(name.c_str(), "X-Kumo-Session-Token") == 0) value = AdminHooks::kRedacted;
  }
  if (request.body.empty()) return;
  auto body = json::parse(request.body);
  if (!body) {
    // Text that is not JSON is kept for what it shows of a malformed request, up to the bound.
    if (request.body.size() > AdminHooks::kMaxLoggedBody) request.body.resize(AdminHooks::kMaxLoggedBody);
    request.body = json::printable(request.body);
    return;
  }
  // The body is kept as sent unless a secret had to go.
  if (redactValue(*body)) request.body = json::write(*body);
  // The length check comes after redaction, so a cut body has already lost its secrets.
  if (request.body.size() > AdminHooks::kMaxLoggedBody) {
    request.body.resize(AdminHooks::kMaxLoggedBody);
    request.body = json::printable(request.body);
  }
}

}  // namespace

std::optional<FailureRule> AdminHooks::ruleFromJson(const rapidjson::Value& json) {
  const auto path = json::stringMember(json, "path");
  // A rule needs a non-empty path prefix. Method and body default to empty, and an empty method
  // matches any method.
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
  // Defaults are one use, no status change and no delay.
  rule.remaining = integer("count", 1);
  rule.status = integer("status", 0);
  rule.delayMillis = integer("delayMs", 0);
  const auto* close = json::member(json, "close");
  rule.closeConnection = close && close->IsBool() && close->GetBool();
  // Rejects counts below one, negative delays, and statuses outside 100–599 unless the status is
  // 0. For example, {"path":"/1/","status":700} gives nullopt.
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
  // Rules are tried in insertion order, and the first match wins.
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!path.starts_with(it->pathPrefix) || (!it->method.empty() && it->method != method)) continue;
    // The copy is taken before the count-down. A rule with count 2 is returned on two matching
    // calls, then erased on the second.
    FailureRule taken = *it;
    if (--it->remaining == 0) rules_.erase(it);
    return taken;
  }
  return std::nullopt;
}

void AdminHooks::record(LoggedRequest request) {
  redact(request);
  // Only the body and path count toward the byte bound; headers do not.
  const std::size_t bytes = request.body.size() + request.path.size();
  std::lock_guard lock(mutex_);
  log_.push_back(std::move(request));
  loggedBytes_ += bytes;
  // Drops the oldest entries until both the request count and the byte total fit again.
  while (log_.size() > kMaxLoggedRequests || loggedBytes_ > kMaxLoggedBytes) {
    loggedBytes_ -= log_.front().body.size() + log_.front().path.size();
    log_.pop_front();
  }
}

rapidjson::Document AdminHooks::log(bool withRefused) const {
  std::lock_guard lock(mutex_);
  auto entries = json::array();
  auto& allocator = entries.GetAllocator();
  for (const auto& request : log_) {
    if (request.refused && !withRefused) continue;
    auto entry = json::object();
    json::set(entry, "method", request.method);
    json::set(entry, "path", request.path);
    auto headers = json::object();
    for (const auto& [name, value] : request.headers) json::set(headers, name, value);
    json::set(entry, "headers", headers);
    json::set(entry, "body", request.body);
    if (request.refused) json::set(entry, "refused", rapidjson::Value(true));
    // Deep-copies each entry into the array's allocator, because `entry` is a separate document.
    entries.PushBack(rapidjson::Value(entry, allocator), allocator);
  }
  return entries;
}

// Empties the log but keeps the failure rules; `clear` drops both.
void AdminHooks::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
  loggedBytes_ = 0;
}

void AdminHooks::clear() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  log_.clear();
  loggedBytes_ = 0;
}

}  // namespace devserver
