#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace platform {

// A process-wide shared instance that is made on first use and that tests may swap for their own.
template <class T>
class ReplaceableInstance {
 public:
  template <class Make>
  std::shared_ptr<T> get(Make&& make) {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_ = std::forward<Make>(make)();
    return instance_;
  }

  // Installs `instance` (empty: the next get makes a new one) and returns the one it replaced.
  std::shared_ptr<T> replace(std::shared_ptr<T> instance) {
    std::lock_guard lock(mutex_);
    std::swap(instance_, instance);
    return instance;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<T> instance_;
};

}  // namespace platform
