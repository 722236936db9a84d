#pragma once

#include <functional>
#include <memory>

namespace platform {
class DispatchQueue;
class OperationQueue;
}  // namespace platform

// Decides where a task continuation runs: inline, on a dispatch queue, on the main thread, or wherever a
// given block sends it.
class TLExecutor {
 public:
  using Work = std::function<void()>;
  using Block = std::function<void(Work)>;

  explicit TLExecutor(Block block) : block_(std::move(block)) {}

  // Inline, unless less than a tenth of the calling thread's stack is left; then on the default global queue.
  static std::shared_ptr<TLExecutor> defaultExecutor();
  static std::shared_ptr<TLExecutor> immediateExecutor();
  // Inline on the main thread, else asynchronously on the main queue.
  static std::shared_ptr<TLExecutor> mainThreadExecutor();
  // Always asynchronously on the global queue of default priority.
  static std::shared_ptr<TLExecutor> defaultPriorityBackgroundExecutor();

  static std::shared_ptr<TLExecutor> executorWithBlock(Block block);
  static std::shared_ptr<TLExecutor> executorWithDispatchQueue(
      std::shared_ptr<platform::DispatchQueue> queue);
  static std::shared_ptr<TLExecutor> executorWithOperationQueue(
      std::shared_ptr<platform::OperationQueue> queue);

  void execute(Work work) const { block_(std::move(work)); }

 private:
  Block block_;
};
