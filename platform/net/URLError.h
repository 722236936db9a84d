#pragma once

#include <string>

#include "platform/foundation/Error.h"

namespace platform {

// The URL loading system's error domain and the codes callers test.
struct URLError {
  static constexpr const char* kDomain = "NSURLErrorDomain";
  static constexpr const char* kFailingURLKey = "NSErrorFailingURLStringKey";

  static constexpr long long kUnknown = -1;
  static constexpr long long kCancelled = -999;
  static constexpr long long kBadURL = -1000;
  static constexpr long long kTimedOut = -1001;
  static constexpr long long kUnsupportedURL = -1002;
  static constexpr long long kCannotFindHost = -1003;
  static constexpr long long kCannotConnectToHost = -1004;
  static constexpr long long kNetworkConnectionLost = -1005;
  static constexpr long long kBadServerResponse = -1011;
  static constexpr long long kCannotOpenFile = -3000;
  static constexpr long long kSecureConnectionFailed = -1200;

  // An error of the domain with its readable description and the failing URL.
  static Error make(long long code, const std::string& url);
};

}  // namespace platform
