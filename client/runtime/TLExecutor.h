#pragma once

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace platform {
class DispatchQueue;
class OperationQueue;
}  // namespace platform

// Decides where a task continuation runs: inline, on a dispatch queue, on the main thread, or wherever a
// given block sends it.
class TLExecutor {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // Work may be move-only: a continuation owns what its block captured.
  using Work = std::move_only_function<void()>;
  using Block = std::function<void(Work)>;

  TLExecutor(Passkey, Block block) : block_(std::move(block)) {}

  // The shared executors live for the whole process, so work still running at exit can reach them.
  // Inline, unless less than a tenth of the calling thread's stack is left; then on the default global queue.
  static const std::shared_ptr<TLExecutor>& defaultExecutor();
  static const std::shared_ptr<TLExecutor>& immediateExecutor();
  // Inline on the main thread, else asynchronously on the main queue.
  static const std::shared_ptr<TLExecutor>& mainThreadExecutor();
  // Always asynchronously on the global queue of default priority.
  static const std::shared_ptr<TLExecutor>& defaultPriorityBackgroundExecutor();

  [[nodiscard]] static std::shared_ptr<TLExecutor> executorWithBlock(Block block);
  [[nodiscard]] static std::shared_ptr<TLExecutor> executorWithDispatchQueue(
      std::shared_ptr<platform::DispatchQueue> queue);
  [[nodiscard]] static std::shared_ptr<TLExecutor> executorWithOperationQueue(
      std::shared_ptr<platform::OperationQueue> queue);

  void execute(Work work) const { block_(std::move(work)); }

 private:
  Block block_;
};
