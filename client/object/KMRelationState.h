#pragma once

#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "client/object/KMBaseState.h"
#include "client/object/KMObjectSet.h"

class KMObject;

// The content of a relation: its parent (held weakly, with the parent's class name and id kept so the
// relation can still name it once the object is gone), its key, the class of its members and the members
// this client knows of.
struct KMRelationState : KMBaseState<KMRelationState> {
  static constexpr const char* kClassName = "KMRelationState";

  std::weak_ptr<KMObject> parent;
  std::optional<std::string> parentClassName;
  std::optional<std::string> parentObjectId;
  std::optional<std::string> targetClass;
  KMObjectSet knownObjects;
  std::optional<std::string> key;

  // Records the parent with its current class name and object id.
  void setParent(const std::shared_ptr<KMObject>& newParent);

  static auto fields() {
    using S = KMRelationState;
    using Text = std::optional<std::string>;
    return std::make_tuple(KMStateField<S, std::weak_ptr<KMObject>>{"parent", &S::parent},
                           KMStateField<S, Text>{"parentClassName", &S::parentClassName},
                           KMStateField<S, Text>{"parentObjectId", &S::parentObjectId},
                           KMStateField<S, Text>{"targetClass", &S::targetClass},
                           KMStateField<S, KMObjectSet>{"knownObjects", &S::knownObjects},
                           KMStateField<S, Text>{"key", &S::key});
  }
};
