#include "platformkit/internal/PZKeyedArchive.h"

#include "platform/foundation/JSON.h"
#include "platformkit/internal/PZBase64.h"

namespace platformkit {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kClassKey = "$class";
constexpr const char* kDateKey = "$date";
constexpr const char* kDataKey = "$data";

Value encode(const Value& value) {
  if (const auto* date = value.date()) return Dictionary{{kDateKey, date->microsecondsSince1970()}};
  if (const auto* data = value.data()) return Dictionary{{kDataKey, *PZBase64::encodeData(*data)}};
  if (const auto* array = value.array()) {
    Array out;
    for (const auto& item : *array) out.push_back(encode(item));
    return out;
  }
  if (const auto* dictionary = value.dictionary()) {
    Dictionary out;
    for (const auto& [key, item] : *dictionary) out.set(key, encode(item));
    return out;
  }
  if (value.isObject() || value.geoPoint()) return Value::null();
  return value;
}

Value decode(const Value& value) {
  if (const auto* array = value.array()) {
    Array out;
    for (const auto& item : *array) out.push_back(decode(item));
    return out;
  }
  const auto* dictionary = value.dictionary();
  if (!dictionary) return value;
  if (dictionary->size() == 1) {
    const auto& [key, item] = *dictionary->begin();
    if (key == kDateKey && item.isNumber()) return platform::Date(item.integerValue());
    if (key == kDataKey && item.isString()) {
      if (auto data = PZBase64::decodeAsData(*item.string())) return std::move(*data);
    }
  }
  Dictionary out;
  for (const auto& [key, item] : *dictionary) out.set(key, decode(item));
  return out;
}

}  // namespace

platform::Data PZKeyedArchive::archive(const std::string& className, const Dictionary& fields) {
  Dictionary root;
  root.set(kClassKey, className);
  for (const auto& [key, value] : fields) root.set(key, encode(value));
  const std::string text = platform::JSON::write(root);
  return platform::Data(text.begin(), text.end());
}

std::optional<Dictionary> PZKeyedArchive::unarchive(const Value& archive, const std::string& className) {
  const auto* data = archive.data();
  if (!data) return std::nullopt;
  const Value root =
      platform::JSON::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  const auto* dictionary = root.dictionary();
  if (!dictionary || (*dictionary)[kClassKey] != Value(className)) return std::nullopt;
  Dictionary fields;
  for (const auto& [key, value] : *dictionary)
    if (key != kClassKey) fields.set(key, decode(value));
  return fields;
}

}  // namespace platformkit
