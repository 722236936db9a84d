#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

// Header fields in the order they were first set; names compare without case, as HTTP's do.
class HTTPHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  // Replaces a field of the same name (whatever its case), else appends.
  void set(std::string name, std::string value);
  std::optional<std::string> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// What a URL session sends: method, URL, headers and body.
struct URLRequest {
  std::string url;
  std::string httpMethod = "GET";
  HTTPHeaders headers;
  Data httpBody;
  // Seconds without data before the request fails as timed out; 0 takes the session's setting.
  double timeoutInterval = 0;
};

// The status line and headers of a reply.
struct HTTPURLResponse {
  std::string url;
  long statusCode = 0;
  HTTPHeaders headers;
  // The Content-Length announced by the server, or -1 when none was.
  long long expectedContentLength = -1;
};

}  // namespace platform
