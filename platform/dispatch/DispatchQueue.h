#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A queue of work, serial or concurrent, run on the shared thread pool (the main queue alone is run by
// the main thread's run loop). Queues own no threads, so they are cheap to make.
// For once-only work use a function-local static or std::call_once.
namespace platform {

class ThreadPool;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
  struct Token {};
  enum class Role { Serial, Concurrent, Global, Main };

 public:
  enum class Kind { Serial, Concurrent };
  enum class Priority { High, Default, Low, Background };

  static std::shared_ptr<DispatchQueue> create(std::string label, Kind kind = Kind::Serial);
  static std::shared_ptr<DispatchQueue> main();
  static std::shared_ptr<DispatchQueue> global(Priority priority = Priority::Default);
  // The queue whose work the calling thread is running (innermost, sync included), or nullptr.
  static DispatchQueue* current();

  const std::string& label() const { return label_; }
  Kind kind() const;

  void async(std::function<void()> work);
  // Waits for its turn and runs the work on the calling thread (the main queue's on the main thread);
  // its exception reaches the caller. Syncing onto a serial queue the thread is already running, or onto
  // the main queue from the main thread, stops the program: it would never return.
  void sync(const std::function<void()>& work);
  // On a concurrent queue the work runs alone; on a serial or global queue these are async and sync.
  void barrierAsync(std::function<void()> work);
  void barrierSync(const std::function<void()>& work);
  void after(std::chrono::nanoseconds delay, std::function<void()> work);

  // Work already running goes on; queued work waits until every suspend is matched by a resume.
  // Global queues cannot be suspended; both do nothing there.
  void suspend();
  void resume();

  // An empty value removes the key.
  void setSpecific(const void* key, std::shared_ptr<void> value);
  std::shared_ptr<void> getSpecific(const void* key) const;
  // The value on the queue running the calling code, or nullptr outside any queue.
  static std::shared_ptr<void> getCurrentSpecific(const void* key);

  DispatchQueue(Token, std::string label, Role role, Priority priority);
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

 private:
  friend class MainRunLoop;
  struct SyncWaiter;
  struct Item {
    std::function<void()> work;    // async work
    SyncWaiter* waiter = nullptr;  // a caller of sync waiting for its turn
    bool barrier = false;
  };

  void enqueue(std::function<void()> work, bool barrier);
  void runSync(const std::function<void()>& work, bool barrier);
  void runSyncOnMainThread(const std::function<void()>& work, bool barrier);
  void waitForTurn(bool alone);
  void finishTurn(bool alone);
  void checkNotDeadlocking(bool barrier) const;
  void drain(Item item);

  bool runsAlone(bool barrier) const { return barrier || role_ != Role::Concurrent; }
  bool canStart(bool alone) const;
  bool tryStart(bool alone);
  bool tryStartUncontended(bool alone);
  void finishLocked(bool alone);
  void scheduleLocked();
  bool takeNextAsyncLocked(Item& item);
  std::size_t poolPriority() const;

  // Run by the main thread only.
  bool pumpMain(std::chrono::steady_clock::time_point deadline);
  void runMainItem(Item& item);

  const std::string label_;
  const Role role_;
  const Priority priority_;
  const std::shared_ptr<ThreadPool> pool_;

  mutable std::mutex mutex_;
  std::condition_variable mainReady_;
  std::deque<Item> items_;
  int suspendCount_ = 0;
  // Who runs on the queue, kept outside the mutex so that an uncontended sync takes no lock.
  std::atomic<std::uint32_t> state_{0};

  mutable std::mutex specificsMutex_;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> specifics_;
};

}  // namespace platform
