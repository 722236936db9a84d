#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"

// Builds an HTTP request with a JSON body.
class KMHTTPURLRequestConstructor {
 public:
  KMHTTPURLRequestConstructor() = delete;

  // A body is allowed with POST and PUT only; otherwise NSInternalInconsistencyException.
  static platform::URLRequest urlRequestWithURL(const std::string& url, const std::string& httpMethod,
                                                const platform::HTTPHeaders& httpHeaders,
                                                const std::optional<platform::Value>& parameters);
};
