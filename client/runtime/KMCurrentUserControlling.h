#pragma once

#include "client/runtime/KMCurrentObjectControlling.h"

// The current user as the object, query and file flows see it: they sit below the users layer and ask only
// for the user (to save with it) and for the session token their commands carry.
class KMCurrentUserControlling : public KMCurrentObjectControlling {
 public:
  // The current user's session token as a string, or nil without a user or token.
  virtual Task getCurrentUserSessionTokenAsync() = 0;
};
