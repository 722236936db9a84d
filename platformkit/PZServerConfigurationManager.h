#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platformkit {

class PZServerConfiguration;
class PZZozedRequest;

// Loads the application's server configuration at most once an hour per application id (and not within an
// hour of a failure), keeps it in memory and in the user defaults, and serves waiting callers in order.
class PZServerConfigurationManager {
 public:
  PZServerConfigurationManager() = delete;

  using Completion = std::function<void(std::shared_ptr<const PZServerConfiguration> configuration,
                                        std::shared_ptr<platform::Error> error)>;

  static void loadServerConfigurationWithCompletionBlock(Completion completion);
  // The loaded configuration, else the built-in default; may start a load.
  static std::shared_ptr<const PZServerConfiguration> cachedServerConfiguration();
  static std::shared_ptr<PZZozedRequest> requestToLoadServerConfiguration(const std::string& appID);
  static void processLoadRequestResponse(const platform::Value& result,
                                         std::shared_ptr<platform::Error> error, const std::string& appID);
  static std::shared_ptr<const PZServerConfiguration> defaultServerConfigurationForAppID(
      const std::string& appID);
  static std::string userDefaultsKeyForAppID(const std::string& appID);
  // Forgets what is held in memory, as a new process would.
  static void reset();
};

}  // namespace platformkit
