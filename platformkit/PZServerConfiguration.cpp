/*
 * Answers per-dialog feature questions from a fixed set of server fields, and turns those fields
 * into a keyed archive and back. A feature for a dialog is looked up in dialogFlows under the
 * dialog's name, then under "sharing", then under "default". archive leaves out absent optional
 * fields and the defaults flag. unarchive rebuilds Fields from the keys that decode and leaves the
 * others at their initial values.
 */
#include "platformkit/PZServerConfiguration.h"

#include "platformkit/PZErrorConfiguration.h"
#include "platformkit/internal/PZKeyedArchive.h"
#include "platformkit/internal/PZTypeUtility.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;

namespace {

std::optional<std::string> optionalString(const Value& value) {
  if (const auto* text = value.string()) return *text;
  return std::nullopt;
}

void setIf(Dictionary& dictionary, const char* key, const std::optional<std::string>& value) {
  if (value) dictionary.set(key, *value);
}

}  // namespace

const PZDialogConfiguration* PZServerConfiguration::dialogConfigurationForDialogName(
    const std::string& name) const {
  const auto found = f_.dialogConfigurations.find(name);
  // The pointer refers into this configuration's map and is valid only while the configuration
  // lives.
  return found == f_.dialogConfigurations.end() ? nullptr : &found->second;
}

bool PZServerConfiguration::useNativeDialogForDialogName(const std::string& name) const {
  return useFeatureWithKey("use_native_flow", name);
}

bool PZServerConfiguration::useSafariViewControllerForDialogName(const std::string& name) const {
  return useFeatureWithKey("use_safari_vc", name);
}

bool PZServerConfiguration::useFeatureWithKey(const std::string& key, const std::string& dialogName) const {
  const auto lookup = [&](const std::string& name) -> const Value* {
    // A dialog with no entry, or an entry that is not a dictionary, counts as not found.
    const auto* flows = f_.dialogFlows[name].dictionary();
    return flows ? flows->find(key) : nullptr;
  };
  const Value* value = lookup(dialogName);
  // For key "use_safari_vc", dialog "feed" and flows {"default": {"use_safari_vc": true}}, nothing
  // is found under "feed" or "sharing" and "default" gives true; "login" skips "sharing" and goes
  // straight to "default".
  if (!value && dialogName != "login") value = lookup("sharing");
  if (!value) value = lookup("default");
  // The first level that has the key decides the answer even when its value is false; later levels
  // are read only when the key is missing.
  return value && PZTypeUtility::boolValue(*value);
}

platform::Data PZServerConfiguration::archive() const {
  Dictionary fields;
  Dictionary dialogs;
  for (const auto& [name, dialog] : f_.dialogConfigurations) {
    // The map key is archived along with the entry's own name, but unarchive takes the name from
    // the key alone.
    Dictionary entry{{"name", dialog.name}, {"appVersions", dialog.appVersions}};
    setIf(entry, "url", dialog.URL);
    dialogs.set(name, entry);
  }
  fields.set("dialogConfigs", dialogs);
  fields.set("dialogFlows", f_.dialogFlows);
  fields.set("advertisingIDEnabled", f_.advertisingIDEnabled);
  fields.set("implicitLoggingEnabled", f_.implicitLoggingEnabled);
  fields.set("implicitPurchaseLoggingEnabled", f_.implicitPurchaseLoggingEnabled);
  fields.set("loginTooltipEnabled", f_.loginTooltipEnabled);
  fields.set("nativeAuthFlowEnabled", f_.nativeAuthFlowEnabled);
  fields.set("systemAuthenticationEnabled", f_.systemAuthenticationEnabled);
  setIf(fields, "appID", f_.appID);
  setIf(fields, "appName", f_.appName);
  setIf(fields, "defaultShareMode", f_.defaultShareMode);
  // Without an error configuration, the key is left out of the archive.
  if (f_.errorConfiguration) fields.set("errorConfigs", f_.errorConfiguration->encode());
  setIf(fields, "loginTooltipText", f_.loginTooltipText);
  if (f_.timestamp) fields.set("timestamp", *f_.timestamp);
  return PZKeyedArchive::archive("PZServerConfiguration", fields);
}

std::shared_ptr<const PZServerConfiguration> PZServerConfiguration::unarchive(const Value& archive) {
  const auto decoded = PZKeyedArchive::unarchive(archive, "PZServerConfiguration");
  // Data that cannot be decoded as a PZServerConfiguration gives null.
  if (!decoded) return nullptr;
  const Dictionary& d = *decoded;
  Fields fields;
  fields.appID = optionalString(d["appID"]);
  fields.appName = optionalString(d["appName"]);
  fields.defaultShareMode = optionalString(d["defaultShareMode"]);
  fields.loginTooltipText = optionalString(d["loginTooltipText"]);
  fields.advertisingIDEnabled = d["advertisingIDEnabled"].boolValue();
  fields.implicitLoggingEnabled = d["implicitLoggingEnabled"].boolValue();
  fields.implicitPurchaseLoggingEnabled = d["implicitPurchaseLoggingEnabled"].boolValue();
  fields.loginTooltipEnabled = d["loginTooltipEnabled"].boolValue();
  fields.nativeAuthFlowEnabled = d["nativeAuthFlowEnabled"].boolValue();
  fields.systemAuthenticationEnabled = d["systemAuthenticationEnabled"].boolValue();
  if (const auto* flows = d["dialogFlows"].dictionary()) fields.dialogFlows = *flows;
  if (const auto* dialogs = d["dialogConfigs"].dictionary()) {
    for (const auto& [name, entryValue] : *dialogs) {
      const auto* entry = entryValue.dictionary();
      // Entries that are not dictionaries are skipped.
      if (!entry) continue;
      PZDialogConfiguration dialog{name, optionalString((*entry)["url"]), {}};
      if (const auto* versions = (*entry)["appVersions"].array()) dialog.appVersions = *versions;
      fields.dialogConfigurations[name] = dialog;
    }
  }
  if (const auto* timestamp = d["timestamp"].date()) fields.timestamp = *timestamp;
  // Decoded even when the key is absent; what a missing value yields is up to
  // PZErrorConfiguration::decode.
  fields.errorConfiguration = PZErrorConfiguration::decode(d["errorConfigs"]);
  return std::make_shared<const PZServerConfiguration>(std::move(fields));
}

}  // namespace platformkit
