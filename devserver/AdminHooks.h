// What tests steer through the admin routes: failures injected into the next replies of a route, and a
// bounded log of the requests received, secrets redacted.
#pragma once

#include <rapidjson/document.h>

#include <deque>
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
  bool refused = false;  // the application check turned it away
};

class AdminHooks {
 public:
  // The log keeps the latest requests within both bounds; a longer body is cut.
  static constexpr std::size_t kMaxLoggedRequests = 1000;
  static constexpr std::size_t kMaxLoggedBytes = 16 * 1024 * 1024;
  static constexpr std::size_t kMaxLoggedBody = 1024 * 1024;
  static constexpr const char* kRedacted = "(redacted)";

  // Reads a rule from the admin request's JSON; nullopt when it is malformed.
  static std::optional<FailureRule> ruleFromJson(const rapidjson::Value& json);

  void addRule(FailureRule rule);
  // The first matching rule, counted down by one use.
  std::optional<FailureRule> takeRule(const std::string& method, const std::string& path);

  // Replaces passwords and session tokens in the headers and the JSON body before keeping the request.
  void record(LoggedRequest request);
  // Requests that the application check turned away are left out unless asked for; they carry "refused".
  rapidjson::Document log(bool withRefused) const;
  void clearLog();
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<FailureRule> rules_;
  std::deque<LoggedRequest> log_;
  std::size_t loggedBytes_ = 0;
};

}  // namespace devserver
