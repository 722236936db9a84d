#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>

#include "platform/dispatch/Work.h"
#include "platform/foundation/Mutex.h"

// The worker threads behind every queue except the main one. It keeps about one running worker per core;
// workers that wait inside a BlockingScope do not count, so while they wait and work is pending it starts
// more, up to a hard ceiling that only runaway growth reaches (logged once when reached).
namespace platform {

class ThreadPool : public std::enable_shared_from_this<ThreadPool> {
  struct Token {};

 public:
  static constexpr std::size_t kPriorityCount = 4;  // 0 is the most urgent
  // The shared pool's ceiling: far above any real need, so that work waiting for work never starves.
  static constexpr int kMaxThreads = 2048;

  // The pool behind the global queues; it lives for the whole process.
  static const std::shared_ptr<ThreadPool>& shared();
  static std::shared_ptr<ThreadPool> create(int parallelism, std::chrono::milliseconds idleTimeout,
                                            int maxThreads = kMaxThreads);

  void submit(std::size_t priority, Work job) EXCLUDES(mutex_);

  // Called by BlockingScope on the pool's own workers.
  void enterBlocking() EXCLUDES(mutex_);
  void leaveBlocking() EXCLUDES(mutex_);

  // The pool the calling thread works for, or nullptr.
  static ThreadPool* currentWorkerPool();

  int threadCount() const EXCLUDES(mutex_);

  ThreadPool(Token, int parallelism, std::chrono::milliseconds idleTimeout, int maxThreads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

 private:
  void workerLoop() EXCLUDES(mutex_);
  bool takeJobLocked(Work& job) REQUIRES(mutex_);
  // Starts a worker when pending work would otherwise wait for a running one; returns a line to log once
  // the lock is released (empty for none), as the log's sink is code from outside.
  [[nodiscard]] std::string growIfStarvedLocked() REQUIRES(mutex_);

  // Constant after construction.
  const int parallelism_;
  const std::chrono::milliseconds idleTimeout_;
  const int maxThreads_;

  // Guarded by mutex_.
  mutable Mutex mutex_;
  CondVar workAvailable_;
  std::array<std::deque<Work>, kPriorityCount> jobs_ GUARDED_BY(mutex_);
  std::size_t pending_ GUARDED_BY(mutex_) = 0;
  int threads_ GUARDED_BY(mutex_) = 0;
  int idle_ GUARDED_BY(mutex_) = 0;
  int blocked_ GUARDED_BY(mutex_) = 0;
  bool ceilingLogged_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform
