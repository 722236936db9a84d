#include "platform/dispatch/BlockingScope.h"

#include "platform/dispatch/ThreadPool.h"

namespace platform {
namespace {

// Only the outermost scope counts: a wait built on another waiting primitive blocks the thread once.
thread_local int tBlockingDepth = 0;

}  // namespace

BlockingScope::BlockingScope() {
  ThreadPool* pool = ThreadPool::currentWorkerPool();
  if (pool == nullptr || tBlockingDepth++ > 0) return;
  counted_ = true;
  pool->enterBlocking();
}

BlockingScope::~BlockingScope() {
  ThreadPool* pool = ThreadPool::currentWorkerPool();
  if (pool == nullptr) return;
  --tBlockingDepth;
  if (counted_) pool->leaveBlocking();
}

}  // namespace platform
