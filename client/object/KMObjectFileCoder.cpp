/*
 * Turns one object into object-file JSON and back. Writing pairs the state's backend class name
 * with its encoded dictionary. Reading makes an empty object of the named class and hands the
 * whole file to that class's coding logic to fill.
 */
#include "client/object/KMObjectFileCoder.h"

#include "client/object/KMDecoder.h"
#include "client/object/KMEncoder.h"
#include "client/object/KMJSONSerialization.h"
#include "client/object/KMObject.h"
#include "client/object/KMObjectFileCodingLogic.h"

platform::Data KMObjectFileCoder::dataFromObject(const std::shared_ptr<KMObject>& object,
                                                 const KMEncoder& encoder) {
  const auto state = object->_state();
  const platform::Dictionary file{{"classname", state->kumoClassName()},
                                  {"data", state->dictionaryRepresentationWithObjectEncoder(encoder)}};
  return KMJSONSerialization::dataFromJSONObject(file);
}

std::shared_ptr<KMObject> KMObjectFileCoder::objectFromData(const platform::Data& data,
                                                            const KMDecoder& decoder) {
  const platform::Value parsed = KMJSONSerialization::JSONObjectFromData(data);
  const platform::Dictionary* file = parsed.dictionary();
  if (!file) return nullptr;
  const platform::Value* className = file->find("classname");
  // Files may spell the key either way; the lowercase spelling wins when both are present.
  if (!className) className = file->find("className");
  if (!className || !className->string()) return nullptr;
  const platform::Dictionary* fields = (*file)["data"].dictionary();
  platform::Value objectId = fields ? (*fields)["objectId"] : platform::Value();
  // An objectId inside data is preferred, then the older top-level id; with neither, the object is
  // made without an id.
  if (!objectId.string()) objectId = (*file)["id"];

  const auto object = KMObject::objectWithoutDataWithClassName(
      *className->string(), objectId.string() ? std::optional(*objectId.string()) : std::nullopt);
  object->classDescriptor().makeObjectFileCodingLogic()->updateObject(object, *file, decoder);
  return object;
}
