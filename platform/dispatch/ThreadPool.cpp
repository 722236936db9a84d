/*
 * Runs submitted jobs on detached worker threads that share one mutex-guarded set of priority
 * queues. submit and enterBlocking call growIfStarvedLocked, which starts a worker only when
 * pending jobs outnumber idle workers and running workers are below the parallelism. Each worker
 * drains the queues, most urgent first, and exits once idleTimeout passes with nothing pending.
 * Log lines are built under the lock and written after it is released.
 */
#include "platform/dispatch/ThreadPool.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

#include "platform/dispatch/Termination.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"

namespace platform {
namespace {

// Set by workerLoop while it runs, so currentWorkerPool answers for each thread separately.
thread_local ThreadPool* tWorkerPool = nullptr;

void runJob(Work& job) {
  try {
    job();
  } catch (...) {
    terminateOnUncaughtException(std::current_exception());
  }
}

int defaultParallelism() {
  // hardware_concurrency may report 0 when it is unknown, so the result is at least 2.
  return std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

const std::shared_ptr<ThreadPool>& ThreadPool::shared() {
  static const NoDestructor<std::shared_ptr<ThreadPool>> pool(
      create(defaultParallelism(), std::chrono::seconds(5)));
  return *pool;
}

std::shared_ptr<ThreadPool> ThreadPool::create(int parallelism, std::chrono::milliseconds idleTimeout,
                                               int maxThreads) {
  return std::make_shared<ThreadPool>(Token{}, parallelism, idleTimeout, maxThreads);
}

// parallelism_ is declared before maxThreads_, so the ceiling is clamped against the already
// clamped parallelism: create(0, t, 0) gives parallelism 1 and ceiling 1.
ThreadPool::ThreadPool(Token, int parallelism, std::chrono::milliseconds idleTimeout, int maxThreads)
    : parallelism_(std::max(1, parallelism)),
      idleTimeout_(idleTimeout),
      maxThreads_(std::max(parallelism_, maxThreads)) {}

ThreadPool* ThreadPool::currentWorkerPool() {
  return tWorkerPool;
}

int ThreadPool::threadCount() const {
  MutexLock lock(mutex_);
  return threads_;
}

void ThreadPool::submit(std::size_t priority, Work job) {
  std::string line;
  {
    MutexLock lock(mutex_);
    // Out-of-range priorities go to the least urgent queue: priority 9 lands in queue 3.
    jobs_[std::min(priority, kPriorityCount - 1)].push_back(std::move(job));
    ++pending_;
    line = growIfStarvedLocked();
    workAvailable_.signal();
  }
  if (!line.empty()) log(line);
}

void ThreadPool::enterBlocking() {
  std::string line;
  {
    MutexLock lock(mutex_);
    ++blocked_;
    line = growIfStarvedLocked();
  }
  if (!line.empty()) log(line);
}

void ThreadPool::leaveBlocking() {
  MutexLock lock(mutex_);
  --blocked_;
}

std::string ThreadPool::growIfStarvedLocked() {
  // Idle workers already on their way to the pending jobs need no help.
  if (pending_ <= static_cast<std::size_t>(idle_)) return {};
  // Only running workers count against the parallelism; blocked ones wait for work that may be pending.
  if (threads_ - idle_ - blocked_ >= parallelism_) return {};
  // Example: parallelism 4, 4 threads, 1 idle, 1 blocked, 3 pending. 3 exceeds 1 idle, and 4 − 1 −
  // 1 = 2 running is below 4, so a worker starts unless the ceiling is reached.
  if (threads_ >= maxThreads_) {
    if (ceilingLogged_) return {};
    // The flag limits the ceiling line to one per stay at the ceiling; workerLoop clears it when a
    // worker exits below the limit.
    ceilingLogged_ = true;
    return "Dispatch thread pool reached its limit of " + std::to_string(maxThreads_) +
           " threads; pending work waits until a worker is free";
  }
  try {
    // Each worker keeps the pool alive, so a pool that is not the shared one may be dropped by its owner.
    std::thread([self = shared_from_this()] { self->workerLoop(); }).detach();
    // Counted only once the thread has started; a failed start leaves threads_ unchanged, and the
    // job waits for an existing worker.
    ++threads_;
    return {};
  } catch (const std::system_error& e) {
    return std::string("Dispatch thread pool could not start a worker: ") + e.what();
  }
}

bool ThreadPool::takeJobLocked(Work& job) {
  for (auto& queue : jobs_) {
    if (queue.empty()) continue;
    job = std::move(queue.front());
    queue.pop_front();
    --pending_;
    return true;
  }
  return false;
}

void ThreadPool::workerLoop() {
  tWorkerPool = this;
  MutexLock lock(mutex_);
  for (;;) {
    Work job;
    if (takeJobLocked(job)) {
      mutex_.unlock();
      runJob(job);
      job = nullptr;  // captured state is released outside the lock
      mutex_.lock();
      continue;
    }
    ++idle_;
    const auto idleUntil = std::chrono::steady_clock::now() + idleTimeout_;
    // Spurious wakeups, and jobs already taken by other workers, loop back here; the wait ends
    // when a job is pending or waitUntil returns false.
    while (pending_ == 0 && workAvailable_.waitUntil(mutex_, idleUntil)) {
    }
    --idle_;
    // A job that arrives just as the wait ends is still taken, so the worker does not exit.
    if (pending_ > 0) continue;
    --threads_;
    if (threads_ < maxThreads_) ceilingLogged_ = false;
    tWorkerPool = nullptr;
    return;
  }
}

}  // namespace platform
