#pragma once

#include <memory>
#include <mutex>

#include "client/runtime/TLTask.h"

// Runs the operations on one object one after another: each operation is handed the task to chain after.
class KMTaskQueue {
 public:
  using TaskPointer = std::shared_ptr<TLTask<platform::Value>>;

  // Calls the block at once, on this thread, with a task that completes (whatever its outcome) when the
  // operations enqueued before have; the block chains its work after it and returns the task of that work.
  template <class F>
  auto enqueue(F block) {
    std::lock_guard lock(mutex_);
    TaskPointer previous = tail_ ? tail_ : TLTask<platform::Value>::taskWithResult({});
    auto returned = block(previous);
    tail_ = TLTaskBase::taskForCompletionOfAllTasks({previous, returned});
    return returned;
  }

  // Taken by enqueue; work over several objects holds the queues of all of them at once, taking these
  // re-entrant mutexes in one fixed order.
  std::recursive_mutex& mutex() { return mutex_; }

 private:
  std::recursive_mutex mutex_;
  TaskPointer tail_;
};
