#include "client/object/KMBaseState.h"

#include "client/object/KMObject.h"

platform::Value KMStateFieldValue(const std::weak_ptr<KMObject>& v) {
  return platform::Value(v.lock());
}

platform::Value KMStateFieldValue(const KMObjectSet& v) {
  platform::Array members;
  for (const auto& member : v) members.push_back(member);
  return members;
}
