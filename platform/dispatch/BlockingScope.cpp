/*
 * Tells a pool worker's pool when the worker waits. Only the outermost scope on a worker calls
 * enterBlocking, and its destructor calls leaveBlocking; nested scopes only move the thread-local
 * depth. In debug builds, each entry first checks the thread's held platform mutexes.
 */
#include "platform/dispatch/BlockingScope.h"

#include <string>

#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"

namespace platform {
namespace {

// Only the outermost scope counts: a wait built on another waiting primitive blocks the thread once.
thread_local int tBlockingDepth = 0;

void reportWaitWhileLocked([[maybe_unused]] int mutexesAllowed) {
#ifndef NDEBUG
  // mutexesAllowed is 1 for a condition-variable wait, whose mutex is released: holding 2 with 1
  // allowed reports 1 lock.
  const int held = heldMutexCount() - mutexesAllowed;
  if (held <= 0) return;
  log("*** BlockingScope: a thread waits while it holds " + std::to_string(held) +
      " platform::Mutex lock(s); whoever needs one of them to end the wait deadlocks. Break on "
      "platform::BlockingScope::enter to find the wait.");
#endif
}

}  // namespace

BlockingScope::BlockingScope() {
  enter(0);
}

BlockingScope::BlockingScope(const Mutex&) {
  enter(1);
}

void BlockingScope::enter(int mutexesAllowed) {
  reportWaitWhileLocked(mutexesAllowed);
  ThreadPool* pool = ThreadPool::currentWorkerPool();
  // The depth is counted only on worker threads, matching the destructor, which decrements it
  // under the same check.
  if (pool == nullptr || tBlockingDepth++ > 0) return;
  counted_ = true;
  pool->enterBlocking();
}

BlockingScope::~BlockingScope() {
  ThreadPool* pool = ThreadPool::currentWorkerPool();
  if (pool == nullptr) return;
  --tBlockingDepth;
  // Only the scope that called enterBlocking calls leaveBlocking, so nested scopes leave the
  // pool's count balanced.
  if (counted_) pool->leaveBlocking();
}

}  // namespace platform
