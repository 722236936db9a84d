#pragma once

#include <memory>
#include <mutex>

#include "platform/foundation/Object.h"

// A box that refers to an object without keeping it alive, so that it can sit in collections and values.
template <class T>
class KMWeakValue : public platform::Object {
 public:
  explicit KMWeakValue(const std::shared_ptr<T>& object) : weakObject_(object) {}

  static std::shared_ptr<KMWeakValue> valueWithWeakObject(const std::shared_ptr<T>& object) {
    return std::make_shared<KMWeakValue>(object);
  }

  // Empty once the object is gone.
  std::shared_ptr<T> weakObject() const {
    std::lock_guard lock(mutex_);
    return weakObject_.lock();
  }
  void setWeakObject(const std::shared_ptr<T>& object) {
    std::lock_guard lock(mutex_);
    weakObject_ = object;
  }

 private:
  mutable std::mutex mutex_;
  std::weak_ptr<T> weakObject_;
};
