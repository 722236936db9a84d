#include "client/runtime/TLExecutor.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ThreadInfo.h"

namespace {

// Deep inline chains of continuations would overflow the stack; past this point the work hops threads.
bool isStackNearlyExhausted() {
  const platform::ThreadStack& stack = platform::currentThreadStack();
  if (stack.size == 0) return false;
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const std::uintptr_t lowest = stack.base - stack.size;
  const std::uintptr_t remaining = frame > lowest ? frame - lowest : 0;
  return remaining < stack.size / 10;
}

}  // namespace

std::shared_ptr<TLExecutor> TLExecutor::defaultExecutor() {
  static const auto executor = std::make_shared<TLExecutor>([](Work work) {
    if (isStackNearlyExhausted()) {
      platform::DispatchQueue::global(platform::DispatchQueue::Priority::Default)->async(std::move(work));
      return;
    }
    work();
  });
  return executor;
}

std::shared_ptr<TLExecutor> TLExecutor::immediateExecutor() {
  static const auto executor = std::make_shared<TLExecutor>([](Work work) { work(); });
  return executor;
}

std::shared_ptr<TLExecutor> TLExecutor::mainThreadExecutor() {
  static const auto executor = std::make_shared<TLExecutor>([](Work work) {
    if (platform::isMainThread()) {
      work();
      return;
    }
    platform::DispatchQueue::main()->async(std::move(work));
  });
  return executor;
}

std::shared_ptr<TLExecutor> TLExecutor::defaultPriorityBackgroundExecutor() {
  static const auto executor =
      executorWithDispatchQueue(platform::DispatchQueue::global(platform::DispatchQueue::Priority::Default));
  return executor;
}

std::shared_ptr<TLExecutor> TLExecutor::executorWithBlock(Block block) {
  return std::make_shared<TLExecutor>(std::move(block));
}

std::shared_ptr<TLExecutor> TLExecutor::executorWithDispatchQueue(
    std::shared_ptr<platform::DispatchQueue> queue) {
  return std::make_shared<TLExecutor>(
      [queue = std::move(queue)](Work work) { queue->async(std::move(work)); });
}

std::shared_ptr<TLExecutor> TLExecutor::executorWithOperationQueue(
    std::shared_ptr<platform::OperationQueue> queue) {
  return std::make_shared<TLExecutor>([queue = std::move(queue)](Work work) {
    queue->addOperation(platform::BlockOperation::blockOperationWithBlock(std::move(work)));
  });
}
