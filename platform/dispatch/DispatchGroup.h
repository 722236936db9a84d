#pragma once

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "platform/dispatch/Work.h"
#include "platform/foundation/Mutex.h"

// Counts work in flight so a caller can wait for all of it or be told on a queue when it is done.
namespace platform {

class DispatchQueue;

class DispatchGroup {
 public:
  DispatchGroup() = default;
  DispatchGroup(const DispatchGroup&) = delete;
  DispatchGroup& operator=(const DispatchGroup&) = delete;

  void enter() EXCLUDES(mutex_);
  // A leave without its enter stops the program, as the count would no longer mean anything.
  void leave() EXCLUDES(mutex_);
  // Runs the work on the queue once the group is empty: at once when it already is.
  void notify(std::shared_ptr<DispatchQueue> queue, Work work) EXCLUDES(mutex_);
  void wait() EXCLUDES(mutex_);
  // False when the timeout (real time) passed first.
  [[nodiscard]] bool wait(std::chrono::nanoseconds timeout) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  CondVar empty_;
  long count_ GUARDED_BY(mutex_) = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, Work>> notifications_ GUARDED_BY(mutex_);
};

}  // namespace platform
