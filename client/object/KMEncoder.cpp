/*
 * Encodes field values into JSON-ready form by recursion: data and dates become "__type"
 * dictionaries, and arrays and dictionaries are encoded element by element. Object values are
 * sorted by their dynamic type into cloud objects, files, field operations, ACLs, geo points and
 * relations, each with its own encoding. Values that match none of these pass through unchanged.
 */
#include "client/object/KMEncoder.h"

#include "client/object/KMACL.h"
#include "client/object/KMBase64Encoder.h"
#include "client/object/KMDateFormatter.h"
#include "client/object/KMFieldOperation.h"
#include "client/object/KMFileReference.h"
#include "client/object/KMGeoPoint.h"
#include "client/object/KMObject.h"
#include "client/object/KMPointerOrLocalIdObjectEncoder.h"
#include "client/object/KMRelation.h"

std::shared_ptr<KMEncoder> KMEncoder::objectEncoder() {
  static const auto encoder = std::make_shared<KMEncoder>();
  return encoder;
}

platform::Value KMEncoder::encodeObject(const platform::Value& object) const {
  switch (object.type()) {
    case platform::Value::Type::Data:
      return platform::Dictionary{{"__type", "Bytes"},
                                  {"base64", KMBase64Encoder::base64StringFromData(*object.data())}};
    case platform::Value::Type::Date: {
      // A date outside the calendar's years still encodes, with a null "iso".
      const auto iso = KMDateFormatter::sharedFormatter()->preciseStringFromDate(*object.date());
      return platform::Dictionary{{"__type", "Date"},
                                  {"iso", iso ? platform::Value(*iso) : platform::Value::null()}};
    }
    case platform::Value::Type::Array: {
      platform::Array::Storage encoded;
      encoded.reserve(object.array()->size());
      for (const auto& element : *object.array()) encoded.push_back(encodeObject(element));
      return platform::Array(std::move(encoded));
    }
    case platform::Value::Type::Dictionary: {
      platform::Dictionary encoded;
      for (const auto& [key, value] : *object.dictionary()) encoded.set(key, encodeObject(value));
      return encoded;
    }
    // Object values leave the switch and are dispatched by their dynamic type below.
    case platform::Value::Type::Object:
      break;
    default:
      return object;
  }
  const auto reference = object.object();
  // Cloud objects go through the virtual hook, so each encoder subclass chooses their form; this
  // base gives nil.
  if (const auto cloudObject = std::dynamic_pointer_cast<KMObject>(reference))
    return encodeKumoObject(cloudObject);
  if (const auto file = std::dynamic_pointer_cast<KMFileReference>(reference)) {
    // A file whose data still waits for upload encodes as the bare type, with no name or url.
    if (file->isDirty()) return platform::Dictionary{{"__type", "File"}};
    platform::Dictionary form{{"__type", "File"}};
    if (const auto url = file->urlString()) form.set("url", *url);
    if (const auto name = file->name()) form.set("name", *name);
    return form;
  }
  // Operations encode with the pointer-or-localId encoder whatever encoder is running, so the
  // objects inside them always take that form.
  if (const auto operation = std::dynamic_pointer_cast<KMFieldOperation>(reference))
    return operation->encodeWithObjectEncoder(*KMPointerOrLocalIdObjectEncoder::objectEncoder());
  if (const auto acl = std::dynamic_pointer_cast<KMACL>(reference)) return acl->encodeIntoDictionary();
  if (const auto point = std::dynamic_pointer_cast<KMGeoPoint>(reference))
    return point->encodeIntoDictionary();
  if (const auto relation = std::dynamic_pointer_cast<KMRelation>(reference))
    return relation->encodeIntoDictionary();
  return object;
}

platform::Value KMEncoder::encodeKumoObject(const std::shared_ptr<KMObject>&) const {
  return {};
}
