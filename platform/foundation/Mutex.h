#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/foundation/ThreadAnnotations.h"

namespace platform {

namespace mutex_detail {
#ifndef NDEBUG
inline thread_local int tHeld = 0;
#endif
inline void noteAcquired() {
#ifndef NDEBUG
  ++tHeld;
#endif
}
inline void noteReleased() {
#ifndef NDEBUG
  --tHeld;
#endif
}
}  // namespace mutex_detail

// How many platform mutexes (plain and recursive) the calling thread holds. Counted in debug builds only,
// for BlockingScope's check that no thread waits while holding one; always 0 when NDEBUG is defined.
inline int heldMutexCount() {
#ifndef NDEBUG
  return mutex_detail::tHeld;
#else
  return 0;
#endif
}

// A mutex that clang's thread-safety analysis knows about. Members it guards are marked GUARDED_BY.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    mutex_detail::noteAcquired();
  }
  void unlock() RELEASE() {
    mutex_detail::noteReleased();
    mutex_.unlock();
  }
  [[nodiscard]] bool try_lock() TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    mutex_detail::noteAcquired();
    return true;
  }
  // Tells the analysis the lock is held where it cannot see the acquisition (a callback run under it).
  void assertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// A re-entrant mutex, for owners whose locked sections call back into themselves.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    mutex_detail::noteAcquired();
  }
  void unlock() RELEASE() {
    mutex_detail::noteReleased();
    mutex_.unlock();
  }
  [[nodiscard]] bool try_lock() TRY_ACQUIRE(true) {
    if (!mutex_.try_lock()) return false;
    mutex_detail::noteAcquired();
    return true;
  }

 private:
  std::recursive_mutex mutex_;
};

// Holds a lock for the length of a scope.
template <class M>
class SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(M& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~ScopedLock() RELEASE() { mutex_.unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  M& mutex_;
};

using MutexLock = ScopedLock<Mutex>;
using RecursiveMutexLock = ScopedLock<RecursiveMutex>;

// A condition variable over Mutex. The waiter passes the mutex it holds, so the analysis checks it.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False when the deadline passed without a signal.
  template <class Clock, class Duration>
  bool waitUntil(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool signalled = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return signalled;
  }
  // A real-time deadline `timeout` from now for waitUntil, saturating: "forever" is the largest timeout.
  static std::chrono::steady_clock::time_point deadlineAfter(std::chrono::nanoseconds timeout) {
    const auto now = std::chrono::steady_clock::now();
    if (timeout >= std::chrono::steady_clock::time_point::max() - now) {
      return std::chrono::steady_clock::time_point::max();
    }
    return now + timeout;
  }
  void signal() { cv_.notify_one(); }
  void signalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace platform
