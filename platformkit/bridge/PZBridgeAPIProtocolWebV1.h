/*
 * Declares the first web protocol, which builds mobile web dialog URLs and reads their answers.
 */
#pragma once

#include <memory>

#include "platformkit/bridge/PZBridgeAPIProtocol.h"

namespace platformkit {

// Opens the social network's mobile web dialog host, which answers through the application's bridge URL.
class PZBridgeAPIProtocolWebV1 final : public PZBridgeAPIProtocol {
  // Private tag type: outside code cannot name it, so instances come only from create.
  struct Token {};

 public:
  // The error_code a dialog reports when the user cancels; the response turns it into a cancel
  // result instead of an error.
  static constexpr long long kCancelledErrorCode = 4201;

  static std::shared_ptr<PZBridgeAPIProtocolWebV1> create();
  explicit PZBridgeAPIProtocolWebV1(Token) {}

  std::optional<std::string> requestURLWithActionID(const std::string& actionID, const std::string& scheme,
                                                    const std::string& methodName,
                                                    const std::optional<std::string>& methodVersion,
                                                    const platform::Dictionary& parameters,
                                                    ErrorOut error) const override;
  std::optional<platform::Dictionary> responseParametersForActionID(
      const std::string& actionID, const platform::Dictionary& queryParameters, bool* cancelled,
      ErrorOut error) const override;
};

}  // namespace platformkit
