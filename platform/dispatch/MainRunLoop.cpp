#include "platform/dispatch/MainRunLoop.h"

#include <algorithm>
#include <atomic>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Termination.h"
#include "platform/dispatch/ThreadInfo.h"

namespace platform {
namespace {

std::atomic<bool> stopRequested{false};

// Predicates may turn true without main-queue work, so pumpUntil looks at them at least this often.
constexpr auto kPredicatePoll = std::chrono::milliseconds(5);

void requireMainThread(const char* operation) {
  if (isMainThread()) return;
  terminateWithMessage(std::string("*** MainRunLoop::") + operation + " must be called on the main thread");
}

}  // namespace

void MainRunLoop::run() {
  requireMainThread("run");
  const auto queue = DispatchQueue::main();
  // A stop that came before the loop started is kept, and each stop ends one run.
  while (!stopRequested.exchange(false)) {
    queue->pumpMain(std::chrono::steady_clock::now() + std::chrono::hours(1));
  }
}

void MainRunLoop::stop() {
  stopRequested = true;
  // An empty item wakes a loop that is waiting for work.
  DispatchQueue::main()->async([] {});
}

bool MainRunLoop::pump(std::chrono::milliseconds maxWait) {
  requireMainThread("pump");
  return DispatchQueue::main()->pumpMain(std::chrono::steady_clock::now() + maxWait);
}

bool MainRunLoop::pumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  requireMainThread("pumpUntil");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const auto queue = DispatchQueue::main();
  while (!predicate()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    queue->pumpMain(std::min(deadline, now + kPredicatePoll));
  }
  return true;
}

}  // namespace platform
