#pragma once

#include <memory>

#include "client/runtime/TLTask.h"
#include "client/runtime/TLTaskCompletionSource.h"
#include "platform/dispatch/DispatchQueue.h"

// Serialises work off the caller's thread: each enqueued block runs on the background executor once the
// task of the block before it has completed, whatever its outcome.
class KMAsyncTaskQueue {
 public:
  KMAsyncTaskQueue();
  KMAsyncTaskQueue(const KMAsyncTaskQueue&) = delete;
  KMAsyncTaskQueue& operator=(const KMAsyncTaskQueue&) = delete;

  static std::shared_ptr<KMAsyncTaskQueue> taskQueue() { return std::make_shared<KMAsyncTaskQueue>(); }

  // The block receives the previous task and returns a value, a task or nothing; the returned task stands
  // for its outcome. Returns at once.
  template <class F>
  auto enqueue(F block) {
    using U = tl_detail::ContinuationResultOf<F, TLTaskBase>;
    TLTaskCompletionSource<U> source;
    auto task = source.task();
    // The work holds the chain, not the queue, so a queue kept as a plain member may go first.
    chain_->syncQueue->async(
        [chain = chain_, source = std::move(source), block = std::move(block)]() mutable {
          const auto& background = TLExecutor::defaultPriorityBackgroundExecutor();
          auto next = tl_detail::continueTask(chain->tail, background, std::move(block), nullptr, false);
          chain->tail = next;
          next->runOnCompletion(background, [source](const std::shared_ptr<TLTaskBase>& finished) mutable {
            source.trySetOutcomeOf(static_cast<const TLTask<U>&>(*finished));
          });
        });
    return task;
  }

 private:
  struct Chain {
    std::shared_ptr<platform::DispatchQueue> syncQueue;
    // Changed only on syncQueue.
    std::shared_ptr<TLTaskBase> tail;
  };

  std::shared_ptr<Chain> chain_;
};
