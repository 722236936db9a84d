#pragma once

#include <memory>

#include "client/runtime/TLTask.h"
#include "client/runtime/TLTaskCompletionSource.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"

// Runs the operations on one object one after another: each operation is handed the task to chain after.
class KMTaskQueue {
 public:
  using TaskPointer = std::shared_ptr<TLTask<platform::Value>>;

  // Calls the block at once, on this thread, with a task that completes (whatever its outcome) when the
  // operations enqueued before have; the block chains its work after it and returns the task of that work.
  template <class F>
  auto enqueue(F block) EXCLUDES(mutex_) {
    // The tail moves on before the block runs, to a stand-in for the task it will return, so the block runs
    // outside the lock and may itself enqueue or wait on other threads that do.
    TLTaskCompletionSource<> standIn;
    TaskPointer previous;
    {
      platform::MutexLock lock(mutex_);
      previous = tail_ ? tail_ : TLTask<platform::Value>::taskWithResult({});
      tail_ = TLTaskBase::taskForCompletionOfAllTasks({previous, standIn.task()});
    }
    try {
      auto returned = block(previous);
      returned->runOnCompletion(TLExecutor::immediateExecutor(),
                                [standIn](const std::shared_ptr<TLTaskBase>& finished) mutable {
                                  if (!standIn.trySetFailureOf(*finished)) standIn.trySetResult({});
                                });
      return returned;
    } catch (...) {
      // The block raised before it chained anything: the operations after it only wait for those before.
      standIn.trySetResult({});
      throw;
    }
  }

 private:
  platform::Mutex mutex_;
  TaskPointer tail_ GUARDED_BY(mutex_);
};
