#pragma once

#include <algorithm>
#include <memory>
#include <vector>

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
      previous = moveTailAfter(standIn.task());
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

  // Enqueues one operation on several queues at once: the block is handed a task that completes when the
  // operations enqueued before on every queue have, and later operations on any of them wait for it. The
  // queues are locked together, in address order, only while their tails move on.
  template <class F>
  static auto enqueueAll(std::vector<KMTaskQueue*> queues, F block) {
    std::sort(queues.begin(), queues.end());
    queues.erase(std::unique(queues.begin(), queues.end()), queues.end());
    TLTaskCompletionSource<> standIn;
    TLTaskBase::TaskList previous;
    moveTailsAfter(queues, standIn.task(), previous);
    try {
      auto returned = block(TLTaskBase::taskForCompletionOfAllTasks(previous));
      returned->runOnCompletion(TLExecutor::immediateExecutor(),
                                [standIn](const std::shared_ptr<TLTaskBase>& finished) mutable {
                                  if (!standIn.trySetFailureOf(*finished)) standIn.trySetResult({});
                                });
      return returned;
    } catch (...) {
      standIn.trySetResult({});
      throw;
    }
  }

 private:
  // The tail before, now followed by the stand-in.
  TaskPointer moveTailAfter(const TaskPointer& standIn) REQUIRES(mutex_) {
    TaskPointer previous = tail_ ? tail_ : TLTask<platform::Value>::taskWithResult({});
    tail_ = TLTaskBase::taskForCompletionOfAllTasks({previous, standIn});
    return previous;
  }
  // Every queue's tail moves on while all of them are locked. The analysis cannot follow locks taken in a
  // loop, so this one function goes unchecked.
  static void moveTailsAfter(const std::vector<KMTaskQueue*>& queues, const TaskPointer& standIn,
                             TLTaskBase::TaskList& previous) NO_THREAD_SAFETY_ANALYSIS {
    for (KMTaskQueue* queue : queues) queue->mutex_.lock();
    for (KMTaskQueue* queue : queues) previous.push_back(queue->moveTailAfter(standIn));
    for (KMTaskQueue* queue : queues) queue->mutex_.unlock();
  }

  platform::Mutex mutex_;
  TaskPointer tail_ GUARDED_BY(mutex_);
};
