#pragma once

#include <memory>

#include "client/runtime/TLTask.h"
#include "platform/foundation/Value.h"

// A keeper of one current object of the process (the current user, the current installation): it loads the
// object on first demand and stores a new one. Objects travel as values so the layers below know no class.
class KMCurrentObjectControlling {
 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;

  virtual ~KMCurrentObjectControlling() = default;

  // The current object, or nil when there is none.
  virtual Task getCurrentObjectAsync() = 0;
  // Makes the object current and stores it; the result is the object.
  virtual Task saveCurrentObjectAsync(const platform::Value& object) = 0;
};
