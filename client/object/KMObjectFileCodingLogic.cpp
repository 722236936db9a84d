/*
 * Fills an object from an object-file dictionary in two steps. The top-level id and timestamps go
 * into a mutated copy of the state, which then replaces it. The stored data, plus pointers rebuilt
 * as empty objects, is then merged in as a fetch result.
 */
#include "client/object/KMObjectFileCodingLogic.h"

#include "client/object/KMObject.h"

std::shared_ptr<KMObjectFileCodingLogic> KMObjectFileCodingLogic::codingLogic() {
  return std::make_shared<KMObjectFileCodingLogic>();
}

void KMObjectFileCodingLogic::updateObject(const std::shared_ptr<KMObject>& object,
                                           const platform::Dictionary& dictionary, const KMDecoder& decoder) {
  object->set_state(object->_state()->copyByMutatingWithBlock([&](KMObjectState& state) {
    if (const std::string* id = dictionary["id"].string()) state.setObjectId(*id);
    if (const std::string* created = dictionary["created_at"].string())
      state.setCreatedAtFromString(*created);
    if (const std::string* updated = dictionary["updated_at"].string())
      state.setUpdatedAtFromString(*updated);
  }));

  platform::Dictionary data;
  if (const platform::Dictionary* stored = dictionary["data"].dictionary()) data = *stored;
  // Each pointer is an array whose first element is the class name and whose last is the id, e.g.
  // ["Game", "a1"]. Empty or non-string entries are skipped, and a pointer replaces a data value
  // under the same key.
  if (const platform::Dictionary* pointers = dictionary["pointers"].dictionary()) {
    for (const auto& [key, pair] : *pointers) {
      const platform::Array* parts = pair.array();
      if (!parts || parts->empty()) continue;
      const platform::Value& className = parts->at(0);
      const platform::Value& objectId = parts->at(parts->size() - 1);
      if (!className.string() || !objectId.string()) continue;
      data.set(key, KMObject::objectWithoutDataWithClassName(*className.string(), *objectId.string()));
    }
  }
  object->_mergeAfterFetchWithResult(data, decoder, true);
}
