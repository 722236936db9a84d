/*
 * Rebuilds field values from their JSON form by recursing through arrays and dictionaries. A
 * dictionary with "__op" goes to the shared operation decoder, which calls back into this decoder
 * for nested values. A dictionary with "__type" becomes a date, bytes, a geo point, a relation, a
 * file, a pointer or a whole object, and any other dictionary is decoded entry by entry. Pointers
 * go through two virtual hooks, so a subclass decides how a pointer finds its object. Unknown
 * types, dates that cannot be read and files that yield nothing come back as the dictionary they
 * were.
 */
#include "client/object/KMDecoder.h"

#include "client/object/KMBase64Encoder.h"
#include "client/object/KMDateFormatter.h"
#include "client/object/KMFieldOperationDecoder.h"
#include "client/object/KMFileReference.h"
#include "client/object/KMGeoPoint.h"
#include "client/object/KMObject.h"
#include "client/object/KMRelation.h"
#include "client/runtime/KMLogger.h"

namespace {

// Gives nothing both when the key is missing and when its value is not a string.
std::optional<std::string> stringMember(const platform::Dictionary& dictionary, std::string_view key) {
  const platform::Value* value = dictionary.find(key);
  if (value && value->string()) return *value->string();
  return std::nullopt;
}

}  // namespace

std::shared_ptr<KMDecoder> KMDecoder::objectDecoder() {
  static const auto decoder = std::make_shared<KMDecoder>();
  return decoder;
}

platform::Value KMDecoder::decodeObject(const platform::Value& object) const {
  if (const platform::Dictionary* dictionary = object.dictionary()) return decodeDictionary(*dictionary);
  if (const platform::Array* array = object.array()) return decodeArray(*array);
  // Numbers, strings, flags and other scalar values pass through unchanged.
  return object;
}

platform::Value KMDecoder::decodeArray(const platform::Array& array) const {
  platform::Array::Storage decoded;
  decoded.reserve(array.size());
  for (const auto& element : array) decoded.push_back(decodeObject(element));
  return platform::Array(std::move(decoded));
}

platform::Value KMDecoder::decodeDictionary(const platform::Dictionary& dictionary) const {
  // "__op" is checked first, so a dictionary holding both keys is treated as an operation.
  if (dictionary.contains("__op"))
    return KMFieldOperationDecoder::defaultDecoder()->decode(dictionary, *this);
  const platform::Value* typeValue = dictionary.find("__type");
  if (!typeValue) {
    platform::Dictionary decoded;
    for (const auto& [key, value] : dictionary) decoded.set(key, decodeObject(value));
    return decoded;
  }
  // A "__type" that is not a string becomes the empty name, matches no case and falls through to
  // the unchanged dictionary.
  const std::string type = typeValue->string() ? *typeValue->string() : std::string();
  if (type == "Date") {
    const auto iso = stringMember(dictionary, "iso");
    if (const auto date = iso ? KMDateFormatter::sharedFormatter()->dateFromString(*iso) : std::nullopt)
      return *date;
    // A date the client cannot read stays as it came, rather than turning into some other moment.
    KMLogger::sharedLogger()->logMessageWithLevel(KMLoggingLevelWarning, KMLoggingTagCommon,
                                                  "Cannot read the date %@; it is left undecoded.",
                                                  platform::Value(dictionary));
    return dictionary;
  }
  // A missing "base64" decodes the empty string.
  if (type == "Bytes")
    return KMBase64Encoder::dataFromBase64String(stringMember(dictionary, "base64").value_or(""));
  if (type == "GeoPoint") return KMGeoPoint::geoPointWithDictionary(dictionary);
  if (type == "Relation") return KMRelation::relationFromDictionary(dictionary, *this);
  if (type == "File") {
    platform::Value file =
        KMFileReference::fileWithName(stringMember(dictionary, "name"), stringMember(dictionary, "url"));
    return file.isNil() ? platform::Value(dictionary) : file;
  }
  if (type == "Pointer") {
    // A missing className becomes empty; a "localId" is used in preference to an "objectId".
    const std::string className = stringMember(dictionary, "className").value_or("");
    if (const auto localId = stringMember(dictionary, "localId"))
      return _decodePointerForClassNameLocalId(className, *localId);
    return _decodePointerForClassName(className, stringMember(dictionary, "objectId"));
  }
  if (type == "Object") {
    const auto className = stringMember(dictionary, "className");
    // The type markers are removed first so that the remaining fields decode as a plain dictionary
    // before the object is built from them.
    platform::Dictionary fields = dictionary;
    fields.remove("__type");
    fields.remove("className");
    const platform::Value decoded = decodeDictionary(fields);
    return KMObject::_objectFromDictionary(*decoded.dictionary(), className.value_or(""), true, *this);
  }
  return dictionary;
}

// The base rule gives an object without data for the class name and the objectId, which may be
// absent.
platform::Value KMDecoder::_decodePointerForClassName(const std::string& className,
                                                      const std::optional<std::string>& objectId) const {
  return KMObject::objectWithoutDataWithClassName(className, objectId);
}

platform::Value KMDecoder::_decodePointerForClassNameLocalId(const std::string& className,
                                                             const std::string& localId) const {
  return KMObject::objectWithoutDataWithClassNameLocalId(className, localId);
}
