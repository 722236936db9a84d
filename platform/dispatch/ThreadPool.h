#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// The worker threads behind every queue except the main one. It keeps about one runnable worker per
// core and starts more while workers wait inside a BlockingScope, up to a fixed cap.
namespace platform {

class ThreadPool : public std::enable_shared_from_this<ThreadPool> {
 public:
  static constexpr std::size_t kPriorityCount = 4;  // 0 is the most urgent
  static constexpr int kMaxThreads = 64;

  static const std::shared_ptr<ThreadPool>& shared();

  explicit ThreadPool(int parallelism, std::chrono::milliseconds idleTimeout);

  void submit(std::size_t priority, std::function<void()> job);

  // Called by BlockingScope on the pool's own workers.
  void enterBlocking();
  void leaveBlocking();

  // The pool the calling thread works for, or nullptr.
  static ThreadPool* currentWorkerPool();

  int threadCount() const;

 private:
  void workerLoop();
  bool takeJobLocked(std::function<void()>& job);
  void growIfStarvedLocked();
  void spawnLocked();

  const int parallelism_;
  const std::chrono::milliseconds idleTimeout_;
  mutable std::mutex mutex_;
  std::condition_variable workAvailable_;
  std::array<std::deque<std::function<void()>>, kPriorityCount> jobs_;
  std::size_t pending_ = 0;
  int threads_ = 0;
  int idle_ = 0;
  int blocked_ = 0;
  bool capLogged_ = false;
};

}  // namespace platform
