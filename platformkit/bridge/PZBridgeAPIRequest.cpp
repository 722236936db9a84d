/*
 * Creates bridge requests, picking the protocol from a fixed table keyed by protocol type and
 * scheme, and turns a request into the URL to open. Each request gets a fresh UUID as its action
 * id at construction, which the protocol places in the URL and later checks in the reply.
 * requestURL lets the protocol build the URL, then reparses it to add the cipher key, the
 * application id and the scheme suffix to its query.
 */
#include "platformkit/bridge/PZBridgeAPIRequest.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/UUID.h"
#include "platformkit/PZError.h"
#include "platformkit/PZSettings.h"
#include "platformkit/bridge/PZBridgeAPICrypto.h"
#include "platformkit/bridge/PZBridgeAPIProtocolNativeV1.h"
#include "platformkit/bridge/PZBridgeAPIProtocolWebV1.h"
#include "platformkit/bridge/PZBridgeAPIProtocolWebV2.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZURL.h"
#include "platformkit/internal/PZUtility.h"

namespace platformkit {

using platform::Dictionary;

std::shared_ptr<const PZBridgeAPIRequest> PZBridgeAPIRequest::bridgeAPIRequestWithProtocolType(
    PZBridgeAPIProtocolType protocolType, const std::string& scheme, const std::string& methodName,
    const std::optional<std::string>& methodVersion, const Dictionary& parameters,
    const Dictionary& userInfo) {
  // A null protocol from the lookup makes create return null too, so an unknown pair or an app
  // that is not installed yields no request.
  return create(protocolForType(protocolType, scheme), protocolType, scheme, methodName, methodVersion,
                parameters, userInfo);
}

std::shared_ptr<const PZBridgeAPIRequest> PZBridgeAPIRequest::create(
    std::shared_ptr<const PZBridgeAPIProtocol> protocol, PZBridgeAPIProtocolType protocolType,
    const std::string& scheme, const std::string& methodName, const std::optional<std::string>& methodVersion,
    const Dictionary& parameters, const Dictionary& userInfo) {
  if (!protocol) return nullptr;
  return std::make_shared<const PZBridgeAPIRequest>(Token{}, std::move(protocol), protocolType, scheme,
                                                    methodName, methodVersion, parameters, userInfo);
}

PZBridgeAPIRequest::PZBridgeAPIRequest(Token, std::shared_ptr<const PZBridgeAPIProtocol> protocol,
                                       PZBridgeAPIProtocolType protocolType, std::string scheme,
                                       std::string methodName, std::optional<std::string> methodVersion,
                                       Dictionary parameters, Dictionary userInfo)
    : protocol_(std::move(protocol)),
      protocolType_(protocolType),
      scheme_(std::move(scheme)),
      methodName_(std::move(methodName)),
      methodVersion_(std::move(methodVersion)),
      parameters_(std::move(parameters)),
      userInfo_(std::move(userInfo)),
      actionID_(platform::UUID().UUIDString()) {}

// Native entries map the scheme used to reach the app to a protocol holding its own, different app
// scheme string; the web entries use "https" for WebV1 and "web" for WebV2.
const PZBridgeAPIRequest::ProtocolMap& PZBridgeAPIRequest::protocolMap() {
  // Made once and never destroyed: requests made on any thread may still read it at exit.
  static const auto* map = new ProtocolMap{
      {{PZBridgeAPIProtocolType::kNative, "pzauth2"}, PZBridgeAPIProtocolNativeV1::create("pzapi20130214")},
      {{PZBridgeAPIProtocolType::kNative, "pz-chat-api"},
       PZBridgeAPIProtocolNativeV1::create("pz-chat-api20140430")},
      {{PZBridgeAPIProtocolType::kWeb, "https"}, PZBridgeAPIProtocolWebV1::create()},
      {{PZBridgeAPIProtocolType::kWeb, "web"}, PZBridgeAPIProtocolWebV2::create()},
  };
  return *map;
}

std::shared_ptr<const PZBridgeAPIProtocol> PZBridgeAPIRequest::protocolForType(PZBridgeAPIProtocolType type,
                                                                               const std::string& scheme) {
  const auto& map = protocolMap();
  // Both the type and the scheme must match: (kWeb, "pzauth2") finds nothing.
  const auto found = map.find({type, scheme});
  if (found == map.end()) return nullptr;
  // A native app is only asked when one that answers the scheme is installed.
  if (type != PZBridgeAPIProtocolType::kWeb &&
      !platform::Application::sharedApplication()->canOpenURL(scheme + ":/"))
    return nullptr;
  // For the scheme "pzauth2" the check above asks whether "pzauth2:/" can be opened; web protocols
  // skip it.
  return found->second;
}

std::optional<std::string> PZBridgeAPIRequest::requestURL(std::shared_ptr<platform::Error>* error) const {
  const auto url =
      protocol_->requestURLWithActionID(actionID_, scheme_, methodName_, methodVersion_, parameters_, error);
  if (!url) return std::nullopt;
  PZInternalUtility::validateURLSchemes();
  const auto parsed = PZURL::parse(*url);
  if (!parsed) {
    if (error) *error = PZError::unknownErrorWithMessage("Unknown error building URL.");
    return std::nullopt;
  }
  // The protocol's query is reparsed so the keys below can be merged in; keys of the same name set
  // below replace the protocol's.
  Dictionary query = PZUtility::dictionaryWithQueryString(parsed->query);
  // The matching decryption happens in PZBridgeAPIResponse through decryptResponseForRequest with
  // this same request.
  PZBridgeAPICrypto::addCipherKeyToQueryParameters(query);
  // The application id and the scheme suffix are added only when the settings hold them.
  if (const auto appID = PZSettings::appID()) query.set("app_id", *appID);
  if (const auto suffix = PZSettings::appURLSchemeSuffix()) query.set("scheme_suffix", *suffix);
  return PZInternalUtility::URLWithScheme(parsed->scheme, parsed->host, parsed->path, query, error);
}

}  // namespace platformkit
