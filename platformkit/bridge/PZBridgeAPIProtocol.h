#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platformkit {

// How a dialog request becomes a URL to open, and how the reply's query comes back as the dialog's results.
class PZBridgeAPIProtocol {
 public:
  using ErrorOut = std::shared_ptr<platform::Error>*;

  virtual ~PZBridgeAPIProtocol() = default;

  virtual std::optional<std::string> requestURLWithActionID(const std::string& actionID,
                                                            const std::string& scheme,
                                                            const std::string& methodName,
                                                            const std::optional<std::string>& methodVersion,
                                                            const platform::Dictionary& parameters,
                                                            ErrorOut error) const = 0;
  // None for a reply that is not for this action or that failed (then with the error); the flag tells a
  // dialog the user cancelled.
  virtual std::optional<platform::Dictionary> responseParametersForActionID(
      const std::string& actionID, const platform::Dictionary& queryParameters, bool* cancelled,
      ErrorOut error) const = 0;
};

}  // namespace platformkit
