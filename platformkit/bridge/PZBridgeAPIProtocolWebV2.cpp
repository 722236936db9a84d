/*
 * Builds a request for a dialog that the cached server configuration knows, reusing the native
 * protocol's query encoding but sending it to the configured web dialog URL. The inner native
 * protocol is made with no app scheme, no pasteboard, a zero threshold and no icon, and replies
 * are parsed by it unchanged, so the web dialog answers in the native format. Without a cached
 * configuration or a dialog entry for the method, no URL is built.
 */
#include "platformkit/bridge/PZBridgeAPIProtocolWebV2.h"

#include "platform/foundation/Bundle.h"
#include "platformkit/PZError.h"
#include "platformkit/PZServerConfiguration.h"
#include "platformkit/PZServerConfigurationManager.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZURL.h"
#include "platformkit/internal/PZUtility.h"

namespace platformkit {

using platform::Dictionary;

std::shared_ptr<PZBridgeAPIProtocolWebV2> PZBridgeAPIProtocolWebV2::create() {
  return std::make_shared<PZBridgeAPIProtocolWebV2>(Token{});
}

PZBridgeAPIProtocolWebV2::PZBridgeAPIProtocolWebV2(Token)
    : nativeProtocol_(PZBridgeAPIProtocolNativeV1::create(std::nullopt, nullptr, 0, false)) {}

std::optional<std::string> PZBridgeAPIProtocolWebV2::requestURLWithActionID(
    const std::string& actionID, const std::string& scheme, const std::string& methodName,
    const std::optional<std::string>& methodVersion, const Dictionary& parameters, ErrorOut error) const {
  const auto configuration = PZServerConfigurationManager::cachedServerConfiguration();
  const PZDialogConfiguration* dialog =
      configuration ? configuration->dialogConfigurationForDialogName(methodName) : nullptr;
  if (!dialog) {
    if (error) *error = PZError::errorWithCode(PZError::kDialogUnavailable);
    return std::nullopt;
  }
  const auto nativeURL =
      nativeProtocol_->requestURLWithActionID(actionID, scheme, methodName, methodVersion, parameters, error);
  if (!nativeURL) return std::nullopt;
  // The inner protocol has no app scheme, so its URL is not one to parse whole: only its query is wanted.
  const auto question = nativeURL->find('?');
  Dictionary query = PZUtility::dictionaryWithQueryString(
      question == std::string::npos ? std::string() : nativeURL->substr(question + 1));
  const auto bundle = platform::Bundle::mainBundle();
  // The bundle identifier is added only when the main bundle has one.
  if (const auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt)
    query.set("ios_bundle_id", *identifier);
  // The redirect carries no action id of its own; whatever the native query holds is sent
  // alongside it.
  const auto redirectURL = redirectURLWithActionID(std::nullopt, methodName, error);
  if (!redirectURL) return std::nullopt;
  query.set("redirect_url", *redirectURL);
  const auto dialogURL = requestURLForDialogConfiguration(*dialog, error);
  const auto parsed = dialogURL ? PZURL::parse(*dialogURL) : std::nullopt;
  if (!parsed) {
    // An error already set by requestURLForDialogConfiguration is kept; the generic one covers a
    // URL that was built but does not parse.
    if (error && !*error) *error = PZError::unknownErrorWithMessage("Unknown error building URL.");
    return std::nullopt;
  }
  // Only the scheme, host and path of the dialog URL are kept; any query it had is replaced by the
  // one assembled above.
  return PZInternalUtility::URLWithScheme(parsed->scheme, parsed->host, parsed->path, query, error);
}

std::optional<Dictionary> PZBridgeAPIProtocolWebV2::responseParametersForActionID(
    const std::string& actionID, const Dictionary& queryParameters, bool* cancelled, ErrorOut error) const {
  return nativeProtocol_->responseParametersForActionID(actionID, queryParameters, cancelled, error);
}

std::optional<std::string> PZBridgeAPIProtocolWebV2::redirectURLWithActionID(
    const std::optional<std::string>& actionID, const std::string& methodName, ErrorOut error) {
  Dictionary query;
  if (actionID) {
    const auto bridgeArgs =
        PZInternalUtility::JSONStringForObject(Dictionary{{"action_id", *actionID}}, error, nullptr);
    if (!bridgeArgs) return std::nullopt;
    query.set("bridge_args", *bridgeArgs);
  }
  return PZInternalUtility::appURLWithHost("bridge", methodName, query, error);
}

std::optional<std::string> PZBridgeAPIProtocolWebV2::requestURLForDialogConfiguration(
    const PZDialogConfiguration& configuration, ErrorOut error) {
  const std::string configured = configuration.URL.value_or("");
  // A URL with its own scheme is used as configured, query and all.
  if (const auto url = PZURL::parse(configured); url && !url->scheme.empty()) return url->absoluteString;
  // A bare path: curl reads no scheme into it, so take what precedes any query as the path.
  const std::string path = configured.substr(0, configured.find_first_of("?#"));
  // A configured "/dialog/share?x=1" yields the path "/dialog/share" on the host with prefix "m",
  // with an empty query.
  return PZInternalUtility::plazaURLWithHostPrefix("m", path, Dictionary{}, std::string(), error);
}

}  // namespace platformkit
