#pragma once

#include <memory>

#include "platformkit/zozed/PZZozedRequest.h"

namespace platformkit {

class PZZozedRequestConnection;

// Lets an outgoing connection carry a token refresh (when the token is a day old) and the server
// configuration request (while only defaults are held), turning a single request into a batch.
class PZZozedRequestPiggybackManager {
 public:
  PZZozedRequestPiggybackManager() = delete;

  static void addPiggybackRequests(const std::shared_ptr<PZZozedRequestConnection>& connection);
  static void addRefreshPiggybackIfStale(const std::shared_ptr<PZZozedRequestConnection>& connection);
  static void addRefreshPiggyback(const std::shared_ptr<PZZozedRequestConnection>& connection,
                                  PZZozedRequest::CompletionHandler permissionHandler);
  static void addServerConfigurationPiggyback(const std::shared_ptr<PZZozedRequestConnection>& connection);
  // Forgets the last refresh attempt, as a new process would.
  static void reset();
};

}  // namespace platformkit
