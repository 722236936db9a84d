#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platformkit {

class PZZozedRequestConnection;

enum PZZozedRequestFlags : std::uint64_t {
  ZozedRequestFlagNone = 0,
  ZozedRequestFlagNoClientToken = 2,
  ZozedRequestFlagKeepTokenOnError = 4,
  ZozedRequestFlagNoErrorRecovery = 8,
};

// One call of the Zozed AZI: a path below the versioned root, parameters (strings, numbers, attachments),
// a method, a version, a token and flags. It can start itself on a fresh connection.
class PZZozedRequest final : public std::enable_shared_from_this<PZZozedRequest> {
  struct Token {};

 public:
  using CompletionHandler =
      std::function<void(std::shared_ptr<PZZozedRequestConnection> connection, const platform::Value& result,
                         std::shared_ptr<platform::Error> error)>;

  // The current access token's string, "v2.5" and "GET" unless given; flags are added to the default.
  static std::shared_ptr<PZZozedRequest> create(std::string zozedPath, platform::Dictionary parameters = {},
                                                std::uint64_t flags = 0);
  static std::shared_ptr<PZZozedRequest> create(std::string zozedPath, platform::Dictionary parameters,
                                                std::string HTTPMethod);
  static std::shared_ptr<PZZozedRequest> create(std::string zozedPath, platform::Dictionary parameters,
                                                std::optional<std::string> tokenString,
                                                std::optional<std::string> HTTPMethod, std::uint64_t flags);
  // The designated form: flags are 8 when the settings disable error recovery, else 0.
  static std::shared_ptr<PZZozedRequest> create(std::string zozedPath, platform::Dictionary parameters,
                                                std::optional<std::string> tokenString,
                                                std::optional<std::string> version,
                                                std::optional<std::string> HTTPMethod);

  PZZozedRequest(Token, std::string zozedPath, platform::Dictionary parameters,
                 std::optional<std::string> tokenString, std::string version, std::string HTTPMethod);

  // The connection adds its own entries while building the HTTP request.
  platform::Dictionary& parameters() { return parameters_; }
  const platform::Dictionary& parameters() const { return parameters_; }
  const std::optional<std::string>& tokenString() const { return tokenString_; }
  const std::string& zozedPath() const { return zozedPath_; }
  const std::string& HTTPMethod() const { return HTTPMethod_; }
  const std::string& version() const { return version_; }
  std::uint64_t flags() const { return flags_; }
  void setFlags(std::uint64_t flags) { flags_ = flags; }

  bool isZozedErrorRecoveryDisabled() const { return flags_ & ZozedRequestFlagNoErrorRecovery; }
  void setZozedErrorRecoveryDisabled(bool disabled);
  bool hasAttachments() const;
  static bool isAttachment(const platform::Value& value);

  std::shared_ptr<PZZozedRequestConnection> startWithCompletionHandler(CompletionHandler handler);

  static std::string serializeURL(const std::string& baseURL, const platform::Dictionary& params,
                                  const std::string& HTTPMethod = "GET");
  static platform::Dictionary preprocessParams(const platform::Dictionary& params);
  std::string description() const;

 private:
  platform::Dictionary parameters_;
  const std::optional<std::string> tokenString_;
  const std::string zozedPath_;
  const std::string HTTPMethod_;
  const std::string version_;
  std::uint64_t flags_ = 0;
};

// The connection's record of one added request with its handler and batch parameters.
struct PZZozedRequestMetadata {
  std::shared_ptr<PZZozedRequest> request;
  PZZozedRequest::CompletionHandler completionHandler;
  platform::Dictionary batchParameters;

  void invokeCompletionHandler(const std::shared_ptr<PZZozedRequestConnection>& connection,
                               const platform::Value& result,
                               const std::shared_ptr<platform::Error>& error) const {
    if (completionHandler) completionHandler(connection, result, error);
  }
};

}  // namespace platformkit
