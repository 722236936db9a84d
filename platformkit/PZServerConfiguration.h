#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platformkit {

class PZErrorConfiguration;

// One entry of the server's dialog list: a name, a URL and the app versions it applies to.
struct PZDialogConfiguration {
  std::string name;
  std::optional<std::string> URL;
  platform::Array appVersions;
};

// The application's settings as the Zozed AZI last gave them (or the built-in defaults): implicit logging,
// the advertising id, dialog flows and which error codes are recoverable. Immutable.
class PZServerConfiguration final {
 public:
  struct Fields {
    std::optional<std::string> appID;
    std::optional<std::string> appName;
    bool loginTooltipEnabled = false;
    std::optional<std::string> loginTooltipText;
    std::optional<std::string> defaultShareMode;
    bool advertisingIDEnabled = false;
    bool implicitLoggingEnabled = false;
    bool implicitPurchaseLoggingEnabled = false;
    bool systemAuthenticationEnabled = false;
    bool nativeAuthFlowEnabled = false;
    std::map<std::string, PZDialogConfiguration> dialogConfigurations;
    platform::Dictionary dialogFlows;
    std::optional<platform::Date> timestamp;
    std::shared_ptr<PZErrorConfiguration> errorConfiguration;
    bool defaults = false;
  };

  explicit PZServerConfiguration(Fields fields) : f_(std::move(fields)) {}

  const std::optional<std::string>& appID() const { return f_.appID; }
  const std::optional<std::string>& appName() const { return f_.appName; }
  bool isLoginTooltipEnabled() const { return f_.loginTooltipEnabled; }
  const std::optional<std::string>& loginTooltipText() const { return f_.loginTooltipText; }
  const std::optional<std::string>& defaultShareMode() const { return f_.defaultShareMode; }
  bool isAdvertisingIDEnabled() const { return f_.advertisingIDEnabled; }
  bool isImplicitLoggingSupported() const { return f_.implicitLoggingEnabled; }
  bool isImplicitPurchaseLoggingSupported() const { return f_.implicitPurchaseLoggingEnabled; }
  bool isSystemAuthenticationEnabled() const { return f_.systemAuthenticationEnabled; }
  bool isNativeAuthFlowEnabled() const { return f_.nativeAuthFlowEnabled; }
  const platform::Dictionary& dialogFlows() const { return f_.dialogFlows; }
  const std::optional<platform::Date>& timestamp() const { return f_.timestamp; }
  const std::shared_ptr<PZErrorConfiguration>& errorConfiguration() const { return f_.errorConfiguration; }
  bool isDefaults() const { return f_.defaults; }

  const PZDialogConfiguration* dialogConfigurationForDialogName(const std::string& name) const;
  bool useNativeDialogForDialogName(const std::string& name) const;
  bool useSafariViewControllerForDialogName(const std::string& name) const;
  bool useFeatureWithKey(const std::string& key, const std::string& dialogName) const;

  // The user-defaults archive; decoding never gives the defaults.
  platform::Data archive() const;
  static std::shared_ptr<const PZServerConfiguration> unarchive(const platform::Value& archive);

 private:
  Fields f_;
};

}  // namespace platformkit
