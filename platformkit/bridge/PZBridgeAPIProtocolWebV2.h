#pragma once

#include <memory>

#include "platformkit/bridge/PZBridgeAPIProtocol.h"
#include "platformkit/bridge/PZBridgeAPIProtocolNativeV1.h"

namespace platformkit {

struct PZDialogConfiguration;

// Opens the dialog URL that the server configuration names for a dialog, speaking the native format
// inside it.
class PZBridgeAPIProtocolWebV2 final : public PZBridgeAPIProtocol {
  struct Token {};

 public:
  static std::shared_ptr<PZBridgeAPIProtocolWebV2> create();
  explicit PZBridgeAPIProtocolWebV2(Token);

  std::optional<std::string> requestURLWithActionID(const std::string& actionID, const std::string& scheme,
                                                    const std::string& methodName,
                                                    const std::optional<std::string>& methodVersion,
                                                    const platform::Dictionary& parameters,
                                                    ErrorOut error) const override;
  std::optional<platform::Dictionary> responseParametersForActionID(
      const std::string& actionID, const platform::Dictionary& queryParameters, bool* cancelled,
      ErrorOut error) const override;

  // The application's bridge URL for the method; with an action id it names the action in its query.
  static std::optional<std::string> redirectURLWithActionID(const std::optional<std::string>& actionID,
                                                            const std::string& methodName, ErrorOut error);
  // The configured dialog URL, on the dialog host when it names only a path.
  static std::optional<std::string> requestURLForDialogConfiguration(
      const PZDialogConfiguration& configuration, ErrorOut error);

 private:
  const std::shared_ptr<PZBridgeAPIProtocolNativeV1> nativeProtocol_;
};

}  // namespace platformkit
