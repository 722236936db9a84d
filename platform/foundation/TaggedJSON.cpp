/*
 * Converts values to and from tagged JSON by walking arrays and dictionaries recursively. Going
 * out, it replaces only dates, bytes, object references and geo points; coming back, it decodes
 * only well-formed tags.
 */
#include "platform/foundation/TaggedJSON.h"

#include "platform/foundation/Base64.h"

namespace platform {
namespace {

constexpr const char* kDateKey = "$date";
constexpr const char* kDataKey = "$data";

}  // namespace

Value taggedJSONFromValue(const Value& value) {
  if (const auto* date = value.date()) return Dictionary{{kDateKey, date->microsecondsSince1970()}};
  if (const auto* data = value.data()) return Dictionary{{kDataKey, base64Encode(*data)}};
  if (const auto* array = value.array()) {
    Array out;
    for (const auto& item : *array) out.push_back(taggedJSONFromValue(item));
    return out;
  }
  if (const auto* dictionary = value.dictionary()) {
    Dictionary out;
    for (const auto& [key, item] : *dictionary) out.set(key, taggedJSONFromValue(item));
    return out;
  }
  // These have no tagged form, so a round trip returns them as null.
  if (value.isObject() || value.geoPoint()) return Value::null();
  return value;
}

Value valueFromTaggedJSON(const Value& json) {
  if (const auto* array = json.array()) {
    Array out;
    for (const auto& item : *array) out.push_back(valueFromTaggedJSON(item));
    return out;
  }
  const auto* dictionary = json.dictionary();
  if (!dictionary) return json;
  // Only a one-key dictionary holding a number under $date, or base64 text under $data that
  // decodes, becomes a date or bytes; {"$date": "x"}, for one, stays a dictionary.
  if (dictionary->size() == 1) {
    const auto& [key, item] = *dictionary->begin();
    if (key == kDateKey && item.isNumber()) return Date(item.integerValue());
    if (key == kDataKey && item.isString()) {
      if (auto data = base64Decode(*item.string())) return std::move(*data);
    }
  }
  Dictionary out;
  for (const auto& [key, item] : *dictionary) out.set(key, valueFromTaggedJSON(item));
  return out;
}

}  // namespace platform
