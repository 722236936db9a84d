#pragma once

#include <string>

#include "platform/net/URLRequest.h"

namespace platform {

// How a URL session sends: headers added to every request (a request's own win), timeouts, redirects and
// trust. Nothing is cached and no cookies are kept, whatever the configuration.
struct URLSessionConfiguration {
  HTTPHeaders additionalHeaders;
  // Seconds without any data moving before a request fails as timed out.
  double timeoutIntervalForRequest = 60;
  double connectTimeout = 30;
  bool followRedirects = true;
  long maxConnectionsPerHost = 6;
  // A CA file trusted beside the system's store, for tests that serve HTTPS with their own certificate.
  std::string extraCAFile;
};

}  // namespace platform
