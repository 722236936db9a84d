#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Counts work in flight so a caller can wait for all of it or be told on a queue when it is done.
namespace platform {

class DispatchQueue;

class DispatchGroup {
 public:
  DispatchGroup() = default;
  DispatchGroup(const DispatchGroup&) = delete;
  DispatchGroup& operator=(const DispatchGroup&) = delete;

  void enter();
  // A leave without its enter stops the program, as the count would no longer mean anything.
  void leave();
  // Runs the work on the queue once the group is empty: at once when it already is.
  void notify(std::shared_ptr<DispatchQueue> queue, std::function<void()> work);
  void wait();
  // False when the timeout passed first.
  bool wait(std::chrono::nanoseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable empty_;
  long count_ = 0;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, std::function<void()>>> notifications_;
};

}  // namespace platform
