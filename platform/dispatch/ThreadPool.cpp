#include "platform/dispatch/ThreadPool.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

#include "platform/dispatch/Termination.h"
#include "platform/foundation/Log.h"

namespace platform {
namespace {

thread_local ThreadPool* tWorkerPool = nullptr;

void runJob(const std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    terminateOnUncaughtException(std::current_exception());
  }
}

int defaultParallelism() {
  return std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace

const std::shared_ptr<ThreadPool>& ThreadPool::shared() {
  // Workers hold their own reference, so the pool outlives this one when threads still run at exit.
  static const std::shared_ptr<ThreadPool> pool =
      std::make_shared<ThreadPool>(defaultParallelism(), std::chrono::seconds(5));
  return pool;
}

ThreadPool::ThreadPool(int parallelism, std::chrono::milliseconds idleTimeout)
    : parallelism_(parallelism), idleTimeout_(idleTimeout) {}

ThreadPool* ThreadPool::currentWorkerPool() {
  return tWorkerPool;
}

int ThreadPool::threadCount() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

void ThreadPool::submit(std::size_t priority, std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_[std::min(priority, kPriorityCount - 1)].push_back(std::move(job));
  ++pending_;
  growIfStarvedLocked();
  workAvailable_.notify_one();
}

void ThreadPool::enterBlocking() {
  std::lock_guard lock(mutex_);
  ++blocked_;
  growIfStarvedLocked();
}

void ThreadPool::leaveBlocking() {
  std::lock_guard lock(mutex_);
  --blocked_;
}

void ThreadPool::growIfStarvedLocked() {
  // Idle workers already on their way to the pending jobs need no help.
  if (pending_ <= static_cast<std::size_t>(idle_)) return;
  if (threads_ - idle_ - blocked_ >= parallelism_) return;
  if (threads_ < kMaxThreads) {
    spawnLocked();
    return;
  }
  if (capLogged_) return;
  capLogged_ = true;
  log("Dispatch thread pool reached its limit of " + std::to_string(kMaxThreads) +
      " threads; pending work waits until a worker is free");
}

void ThreadPool::spawnLocked() {
  try {
    std::thread([self = shared_from_this()] { self->workerLoop(); }).detach();
    ++threads_;
  } catch (const std::system_error& e) {
    log(std::string("Dispatch thread pool could not start a worker: ") + e.what());
  }
}

bool ThreadPool::takeJobLocked(std::function<void()>& job) {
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
  std::unique_lock lock(mutex_);
  for (;;) {
    std::function<void()> job;
    if (takeJobLocked(job)) {
      lock.unlock();
      runJob(job);
      job = nullptr;  // captured state is released outside the lock
      lock.lock();
      continue;
    }
    ++idle_;
    const bool woken = workAvailable_.wait_for(lock, idleTimeout_, [this] { return pending_ > 0; });
    --idle_;
    if (woken) continue;
    --threads_;
    if (threads_ < kMaxThreads) capLogged_ = false;
    tWorkerPool = nullptr;
    return;
  }
}

}  // namespace platform
