#pragma once

#include <memory>
#include <utility>

#include "platform/foundation/Mutex.h"

namespace platform {

// A process-wide shared instance that is made on first use and that tests may swap for their own. Hold it
// in a NoDestructor, so that it outlives the threads still running at exit.
template <class T>
class ReplaceableInstance {
 public:
  template <class Make>
  std::shared_ptr<T> get(Make&& make) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!instance_) instance_ = std::forward<Make>(make)();
    return instance_;
  }

  // Installs `instance` (empty: the next get makes a new one) and returns the one it replaced.
  std::shared_ptr<T> replace(std::shared_ptr<T> instance) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::swap(instance_, instance);
    return instance;
  }

 private:
  Mutex mutex_;
  std::shared_ptr<T> instance_ GUARDED_BY(mutex_);
};

}  // namespace platform
