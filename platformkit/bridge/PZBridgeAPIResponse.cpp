/*
 * Builds responses either directly, for an error or a cancellation, or from the URL that brought a
 * reply back. A reply passes three gates in order: the source application must match the request's
 * protocol type, the query must decrypt for the request, and the protocol must accept the
 * parameters for the request's action id.
 */
#include "platformkit/bridge/PZBridgeAPIResponse.h"

#include "platformkit/bridge/PZBridgeAPICrypto.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZURL.h"
#include "platformkit/internal/PZUtility.h"

namespace platformkit {

using platform::Dictionary;

std::shared_ptr<const PZBridgeAPIResponse> PZBridgeAPIResponse::bridgeAPIResponseWithRequest(
    std::shared_ptr<const PZBridgeAPIRequest> request, std::shared_ptr<platform::Error> error) {
  // No parameters and not cancelled: the error alone describes the outcome.
  return create(std::move(request), std::nullopt, false, std::move(error));
}

std::shared_ptr<const PZBridgeAPIResponse> PZBridgeAPIResponse::bridgeAPIResponseCancelledWithRequest(
    std::shared_ptr<const PZBridgeAPIRequest> request) {
  return create(std::move(request), std::nullopt, true, nullptr);
}

std::shared_ptr<const PZBridgeAPIResponse> PZBridgeAPIResponse::bridgeAPIResponseWithRequest(
    std::shared_ptr<const PZBridgeAPIRequest> request, const std::string& responseURL,
    const std::optional<std::string>& sourceApplication, std::shared_ptr<platform::Error>* error) {
  if (!request) return nullptr;
  const std::string source = sourceApplication.value_or("");
  // Native requests expect the reply from a bundle isPlazaBundleIdentifier accepts, web requests
  // from Safari; a missing source counts as the empty string.
  const bool expectedSource = request->protocolType() == PZBridgeAPIProtocolType::kNative
                                  ? PZInternalUtility::isPlazaBundleIdentifier(source)
                                  : PZInternalUtility::isSafariBundleIdentifier(source);
  if (!expectedSource) {
    // Another application has seen where replies go: a new key keeps it from sealing one.
    PZBridgeAPICrypto::reset();
    return nullptr;
  }
  const auto url = PZURL::parse(responseURL);
  // An unparsable URL gives an empty query instead of stopping here.
  const Dictionary query = PZUtility::dictionaryWithQueryString(url ? url->query : "");
  std::shared_ptr<platform::Error> failure;
  const auto decrypted = PZBridgeAPICrypto::decryptResponseForRequest(*request, query, &failure);
  if (!decrypted) {
    if (error) *error = failure;
    return nullptr;
  }
  // Protocols may leave the flag untouched; it starts false, so a reply that does not set it is
  // not cancelled.
  bool cancelled = false;
  const auto parameters = request->protocol()->responseParametersForActionID(request->actionID(), *decrypted,
                                                                             &cancelled, &failure);
  // The caller sees the protocol's error even when parameters came back, and the response keeps it
  // too.
  if (error) *error = failure;
  // No parameters and no error means the reply belongs to another action.
  if (!parameters) return nullptr;
  return create(std::move(request), parameters, cancelled, failure);
}

std::shared_ptr<const PZBridgeAPIResponse> PZBridgeAPIResponse::create(
    std::shared_ptr<const PZBridgeAPIRequest> request, std::optional<Dictionary> responseParameters,
    bool cancelled, std::shared_ptr<platform::Error> error) {
  return std::make_shared<const PZBridgeAPIResponse>(
      Token{}, std::move(request), std::move(responseParameters), cancelled, std::move(error));
}

PZBridgeAPIResponse::PZBridgeAPIResponse(Token, std::shared_ptr<const PZBridgeAPIRequest> request,
                                         std::optional<Dictionary> responseParameters, bool cancelled,
                                         std::shared_ptr<platform::Error> error)
    : request_(std::move(request)),
      responseParameters_(std::move(responseParameters)),
      cancelled_(cancelled),
      error_(std::move(error)) {}

}  // namespace platformkit
