/*
 * Builds executors from a block that decides where each piece of work runs: inline, or handed to a
 * dispatch or operation queue. The four shared executors are created once, on first call, and
 * never destroyed. The queue-backed factories capture their queue by shared pointer, so the queue
 * lives as long as any executor made from it. Work is moved through, never copied, because it may
 * be move-only.
 */
#include "client/runtime/TLExecutor.h"

#include <cstdint>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ThreadInfo.h"
#include "platform/foundation/NoDestructor.h"

namespace {

// Deep inline chains of continuations would overflow the stack; past this point the work hops threads.
bool isStackNearlyExhausted() {
  const platform::ThreadStack& stack = platform::currentThreadStack();
  // A stack size of zero means the bounds are unknown, so the work stays inline.
  if (stack.size == 0) return false;
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // The stack grows down from base, so base minus size is its lowest address; a frame below that
  // counts as no room left.
  const std::uintptr_t lowest = stack.base - stack.size;
  const std::uintptr_t remaining = frame > lowest ? frame - lowest : 0;
  // With a 512 KiB stack the threshold is 52428 bytes, so work hops threads once fewer bytes than
  // that remain below this frame.
  return remaining < stack.size / 10;
}

void dispatchAsync(platform::DispatchQueue& queue, TLExecutor::Work work) {
  queue.async(std::move(work));
}

}  // namespace

const std::shared_ptr<TLExecutor>& TLExecutor::defaultExecutor() {
  static platform::NoDestructor<std::shared_ptr<TLExecutor>> executor(executorWithBlock([](Work work) {
    if (isStackNearlyExhausted()) {
      dispatchAsync(*platform::DispatchQueue::global(platform::DispatchQueue::Priority::Default),
                    std::move(work));
      return;
    }
    work();
  }));
  return *executor;
}

const std::shared_ptr<TLExecutor>& TLExecutor::immediateExecutor() {
  static platform::NoDestructor<std::shared_ptr<TLExecutor>> executor(
      executorWithBlock([](Work work) { work(); }));
  return *executor;
}

const std::shared_ptr<TLExecutor>& TLExecutor::mainThreadExecutor() {
  static platform::NoDestructor<std::shared_ptr<TLExecutor>> executor(executorWithBlock([](Work work) {
    if (platform::isMainThread()) {
      work();
      return;
    }
    dispatchAsync(*platform::DispatchQueue::main(), std::move(work));
  }));
  return *executor;
}

const std::shared_ptr<TLExecutor>& TLExecutor::defaultPriorityBackgroundExecutor() {
  static platform::NoDestructor<std::shared_ptr<TLExecutor>> executor(
      executorWithDispatchQueue(platform::DispatchQueue::global(platform::DispatchQueue::Priority::Default)));
  return *executor;
}

std::shared_ptr<TLExecutor> TLExecutor::executorWithBlock(Block block) {
  // Passkey is private, so only these factories can construct an executor, even though make_shared
  // calls a public constructor.
  return std::make_shared<TLExecutor>(Passkey{}, std::move(block));
}

std::shared_ptr<TLExecutor> TLExecutor::executorWithDispatchQueue(
    std::shared_ptr<platform::DispatchQueue> queue) {
  return executorWithBlock([queue = std::move(queue)](Work work) { dispatchAsync(*queue, std::move(work)); });
}

std::shared_ptr<TLExecutor> TLExecutor::executorWithOperationQueue(
    std::shared_ptr<platform::OperationQueue> queue) {
  return executorWithBlock([queue = std::move(queue)](Work work) {
    queue->addOperation(platform::BlockOperation::blockOperationWithBlock(std::move(work)));
  });
}
