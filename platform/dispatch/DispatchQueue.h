#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Work.h"
#include "platform/foundation/Mutex.h"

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
  // The main and global queues live for the whole process.
  static std::shared_ptr<DispatchQueue> main();
  static std::shared_ptr<DispatchQueue> global(Priority priority = Priority::Default);
  // The queue whose work the calling thread is running (innermost, sync included), or nullptr.
  static DispatchQueue* current();

  const std::string& label() const { return label_; }
  Kind kind() const;

  // Work may be move-only; it is destroyed on the thread that ran it, outside any lock.
  void async(Work work);
  // Waits for its turn and runs the work on the calling thread (the main queue's on the main thread);
  // its exception reaches the caller. Takes any callable by reference, so nothing is copied. Syncing
  // onto a serial queue the thread is already running, or onto the main queue from the main thread,
  // stops the program: it would never return.
  template <class F>
  void sync(F&& work) {
    runSync(WorkRef::to(work), false);
  }
  // On a concurrent queue the work runs alone; on a serial or global queue these are async and sync.
  void barrierAsync(Work work);
  template <class F>
  void barrierSync(F&& work) {
    runSync(WorkRef::to(work), true);
  }
  // Runs the work on this queue once the installed Clock has moved on by the delay.
  void after(std::chrono::nanoseconds delay, Work work);

  // Work already running goes on; queued work waits until every suspend is matched by a resume.
  // Global queues cannot be suspended; both do nothing there.
  void suspend() EXCLUDES(mutex_);
  void resume() EXCLUDES(mutex_);

  // An empty value removes the key.
  void setSpecific(const void* key, std::shared_ptr<void> value) EXCLUDES(specificsMutex_);
  std::shared_ptr<void> getSpecific(const void* key) const EXCLUDES(specificsMutex_);
  // The value on the queue running the calling code, or nullptr outside any queue.
  static std::shared_ptr<void> getCurrentSpecific(const void* key);

  DispatchQueue(Token, std::string label, Role role, Priority priority);
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

 private:
  friend class MainRunLoop;
  struct SyncWaiter;
  // A borrowed callable: sync runs it before returning, so it need not be copied or owned.
  struct WorkRef {
    void (*call)(void*);
    void* callable;
    template <class F>
    static WorkRef to(F& work) {
      return {[](void* callable) { (*static_cast<F*>(callable))(); },
              const_cast<void*>(static_cast<const void*>(&work))};
    }
    void operator()() const { call(callable); }
  };
  struct Item {
    Work work;                     // async work
    SyncWaiter* waiter = nullptr;  // a caller of sync waiting for its turn
    bool barrier = false;
  };

  void enqueue(Work work, bool barrier) EXCLUDES(mutex_);
  void runSync(WorkRef work, bool barrier) EXCLUDES(mutex_);
  void runSyncOnMainThread(WorkRef work, bool barrier) EXCLUDES(mutex_);
  void waitForTurn(bool alone) EXCLUDES(mutex_);
  void finishTurn(bool alone) EXCLUDES(mutex_);
  void checkNotDeadlocking(bool barrier) const;
  void drain(Item item) EXCLUDES(mutex_);

  bool runsAlone(bool barrier) const { return barrier || role_ != Role::Concurrent; }
  bool canStart(bool alone) const;
  bool tryStart(bool alone);
  bool tryStartUncontended(bool alone);
  void finishLocked(bool alone) REQUIRES(mutex_);
  void scheduleLocked() REQUIRES(mutex_);
  bool takeNextAsyncLocked(Item& item) REQUIRES(mutex_);
  bool mainWorkReadyLocked() const REQUIRES(mutex_);
  std::size_t poolPriority() const;

  // Run by the main thread only.
  bool pumpMain(std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_);
  void runMainItem(Item& item);

  // Constant after construction.
  const std::string label_;
  const Role role_;
  const Priority priority_;
  const std::shared_ptr<ThreadPool> pool_;

  // Guarded by mutex_.
  mutable Mutex mutex_;
  CondVar mainReady_;
  std::deque<Item> items_ GUARDED_BY(mutex_);
  int suspendCount_ GUARDED_BY(mutex_) = 0;

  // Who runs on the queue, kept outside the mutex so that an uncontended sync takes no lock.
  std::atomic<std::uint32_t> state_{0};

  // Guarded by specificsMutex_.
  mutable Mutex specificsMutex_;
  std::vector<std::pair<const void*, std::shared_ptr<void>>> specifics_ GUARDED_BY(specificsMutex_);
};

}  // namespace platform
