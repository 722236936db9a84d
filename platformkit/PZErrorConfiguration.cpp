/*
 * Builds and queries a two-level table from error code and subcode strings to shared recovery
 * configurations. The constructor fills in defaults, and parseArray merges server entries over
 * them, so a later entry replaces an earlier one for the same code and subcode.
 * recoveryConfigurationForCode falls back through wildcard keys and may withhold a recoverable
 * configuration for a request whose token is the client token. encode and decode turn the table
 * into nested dictionaries and back. decode builds a new table from the data alone, without the
 * defaults.
 */
#include "platformkit/PZErrorConfiguration.h"

#include "platformkit/PZSettings.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZTypeUtility.h"
#include "platformkit/zozed/PZZozedRequest.h"

namespace platformkit {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

std::string localized(const char* key, const char* defaultValue) {
  return PZInternalUtility::localizedString(key, defaultValue);
}

// A non-array value yields an empty list. Items that are not strings are dropped, not stored as
// empty strings.
std::vector<std::string> stringsOf(const Value& value) {
  std::vector<std::string> strings;
  if (const auto* array = value.array())
    for (const auto& item : *array)
      if (const auto text = PZTypeUtility::stringValue(item)) strings.push_back(*text);
  return strings;
}

}  // namespace

PZErrorConfiguration::PZErrorConfiguration() {
  const auto login = std::make_shared<const PZErrorRecoveryConfiguration>(
      localized("ErrorRecovery.Login.Suggestion",
                "Please log into this app again to reconnect your Plaza account."),
      std::vector<std::string>{localized("ErrorRecovery.OK", "OK"),
                               localized("ErrorRecovery.Cancel", "Cancel")},
      ZozedErrorCategory::Recoverable, "login");
  const auto transient = std::make_shared<const PZErrorRecoveryConfiguration>(
      localized("ErrorRecovery.Transient.Suggestion", "The server is temporarily busy, please try again."),
      std::vector<std::string>{localized("ErrorRecovery.OK", "OK")}, ZozedErrorCategory::Transient,
      "transient");
  // The two default configurations are each shared by all their codes, always under the wildcard
  // subcode.
  for (const char* code : {"102", "190"}) table_[code]["*"] = login;
  for (const char* code : {"1", "2", "4", "9", "17", "341"}) table_[code]["*"] = transient;
}

void PZErrorConfiguration::parseArray(const Value& array) {
  const auto* entries = PZTypeUtility::arrayValue(array);
  if (!entries) return;
  for (const auto& entryValue : *entries) {
    const auto* entry = PZTypeUtility::dictionaryValue(entryValue);
    if (!entry) continue;
    const std::string name = PZTypeUtility::stringValue((*entry)["name"]).value_or("");
    // Any name other than "other" or "transient" is Recoverable, and that includes a missing name,
    // which reads as "".
    const ZozedErrorCategory category = name == "other"       ? ZozedErrorCategory::Other
                                        : name == "transient" ? ZozedErrorCategory::Transient
                                                              : ZozedErrorCategory::Recoverable;
    const auto* items = PZTypeUtility::arrayValue((*entry)["items"]);
    // Entries without an items array add nothing. Items lacking a numeric code are skipped below.
    if (!items) continue;
    const auto configuration = std::make_shared<const PZErrorRecoveryConfiguration>(
        PZTypeUtility::stringValue((*entry)["recovery_message"]).value_or(""),
        stringsOf((*entry)["recovery_options"]), category, name);
    for (const auto& itemValue : *items) {
      const auto* item = PZTypeUtility::dictionaryValue(itemValue);
      if (!item || !(*item)["code"].isNumber()) continue;
      // The code number becomes its string form, so server codes land on the same keys as the
      // defaults, e.g. 190 becomes "190".
      auto& codeTable = table_[(*item)["code"].number()->stringValue()];
      const auto* subcodes = PZTypeUtility::arrayValue((*item)["subcodes"]);
      // An empty subcode list counts as no list and sets the wildcard. A non-empty list whose
      // entries are all non-numbers sets nothing.
      if (subcodes && !subcodes->empty()) {
        for (const auto& subcode : *subcodes)
          if (subcode.isNumber()) codeTable[subcode.number()->stringValue()] = configuration;
      } else {
        codeTable["*"] = configuration;
      }
    }
  }
}

std::shared_ptr<const PZErrorRecoveryConfiguration> PZErrorConfiguration::recoveryConfigurationForCode(
    const std::optional<std::string>& code, const std::optional<std::string>& subcode,
    const PZZozedRequest* request) const {
  const std::string codeKey = code.value_or("*");
  const std::string subcodeKey = subcode.value_or("*");
  const auto lookup = [this](const std::string& c,
                             const std::string& s) -> std::shared_ptr<const PZErrorRecoveryConfiguration> {
    const auto outer = table_.find(c);
    if (outer == table_.end()) return nullptr;
    const auto inner = outer->second.find(s);
    return inner == outer->second.end() ? nullptr : inner->second;
  };
  // Lookups run from most to least specific. For code "190" and subcode "460", there is no
  // ("190","460") entry in the defaults, so ("190","*") supplies the login configuration.
  auto found = lookup(codeKey, subcodeKey);
  if (!found) found = lookup(codeKey, "*");
  if (!found) found = lookup("*", subcodeKey);
  if (!found) found = lookup("*", "*");
  // A recoverable match is withheld, and null returned, when the request's access_token ends with
  // the client token. Other categories are returned unchanged.
  if (found && found->errorCategory() == ZozedErrorCategory::Recoverable && request) {
    const auto clientToken = PZSettings::clientToken();
    const auto* accessToken = request->parameters()["access_token"].string();
    if (clientToken && accessToken && accessToken->ends_with(*clientToken)) return nullptr;
  }
  return found;
}

Value PZErrorConfiguration::encode() const {
  Dictionary out;
  for (const auto& [code, inner] : table_) {
    Dictionary subcodes;
    for (const auto& [subcode, configuration] : inner) {
      Array options;
      for (const auto& option : configuration->localizedRecoveryOptionDescriptions())
        options.push_back(option);
      subcodes.set(subcode, Dictionary{{"description", configuration->localizedRecoveryDescription()},
                                       {"options", options},
                                       {"category", static_cast<unsigned>(configuration->errorCategory())},
                                       {"action", configuration->recoveryActionName()}});
    }
    out.set(code, subcodes);
  }
  return out;
}

std::shared_ptr<PZErrorConfiguration> PZErrorConfiguration::decode(const Value& value) {
  const auto* outer = value.dictionary();
  // Anything but a dictionary gives null, not an empty configuration.
  if (!outer) return nullptr;
  Table table;
  for (const auto& [code, innerValue] : *outer) {
    const auto* inner = innerValue.dictionary();
    if (!inner) continue;
    for (const auto& [subcode, entryValue] : *inner) {
      const auto* entry = entryValue.dictionary();
      if (!entry) continue;
      // Taking the value modulo 3 keeps any number in the enum's range. A stored 4 becomes 1,
      // which is Transient.
      const auto category =
          static_cast<ZozedErrorCategory>(PZTypeUtility::unsignedIntegerValue((*entry)["category"]) % 3);
      table[code][subcode] = std::make_shared<const PZErrorRecoveryConfiguration>(
          PZTypeUtility::stringValue((*entry)["description"]).value_or(""), stringsOf((*entry)["options"]),
          category, PZTypeUtility::stringValue((*entry)["action"]).value_or(""));
    }
  }
  // Only the decoded entries are in the result. The defaults are not added back.
  return std::make_shared<PZErrorConfiguration>(std::move(table));
}

}  // namespace platformkit
