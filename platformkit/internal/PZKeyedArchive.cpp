/*
 * Turns a class name and a field dictionary into JSON bytes and back. The class name sits under
 * "$class" beside the fields, and each field value passes through the tagged-JSON conversion so
 * that dates and bytes survive. unarchive checks the class marker before it returns the fields
 * without it.
 */
#include "platformkit/internal/PZKeyedArchive.h"

#include "platform/foundation/JSON.h"
#include "platform/foundation/TaggedJSON.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kClassKey = "$class";

}  // namespace

platform::Data PZKeyedArchive::archive(const std::string& className, const Dictionary& fields) {
  Dictionary root;
  root.set(kClassKey, className);
  // Each field is written after the class marker, converted to its tagged-JSON form.
  for (const auto& [key, value] : fields) root.set(key, platform::taggedJSONFromValue(value));
  const std::string text = platform::JSON::write(root);
  return platform::Data(text.begin(), text.end());
}

std::optional<Dictionary> PZKeyedArchive::unarchive(const Value& archive, const std::string& className) {
  const auto* data = archive.data();
  // A value that is not bytes is not an archive.
  if (!data) return std::nullopt;
  const Value root =
      platform::JSON::parse(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
  const auto* dictionary = root.dictionary();
  // The root must be a dictionary whose class entry equals className, so an archive of another
  // class gives none.
  if (!dictionary || (*dictionary)[kClassKey] != Value(className)) return std::nullopt;
  Dictionary fields;
  for (const auto& [key, value] : *dictionary)
    if (key != kClassKey) fields.set(key, platform::valueFromTaggedJSON(value));
  return fields;
}

}  // namespace platformkit
