/*
 * Implements the native bridge protocol. A request becomes a URL with the app scheme, host
 * "dialog" and path "/methodName". Its query carries the optional version, the parameters as
 * "method_args" JSON and "bridge_args" JSON with the action ID, icon, app name and SDK version.
 * Inside these JSON texts, data and images become base64 wrappers. The first one at or above the
 * size threshold in method_args instead goes to the pasteboard, and the wrapper records that
 * pasteboard's name. Replies are accepted only when their bridge_args carry this request's action
 * ID; then either the reported error or the method_results object is returned.
 */
#include "platformkit/bridge/PZBridgeAPIProtocolNativeV1.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platformkit/PZApplicationDelegate.h"
#include "platformkit/PZError.h"
#include "platformkit/PZSettings.h"
#include "platformkit/internal/PZBase64.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZTypeUtility.h"

namespace platformkit {

using platform::Data;
using platform::Dictionary;
using platform::Value;

namespace {

// The wrapper key that holds either the base64 text or the pasteboard name.
constexpr const char* kJSONReadyValueKey = "pzAppBridgeType_jsonReadyValue";

std::optional<std::string> queryText(const Dictionary& query, const char* key) {
  const Value* value = query.find(key);
  return value ? PZTypeUtility::stringValue(*value) : std::nullopt;
}

Value textOrNil(const std::optional<std::string>& text) {
  return text ? Value(*text) : Value();
}

}  // namespace

// This form reads the general pasteboard on each use, with the default threshold and the icon
// included.
std::shared_ptr<PZBridgeAPIProtocolNativeV1> PZBridgeAPIProtocolNativeV1::create(
    std::optional<std::string> appScheme) {
  return std::make_shared<PZBridgeAPIProtocolNativeV1>(Token{}, std::move(appScheme), nullptr, true,
                                                       kDefaultDataLengthThreshold, true);
}

std::shared_ptr<PZBridgeAPIProtocolNativeV1> PZBridgeAPIProtocolNativeV1::create(
    std::optional<std::string> appScheme, std::shared_ptr<platform::Pasteboard> pasteboard,
    std::size_t dataLengthThreshold, bool includeAppIcon) {
  // An explicit pasteboard is used as given, even if it is null, in which case large values are
  // inlined as base64.
  return std::make_shared<PZBridgeAPIProtocolNativeV1>(Token{}, std::move(appScheme), std::move(pasteboard),
                                                       false, dataLengthThreshold, includeAppIcon);
}

PZBridgeAPIProtocolNativeV1::PZBridgeAPIProtocolNativeV1(Token, std::optional<std::string> appScheme,
                                                         std::shared_ptr<platform::Pasteboard> pasteboard,
                                                         bool usesGeneralPasteboard,
                                                         std::size_t dataLengthThreshold, bool includeAppIcon)
    : appScheme_(std::move(appScheme)),
      pasteboard_(std::move(pasteboard)),
      usesGeneralPasteboard_(usesGeneralPasteboard),
      dataLengthThreshold_(dataLengthThreshold),
      includeAppIcon_(includeAppIcon) {}

std::shared_ptr<platform::Pasteboard> PZBridgeAPIProtocolNativeV1::pasteboard() const {
  // The general pasteboard is fetched on every call rather than stored.
  return usesGeneralPasteboard_ ? platform::Pasteboard::generalPasteboard() : pasteboard_;
}

std::string PZBridgeAPIProtocolNativeV1::pasteboardType() {
  return pzKey(".Plaza.PZAppBridgeType");
}

std::optional<std::string> PZBridgeAPIProtocolNativeV1::requestURLWithActionID(
    const std::string& actionID, const std::string&, const std::string& methodName,
    const std::optional<std::string>& methodVersion, const Dictionary& parameters, ErrorOut error) const {
  Dictionary query;
  if (methodVersion) query.set("version", *methodVersion);
  // Empty parameters leave out "method_args" entirely, so the JSON helper is not called for them.
  if (!parameters.empty()) {
    const auto methodArgs = JSONStringForObject(parameters, true, error);
    if (!methodArgs) return std::nullopt;
    query.set("method_args", *methodArgs);
  }
  // The icon always travels inline: the pasteboard is kept for the dialog's own data.
  const auto bridgeArgs = JSONStringForObject(bridgeParametersWithActionID(actionID), false, error);
  if (!bridgeArgs) return std::nullopt;
  query.set("bridge_args", *bridgeArgs);
  // A missing app scheme becomes an empty scheme; URL building errors go to the caller's error.
  return PZInternalUtility::URLWithScheme(appScheme_.value_or(""), "dialog", "/" + methodName, query, error);
}

std::optional<Dictionary> PZBridgeAPIProtocolNativeV1::responseParametersForActionID(
    const std::string& actionID, const Dictionary& queryParameters, bool* cancelled, ErrorOut error) const {
  if (cancelled) *cancelled = false;
  if (error) *error = nullptr;
  std::shared_ptr<platform::Error> parseError;
  const auto bridgeText = queryText(queryParameters, "bridge_args");
  const Value bridgeArgs = PZInternalUtility::objectForJSONString(bridgeText, &parseError);
  const Dictionary* bridge = bridgeArgs.dictionary();
  // A missing or non-object bridge_args gives no result. The error is set only when the JSON parse
  // itself reported one.
  if (!bridge) {
    if (parseError && error)
      *error = PZError::invalidArgumentErrorWithName("bridge_args", textOrNil(bridgeText),
                                                     std::string("Invalid bridge_args."), parseError);
    return std::nullopt;
  }
  // A reply to another request, or an old one replayed: not ours to answer.
  if (PZTypeUtility::stringValue((*bridge)["action_id"]) != actionID) return std::nullopt;
  // A reported error takes precedence, and method_results is not read at all.
  if (const Dictionary* reported = (*bridge)["error"].dictionary()) {
    if (error) *error = errorWithDictionary(reported);
    return std::nullopt;
  }
  const auto resultsText = queryText(queryParameters, "method_results");
  const Value results = PZInternalUtility::objectForJSONString(resultsText, &parseError);
  // Results come from another application: anything but a JSON object is refused, not trusted.
  if (!results.dictionary()) {
    if (error)
      *error = PZError::invalidArgumentErrorWithName("method_results", textOrNil(resultsText),
                                                     std::string("Invalid method_results."), parseError);
    return std::nullopt;
  }
  // The cancel flag is set only when the caller asked for it, and is true only when
  // completionGesture is exactly "cancel".
  if (cancelled)
    *cancelled = PZTypeUtility::stringValue((*results.dictionary())["completionGesture"]) == "cancel";
  return *results.dictionary();
}

std::optional<std::string> PZBridgeAPIProtocolNativeV1::JSONStringForObject(const Value& object,
                                                                            bool enablePasteboard,
                                                                            ErrorOut error) const {
  // With the pasteboard disabled, target is null and every binary value is base64 encoded.
  const std::shared_ptr<platform::Pasteboard> target = enablePasteboard ? pasteboard() : nullptr;
  bool didAddToPasteboard = false;
  // The handler is called for values the JSON writer can't serialize itself; it returns a
  // JSON-ready replacement.
  const auto handler = [&](const Value& value, bool*) -> Value {
    Data bytes;
    std::string tag;
    if (const Data* data = value.data()) {
      bytes = *data;
      tag = "data";
    } else if (const auto image = std::dynamic_pointer_cast<platform::Image>(value.object())) {
      auto jpeg = image->JPEGRepresentation(PZSettings::JPEGCompressionQuality());
      // Left as it is, the image fails the JSON text with a clear error rather than vanish from it.
      if (!jpeg) return value;
      bytes = std::move(*jpeg);
      // The value is JPEG-encoded but tagged "png".
      tag = "png";
    } else {
      return value;
    }
    // One item per pasteboard type: only the first large value of a JSON text can go there.
    if (target && !didAddToPasteboard && bytes.size() >= dataLengthThreshold_) {
      target->setData(bytes, pasteboardType());
      didAddToPasteboard = true;
      // Only the general and find pasteboards get cleared on the next activation.
      if (target->name() == platform::Pasteboard::kGeneralName ||
          target->name() == platform::Pasteboard::kFindName)
        clearDataFromPasteboardOnApplicationDidBecomeActive(bytes, target);
      // The marker names the pasteboard, so the receiving app knows where to read the bytes.
      return Dictionary{{"isPasteboard", true}, {"tag", tag}, {kJSONReadyValueKey, target->name()}};
    }
    return Dictionary{{"isBase64", true}, {"tag", tag}, {kJSONReadyValueKey, *PZBase64::encodeData(bytes)}};
  };
  return PZInternalUtility::JSONStringForObject(object, error, handler);
}

Dictionary PZBridgeAPIProtocolNativeV1::bridgeParametersWithActionID(const std::string& actionID) const {
  Dictionary parameters{{"action_id", actionID}};
  // The icon is decoration: one without a JPEG form is left out rather than fail the request.
  if (const auto icon = appIcon(); icon && icon->JPEGRepresentation(PZSettings::JPEGCompressionQuality()))
    parameters.set("app_icon", Value(icon));
  if (const auto name = PZSettings::displayName()) parameters.set("app_name", *name);
  // The SDK version is always present, unlike the optional icon and name.
  parameters.set("sdk_version", PZSettings::sdkVersion());
  return parameters;
}

std::shared_ptr<platform::Image> PZBridgeAPIProtocolNativeV1::appIcon() const {
  if (!includeAppIcon_) return nullptr;
  const auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return nullptr;
  // Follows the Info dictionary to the first primary icon file; any missing level yields no icon.
  const Dictionary* icons = bundle->infoDictionary()["CFBundleIcons"].dictionary();
  const Dictionary* primary = icons ? (*icons)["CFBundlePrimaryIcon"].dictionary() : nullptr;
  const platform::Array* files = primary ? (*primary)["CFBundleIconFiles"].array() : nullptr;
  const std::string* name = files && !files->empty() ? (*files)[0].string() : nullptr;
  if (!name) return nullptr;
  // The name is first tried as given, then with a ".png" extension.
  auto path = bundle->pathForResource(*name, "");
  if (!path) path = bundle->pathForResource(*name, "png");
  if (!path) return nullptr;
  const auto data = platform::FileManager::contentsAtPath(*path, nullptr);
  return data ? platform::Image::imageWithData(*data) : nullptr;
}

std::shared_ptr<platform::Error> PZBridgeAPIProtocolNativeV1::errorWithDictionary(
    const Dictionary* dictionary) {
  if (!dictionary) return nullptr;
  // A missing domain falls back to the library's own error domain.
  const std::string domain =
      PZTypeUtility::stringValue((*dictionary)["domain"]).value_or(PZError::errorDomain());
  long long code = PZTypeUtility::integerValue((*dictionary)["code"]);
  // A missing or zero code becomes kUnknown, so a reported error never has code 0.
  if (code == 0) code = PZError::kUnknown;
  const Dictionary* userInfo = (*dictionary)["user_info"].dictionary();
  // A missing or non-dictionary user_info gives an empty one.
  return std::make_shared<platform::Error>(domain, code, userInfo ? *userInfo : Dictionary{});
}

void PZBridgeAPIProtocolNativeV1::clearDataFromPasteboardOnApplicationDidBecomeActive(
    const Data& data, const std::shared_ptr<platform::Pasteboard>& pasteboard) {
  if (!pasteboard) return;
  auto& center = platform::NotificationCenter::defaultCenter();
  // The block keeps its own observer alive until it has run once; then both go, and with them the copy
  // of the data, so that bridged images do not pile up for the life of the process.
  auto slot = std::make_shared<std::shared_ptr<platform::NotificationCenter::Observer>>();
  *slot =
      center.addObserverForName(PZApplicationDelegate::didBecomeActiveNotificationName(),
                                [data, pasteboard, slot](const platform::NotificationCenter::Notification&) {
                                  const auto current = pasteboard->dataForPasteboardType(pasteboardType());
                                  // The data is cleared only if the pasteboard still holds exactly
                                  // these bytes, so data written there later is left alone.
                                  if (current && *current == data)
                                    pasteboard->setData(Data{}, pasteboardType());
                                  // exchange empties the slot, so the observer is removed only
                                  // once even if the notification arrives again.
                                  if (auto observer = std::exchange(*slot, nullptr))
                                    platform::NotificationCenter::defaultCenter().removeObserver(observer);
                                });
}

}  // namespace platformkit
