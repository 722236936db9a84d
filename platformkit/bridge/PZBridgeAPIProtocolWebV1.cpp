/*
 * Builds the mobile web dialog URL for a bridge request and reads the dialog's answer back out of
 * the query of the application's bridge URL. The request names its action id inside the redirect
 * URI, and the response is accepted only when the returned bridge arguments repeat that same id.
 */
#include "platformkit/bridge/PZBridgeAPIProtocolWebV1.h"

#include "platformkit/PZError.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZTypeUtility.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;

std::shared_ptr<PZBridgeAPIProtocolWebV1> PZBridgeAPIProtocolWebV1::create() {
  return std::make_shared<PZBridgeAPIProtocolWebV1>(Token{});
}

std::optional<std::string> PZBridgeAPIProtocolWebV1::requestURLWithActionID(
    const std::string& actionID, const std::string&, const std::string& methodName,
    const std::optional<std::string>&, const Dictionary& parameters, ErrorOut error) const {
  Dictionary query{{"display", "touch"}};
  // The action id is wrapped in a JSON object and placed in the redirect URI's query, so the
  // browser brings it back with the answer.
  const auto bridgeArgs =
      PZInternalUtility::JSONStringForObject(Dictionary{{"action_id", actionID}}, error, nullptr);
  if (!bridgeArgs) return std::nullopt;
  const auto redirectURI = PZInternalUtility::appURLWithHost("bridge", methodName,
                                                             Dictionary{{"bridge_args", *bridgeArgs}}, error);
  if (!redirectURI) return std::nullopt;
  query.set("redirect_uri", *redirectURI);
  // The caller's own "display" or "redirect_uri" wins over the ones set here.
  for (const auto& [key, value] : parameters) query.set(key, value);
  // For methodName "feed" the path is "/dialog/feed" on the host with prefix "m"; on failure the
  // error comes from the URL builder.
  return PZInternalUtility::plazaURLWithHostPrefix("m", "/dialog/" + methodName, query, std::nullopt, error);
}

std::optional<Dictionary> PZBridgeAPIProtocolWebV1::responseParametersForActionID(
    const std::string& actionID, const Dictionary& queryParameters, bool*, ErrorOut error) const {
  // Cleared first, so the failures below can be told apart from a reply for another action by
  // whether an error is set.
  if (error) *error = nullptr;
  const long long errorCode = PZTypeUtility::integerValue(queryParameters["error_code"]);
  // The cancel code is not an error: it yields a result whose gesture is cancel, with no
  // didComplete flag.
  if (errorCode == kCancelledErrorCode) return Dictionary{{"completionGesture", "cancel"}};
  if (errorCode != 0) {
    if (error)
      *error =
          PZError::errorWithCode(errorCode, PZTypeUtility::stringValue(queryParameters["error_message"]));
    return std::nullopt;
  }
  const auto bridgeText = PZTypeUtility::stringValue(queryParameters["bridge_args"]);
  std::shared_ptr<platform::Error> parseError;
  const Value bridgeArgs = PZInternalUtility::objectForJSONString(bridgeText, &parseError);
  if (parseError) {
    if (error)
      *error = PZError::invalidArgumentErrorWithName("bridge_args", bridgeText ? Value(*bridgeText) : Value(),
                                                     std::nullopt, parseError);
    return std::nullopt;
  }
  // The query comes from the browser: bridge arguments that are not an object for this action are refused.
  const Dictionary* bridge = bridgeArgs.dictionary();
  if (!bridge || PZTypeUtility::stringValue((*bridge)["action_id"]) != actionID) return std::nullopt;
  Dictionary result = queryParameters;
  result.remove("bridge_args");
  // The other query keys, such as the dialog's own results, pass through beside the completion
  // flag.
  result.set("didComplete", true);
  return result;
}

}  // namespace platformkit
