#pragma once

#include <optional>
#include <string>

#include "platform/net/URLRequest.h"

class KMURLSession;

// Told before and after each exchange of a KMURLSession (the command runner posts its notifications).
class KMURLSessionDelegate {
 public:
  virtual ~KMURLSessionDelegate() = default;
  virtual void urlSessionWillPerformURLRequest(KMURLSession& session,
                                               const platform::URLRequest& request) = 0;
  virtual void urlSessionDidPerformURLRequest(KMURLSession& session, const platform::URLRequest& request,
                                              const std::optional<platform::HTTPURLResponse>& response,
                                              const std::optional<std::string>& responseString) = 0;
};
