#pragma once

#include <tuple>

#include "client/object/KMBaseState.h"

// The immutable content of an access list: the permissions by grantee id and whether the list is the
// default one shared by new objects.
struct KMACLState : KMBaseState<KMACLState> {
  static constexpr const char* kClassName = "KMACLState";

  platform::Dictionary permissions;
  bool shared = false;

  static auto fields() {
    return std::make_tuple(
        KMStateField<KMACLState, platform::Dictionary>{"permissions", &KMACLState::permissions},
        KMStateField<KMACLState, bool>{"shared", &KMACLState::shared});
  }
};
