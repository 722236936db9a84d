#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/Image.h"
#include "platform/uikit/Pasteboard.h"
#include "platformkit/bridge/PZBridgeAPIProtocol.h"

namespace platformkit {

// Talks to the social network's native apps through their URL schemes; large binary arguments travel on a
// pasteboard, which is cleaned when the application next becomes active.
class PZBridgeAPIProtocolNativeV1 final : public PZBridgeAPIProtocol {
  struct Token {};

 public:
  static constexpr std::size_t kDefaultDataLengthThreshold = 16384;

  // The general pasteboard, the default threshold and the application's icon.
  static std::shared_ptr<PZBridgeAPIProtocolNativeV1> create(std::optional<std::string> appScheme);
  static std::shared_ptr<PZBridgeAPIProtocolNativeV1> create(std::optional<std::string> appScheme,
                                                             std::shared_ptr<platform::Pasteboard> pasteboard,
                                                             std::size_t dataLengthThreshold,
                                                             bool includeAppIcon);

  // The pasteboard type under which bridged data is put.
  static std::string pasteboardType();
  // Once the application becomes active again, the data is taken off the pasteboard unless something
  // else has replaced it there.
  static void clearDataFromPasteboardOnApplicationDidBecomeActive(
      const platform::Data& data, const std::shared_ptr<platform::Pasteboard>& pasteboard);

  PZBridgeAPIProtocolNativeV1(Token, std::optional<std::string> appScheme,
                              std::shared_ptr<platform::Pasteboard> pasteboard, bool usesGeneralPasteboard,
                              std::size_t dataLengthThreshold, bool includeAppIcon);

  const std::optional<std::string>& appScheme() const { return appScheme_; }
  // The general pasteboard is the device's at the time of use, so it is looked up each time.
  std::shared_ptr<platform::Pasteboard> pasteboard() const;
  std::size_t dataLengthThreshold() const { return dataLengthThreshold_; }
  bool includeAppIcon() const { return includeAppIcon_; }

  std::optional<std::string> requestURLWithActionID(const std::string& actionID, const std::string& scheme,
                                                    const std::string& methodName,
                                                    const std::optional<std::string>& methodVersion,
                                                    const platform::Dictionary& parameters,
                                                    ErrorOut error) const override;
  std::optional<platform::Dictionary> responseParametersForActionID(
      const std::string& actionID, const platform::Dictionary& queryParameters, bool* cancelled,
      ErrorOut error) const override;

  // JSON text in which data and images become tagged dictionaries, inline as Base64 or, when allowed, the
  // first large one on the pasteboard.
  std::optional<std::string> JSONStringForObject(const platform::Value& object, bool enablePasteboard,
                                                 ErrorOut error) const;
  platform::Dictionary bridgeParametersWithActionID(const std::string& actionID) const;
  // The image the Info.plist names as the application's primary icon, when the icon is included.
  std::shared_ptr<platform::Image> appIcon() const;
  // The error a native app reported: its domain (or the kit's), its code (3 when none) and its user info.
  static std::shared_ptr<platform::Error> errorWithDictionary(const platform::Dictionary* dictionary);

 private:
  const std::optional<std::string> appScheme_;
  const std::shared_ptr<platform::Pasteboard> pasteboard_;
  const bool usesGeneralPasteboard_;
  const std::size_t dataLengthThreshold_;
  const bool includeAppIcon_;
};

}  // namespace platformkit
