/*
 * Assembles a URLRequest from a URL, a method and headers. When parameters are given, it also
 * serialises them into a UTF-8 JSON body with a matching Content-Type.
 */
#include "client/network/KMHTTPURLRequestConstructor.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/JSON.h"

platform::URLRequest KMHTTPURLRequestConstructor::urlRequestWithURL(
    const std::string& url, const std::string& httpMethod, const platform::HTTPHeaders& httpHeaders,
    const std::optional<platform::Value>& parameters) {
  platform::URLRequest request;
  request.url = url;
  request.httpMethod = httpMethod;
  request.headers = httpHeaders;
  // Without parameters any method is accepted, and no body or Content-Type is added.
  if (!parameters) return request;
  if (httpMethod != "POST" && httpMethod != "PUT") {
    platform::Exception::raise(platform::Exception::kInternalInconsistency,
                               platform::format("Can't create %@ request with json body.", httpMethod));
  }
  request.headers.set("Content-Type", "application/json; charset=utf-8");
  std::string body;
  // A serialisation failure is raised again as an internal-inconsistency exception that carries
  // the original message.
  try {
    body = platform::JSON::write(*parameters);
  } catch (const std::exception& error) {
    platform::Exception::raise(platform::Exception::kInternalInconsistency,
                               platform::format("Failed to serialize JSON with error = %@", error.what()));
  }
  request.httpBody.assign(body.begin(), body.end());
  return request;
}
