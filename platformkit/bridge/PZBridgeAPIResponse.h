#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platformkit/bridge/PZBridgeAPIRequest.h"

namespace platformkit {

// The outcome of a bridge request: the dialog's results, its cancellation or its error. Immutable.
class PZBridgeAPIResponse {
  struct Token {};

 public:
  static std::shared_ptr<const PZBridgeAPIResponse> bridgeAPIResponseWithRequest(
      std::shared_ptr<const PZBridgeAPIRequest> request, std::shared_ptr<platform::Error> error);
  static std::shared_ptr<const PZBridgeAPIResponse> bridgeAPIResponseCancelledWithRequest(
      std::shared_ptr<const PZBridgeAPIRequest> request);
  // The reply that came back through the application's URL; none (the error untouched) when it came from
  // an application that may not answer, none with the error when it does not open or parse, and none
  // without an error when it answers another request.
  static std::shared_ptr<const PZBridgeAPIResponse> bridgeAPIResponseWithRequest(
      std::shared_ptr<const PZBridgeAPIRequest> request, const std::string& responseURL,
      const std::optional<std::string>& sourceApplication, std::shared_ptr<platform::Error>* error);
  static std::shared_ptr<const PZBridgeAPIResponse> create(
      std::shared_ptr<const PZBridgeAPIRequest> request,
      std::optional<platform::Dictionary> responseParameters, bool cancelled,
      std::shared_ptr<platform::Error> error);

  PZBridgeAPIResponse(Token, std::shared_ptr<const PZBridgeAPIRequest> request,
                      std::optional<platform::Dictionary> responseParameters, bool cancelled,
                      std::shared_ptr<platform::Error> error);

  const std::shared_ptr<const PZBridgeAPIRequest>& request() const { return request_; }
  const std::optional<platform::Dictionary>& responseParameters() const { return responseParameters_; }
  bool isCancelled() const { return cancelled_; }
  const std::shared_ptr<platform::Error>& error() const { return error_; }

 private:
  const std::shared_ptr<const PZBridgeAPIRequest> request_;
  const std::optional<platform::Dictionary> responseParameters_;
  const bool cancelled_;
  const std::shared_ptr<platform::Error> error_;
};

}  // namespace platformkit
