/*
 * Builds requests to the Zozed service from a path, a parameter dictionary, an optional token
 * string, a version, an HTTP method and flag bits. The create overloads funnel into the full one,
 * which fills in the default version and GET when those are absent. The shorter overloads also
 * take the current access token's string. startWithCompletionHandler wraps the request in a new
 * connection and starts it. serializeURL turns the parameters into a query string and leaves
 * attachments out, and the settings can turn error recovery off for every new request.
 */
#include "platformkit/zozed/PZZozedRequest.h"

#include "platform/foundation/Format.h"
#include "platformkit/PZLogger.h"
#include "platformkit/PZSettings.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/token/PZAccessToken.h"
#include "platformkit/zozed/PZZozedRequestConnection.h"
#include "platformkit/zozed/PZZozedRequestDataAttachment.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;

namespace {

// Reads the token when the request is created; a later change of the current token does not reach
// requests already built.
std::optional<std::string> currentTokenString() {
  const auto token = PZAccessToken::currentAccessToken();
  if (!token) return std::nullopt;
  return token->tokenString();
}

}  // namespace

// Uses GET and the default version.
std::shared_ptr<PZZozedRequest> PZZozedRequest::create(std::string zozedPath, Dictionary parameters,
                                                       std::uint64_t flags) {
  return create(std::move(zozedPath), std::move(parameters), currentTokenString(), std::nullopt, flags);
}

// Adds no extra flags beyond what the settings set.
std::shared_ptr<PZZozedRequest> PZZozedRequest::create(std::string zozedPath, Dictionary parameters,
                                                       std::string HTTPMethod) {
  return create(std::move(zozedPath), std::move(parameters), currentTokenString(), std::move(HTTPMethod), 0);
}

std::shared_ptr<PZZozedRequest> PZZozedRequest::create(std::string zozedPath, Dictionary parameters,
                                                       std::optional<std::string> tokenString,
                                                       std::optional<std::string> HTTPMethod,
                                                       std::uint64_t flags) {
  // Caller flags are OR-ed onto the base value, so passing 0 keeps the no-recovery bit that the
  // settings may have set.
  auto request = create(std::move(zozedPath), std::move(parameters), std::move(tokenString), std::nullopt,
                        std::move(HTTPMethod));
  request->flags_ |= flags;
  return request;
}

std::shared_ptr<PZZozedRequest> PZZozedRequest::create(std::string zozedPath, Dictionary parameters,
                                                       std::optional<std::string> tokenString,
                                                       std::optional<std::string> version,
                                                       std::optional<std::string> HTTPMethod) {
  auto request = std::make_shared<PZZozedRequest>(Token{}, std::move(zozedPath), std::move(parameters),
                                                  std::move(tokenString), version.value_or(kPZDefaultVersion),
                                                  HTTPMethod.value_or("GET"));
  // Assigns rather than ORs, but this runs before any caller flags are added, so with recovery
  // disabled in the settings a new request starts with exactly ZozedRequestFlagNoErrorRecovery.
  if (PZSettings::isZozedErrorRecoveryDisabled()) request->flags_ = ZozedRequestFlagNoErrorRecovery;
  return request;
}

PZZozedRequest::PZZozedRequest(Token, std::string zozedPath, Dictionary parameters,
                               std::optional<std::string> tokenString, std::string version,
                               std::string HTTPMethod)
    : parameters_(std::move(parameters)),
      tokenString_(std::move(tokenString)),
      zozedPath_(std::move(zozedPath)),
      HTTPMethod_(std::move(HTTPMethod)),
      version_(std::move(version)) {}

// Sets or clears only the no-recovery bit and leaves every other flag unchanged.
void PZZozedRequest::setZozedErrorRecoveryDisabled(bool disabled) {
  if (disabled)
    flags_ |= ZozedRequestFlagNoErrorRecovery;
  else
    flags_ &= ~static_cast<std::uint64_t>(ZozedRequestFlagNoErrorRecovery);
}

// Raw data or a PZZozedRequestDataAttachment object counts as an attachment; neither can be put
// into a URL query.
bool PZZozedRequest::isAttachment(const Value& value) {
  return value.data() != nullptr || value.object<PZZozedRequestDataAttachment>() != nullptr;
}

// Returns true as soon as one parameter is an attachment; an empty dictionary gives false.
bool PZZozedRequest::hasAttachments() const {
  for (const auto& [key, value] : parameters_)
    if (isAttachment(value)) return true;
  return false;
}

// shared_from_this needs the request to be owned by a shared_ptr, which every create overload
// provides.
std::shared_ptr<PZZozedRequestConnection> PZZozedRequest::startWithCompletionHandler(
    CompletionHandler handler) {
  auto connection = PZZozedRequestConnection::create();
  connection->addRequest(shared_from_this(), std::move(handler));
  connection->start();
  return connection;
}

// Copies the parameters and adds a debug entry only when the settings give a value; otherwise the
// input is returned unchanged.
Dictionary PZZozedRequest::preprocessParams(const Dictionary& params) {
  const auto debug = PZSettings::zozedAPIDebugParamValue();
  if (!debug) return params;
  Dictionary copy = params;
  copy.set("debug", *debug);
  return copy;
}

std::string PZZozedRequest::serializeURL(const std::string& baseURL, const Dictionary& params,
                                         const std::string& HTTPMethod) {
  const Dictionary processed = preprocessParams(params);
  // Keeps any query already in the base URL by joining with "&"; otherwise a new query starts with
  // "?".
  const bool hasQuery = baseURL.find('?') != std::string::npos;
  // Attachments are replaced by an empty Value in the query. With GET this also logs a developer
  // error, since the file has no body to travel in.
  const auto query = PZInternalUtility::queryStringWithDictionary(
      processed, nullptr, [&HTTPMethod](const Value& value, bool*) -> Value {
        if (!isAttachment(value)) return value;
        if (HTTPMethod == "GET")
          PZLogger::singleShotLogEntry("developer_errors", "can not use GET to upload a file");
        return Value();
      });
  // If no query can be built the query is empty, so the result still ends in "?" or "&". For
  // example, base "path?a=1" with {b: 2} gives "path?a=1&b=2".
  return baseURL + (hasQuery ? "&" : "?") + query.value_or("");
}

std::string PZZozedRequest::description() const {
  // The object's address tells instances apart, and the parameters are printed through the
  // dictionary's own description.
  std::string text = platform::format("<%@: %p", "PZZozedRequest", reinterpret_cast<std::uintptr_t>(this));
  text += ", zozedPath: " + zozedPath_;
  text += ", HTTPMethod: " + HTTPMethod_;
  return text + ", parameters: " + Value(parameters_).description() + ">";
}

}  // namespace platformkit
