// What tests steer through the admin routes: failures injected into the next replies of a route, and the log
// of every request received.
#pragma once

#include <rapidjson/document.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace devserver {

// Replaces (or delays) the next `remaining` replies of requests whose path starts with `pathPrefix` and, when
// `method` is set, whose HTTP method is that one.
struct FailureRule {
  std::string pathPrefix;
  std::string method;
  int remaining = 1;
  int status = 0;  // 0 keeps the real reply (a rule that only delays)
  std::string body;
  std::string contentType = "application/json";
  int delayMillis = 0;
  bool closeConnection = false;
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class AdminHooks {
 public:
  // Reads a rule from the admin request's JSON; nullopt when it is malformed.
  static std::optional<FailureRule> ruleFromJson(const rapidjson::Value& json);

  void addRule(FailureRule rule);
  // The first matching rule, counted down by one use.
  std::optional<FailureRule> takeRule(const std::string& method, const std::string& path);

  void record(LoggedRequest request);
  rapidjson::Document log() const;
  void clearLog();
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<FailureRule> rules_;
  std::vector<LoggedRequest> log_;
};

}  // namespace devserver
