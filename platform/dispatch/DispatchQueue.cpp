/*
 * Runs work for the queues: async items go into items_ and scheduleLocked starts them in order,
 * handing each to the pool as a drain that keeps taking later items, while global queues bypass
 * items_ and state_ and submit straight to the pool. A sync caller first claims a slot in state_
 * without the lock; failing that, it queues a waiter and blocks until scheduleLocked grants the
 * slot. Main-queue items are only announced on mainReady_, and pumpMain on the main thread runs
 * them, including sync work from other threads. A thread-local frame stack tells current(),
 * specifics and the deadlock check which queues a thread is inside.
 */
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <array>
#include <climits>
#include <exception>

#include "platform/dispatch/BlockingScope.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Termination.h"
#include "platform/dispatch/ThreadInfo.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/NoDestructor.h"

namespace platform {
namespace {

// state_: one bit for work that runs alone (serial work, barriers), one for work waiting in items_ or
// a suspended queue (starts then go through the mutex), and a count of concurrent work above them.
constexpr std::uint32_t kAlone = 1;
constexpr std::uint32_t kQueued = 2;
// Readers count in steps of 4 above the two flag bits: two running readers with work queued give 4
// + 4 + 2 = 10, and any value below kReader means no readers.
constexpr std::uint32_t kReader = 4;

// A worker keeps draining one queue for at most this many items before it lets other queues in.
constexpr int kDrainBatch = 32;

// The queues the calling thread is running, innermost first; frames live on the stack.
struct Frame {
  DispatchQueue* queue;
  bool barrier;
  Frame* outer;
};
thread_local Frame* tTop = nullptr;

class FrameScope {
 public:
  FrameScope(DispatchQueue* queue, bool barrier) : frame_{queue, barrier, tTop} { tTop = &frame_; }
  ~FrameScope() { tTop = frame_.outer; }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  Frame frame_;
};

}  // namespace

// Lives on the sync caller's stack; started is set and turn signalled under mutex_, and the caller
// rechecks under mutex_, so it cannot return and destroy the waiter before the signal is made.
struct DispatchQueue::SyncWaiter {
  CondVar turn;
  bool started = false;  // the caller may run now; on the main queue: the main thread has run the work
  const WorkRef* work = nullptr;  // run by the main thread on the caller's behalf
  std::exception_ptr error;
};

DispatchQueue::DispatchQueue(Token, std::string label, Role role, Priority priority)
    : label_(std::move(label)), role_(role), priority_(priority), pool_(ThreadPool::shared()) {}

std::shared_ptr<DispatchQueue> DispatchQueue::create(std::string label, Kind kind) {
  const Role role = kind == Kind::Serial ? Role::Serial : Role::Concurrent;
  return std::make_shared<DispatchQueue>(Token{}, std::move(label), role, Priority::Default);
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  // Never destroyed: detached workers may still post to it while the program exits.
  static const NoDestructor<std::shared_ptr<DispatchQueue>> queue(
      std::make_shared<DispatchQueue>(Token{}, "main", Role::Main, Priority::High));
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(Priority priority) {
  static const NoDestructor<std::array<std::shared_ptr<DispatchQueue>, 4>> queues(
      std::array<std::shared_ptr<DispatchQueue>, 4>{
          std::make_shared<DispatchQueue>(Token{}, "global.high", Role::Global, Priority::High),
          std::make_shared<DispatchQueue>(Token{}, "global.default", Role::Global, Priority::Default),
          std::make_shared<DispatchQueue>(Token{}, "global.low", Role::Global, Priority::Low),
          std::make_shared<DispatchQueue>(Token{}, "global.background", Role::Global, Priority::Background),
      });
  // Indexed by the Priority value; the array follows the enum's order, High to Background.
  return (*queues)[static_cast<std::size_t>(priority)];
}

DispatchQueue* DispatchQueue::current() {
  return tTop ? tTop->queue : nullptr;
}

DispatchQueue::Kind DispatchQueue::kind() const {
  return role_ == Role::Concurrent || role_ == Role::Global ? Kind::Concurrent : Kind::Serial;
}

std::size_t DispatchQueue::poolPriority() const {
  return static_cast<std::size_t>(priority_);
}

void DispatchQueue::async(Work work) {
  enqueue(std::move(work), false);
}

void DispatchQueue::barrierAsync(Work work) {
  enqueue(std::move(work), true);
}

void DispatchQueue::after(std::chrono::nanoseconds delay, Work work) {
  if (delay <= std::chrono::nanoseconds::zero()) {
    async(std::move(work));
    return;
  }
  const std::shared_ptr<Clock> clock = Clock::current();
  // The closure holds the queue strongly, so it lives until the clock fires and the work is
  // queued.
  clock->schedule(clock->deadlineAfter(delay), [self = shared_from_this(), work = std::move(work)]() mutable {
    self->async(std::move(work));
  });
}

void DispatchQueue::enqueue(Work work, bool barrier) {
  // Global work skips items_ and state_: it goes to the pool with no suspend, barrier or sync
  // ordering, and a frame is pushed only so current() and specifics see the queue.
  if (role_ == Role::Global) {
    pool_->submit(poolPriority(), [self = shared_from_this(), work = std::move(work)]() mutable {
      FrameScope frame(self.get(), false);
      work();
    });
    return;
  }
  MutexLock lock(mutex_);
  items_.push_back(Item{std::move(work), nullptr, barrier});
  scheduleLocked();
}

bool DispatchQueue::canStart(bool alone) const {
  const std::uint32_t state = state_.load();
  return (state & kAlone) == 0 && (!alone || state < kReader);
}

bool DispatchQueue::tryStart(bool alone) {
  std::uint32_t state = state_.load();
  for (;;) {
    if ((state & kAlone) != 0 || (alone && state >= kReader)) return false;
    if (state_.compare_exchange_weak(state, alone ? state | kAlone : state + kReader)) return true;
  }
}

bool DispatchQueue::tryStartUncontended(bool alone) {
  // Unlike tryStart this refuses while kQueued is set, so a lock-free sync never overtakes queued
  // items or a suspended queue; an alone start needs state exactly 0, so it guesses 0 without
  // loading.
  std::uint32_t state = alone ? 0 : state_.load();
  for (;;) {
    if ((state & (kAlone | kQueued)) != 0 || (alone && state != 0)) return false;
    if (state_.compare_exchange_weak(state, alone ? kAlone : state + kReader)) return true;
  }
}

// Gives back the slot a start took; drain and finishTurn follow it with scheduleLocked so waiting
// items can take it.
void DispatchQueue::finishLocked(bool alone) {
  if (alone) {
    state_.fetch_and(~kAlone);
  } else {
    state_.fetch_sub(kReader);
  }
}

void DispatchQueue::scheduleLocked() {
  // Set before trying to start, so that whoever finishes meanwhile sees queued work and schedules it.
  if (!items_.empty() || suspendCount_ > 0) state_.fetch_or(kQueued);
  while (!items_.empty() && suspendCount_ == 0) {
    if (role_ == Role::Main) {
      mainReady_.signalAll();
      return;
    }
    // Stops at the first item that cannot start, so order holds: a reader behind a waiting barrier
    // waits too. kQueued stays set, so whoever finishes takes the lock and schedules again.
    if (!tryStart(runsAlone(items_.front().barrier))) return;
    Item item = std::move(items_.front());
    items_.pop_front();
    // A sync waiter is only handed the slot; its caller runs the work on its own thread.
    if (item.waiter) {
      item.waiter->started = true;
      item.waiter->turn.signal();
      continue;
    }
    pool_->submit(poolPriority(), [self = shared_from_this(), item = std::move(item)]() mutable {
      self->drain(std::move(item));
    });
  }
  // With kQueued clear, later syncs and finishing work go back to the lock-free paths.
  if (items_.empty() && suspendCount_ == 0) state_.fetch_and(~kQueued);
}

bool DispatchQueue::takeNextAsyncLocked(Item& item) {
  // A sync waiter at the front is left for scheduleLocked to wake; drain carries on only with
  // async work.
  if (items_.empty() || items_.front().waiter || suspendCount_ > 0) return false;
  if (!tryStart(runsAlone(items_.front().barrier))) return false;
  item = std::move(items_.front());
  items_.pop_front();
  return true;
}

void DispatchQueue::drain(Item item) {
  // After kDrainBatch items, say the 32nd, more is false and the worker returns, leaving
  // scheduleLocked to give the next item a fresh pool task so other queues get a turn.
  for (int done = 1;; ++done) {
    {
      FrameScope frame(this, item.barrier);
      item.work();
    }
    item.work = nullptr;  // the work's captures are released outside the lock
    MutexLock lock(mutex_);
    finishLocked(runsAlone(item.barrier));
    const bool more = done < kDrainBatch && takeNextAsyncLocked(item);
    // Runs even when more is true: on a concurrent queue it can start further readers beside this
    // one, and it clears kQueued once nothing is left.
    scheduleLocked();
    if (!more) return;
  }
}

void DispatchQueue::runSync(WorkRef work, bool barrier) {
  checkNotDeadlocking(barrier);
  if (role_ == Role::Main) {
    runSyncOnMainThread(work, barrier);
    return;
  }
  const bool alone = runsAlone(barrier);
  const bool queued = role_ != Role::Global;
  if (queued && !tryStartUncontended(alone)) waitForTurn(alone);
  // Its destructor gives the slot back even when the work throws, so the exception reaches the
  // caller without leaving the queue held.
  struct TurnRelease {
    DispatchQueue& queue;
    bool queued;
    bool alone;
    ~TurnRelease() {
      if (queued) queue.finishTurn(alone);
    }
  } release{*this, queued, alone};
  FrameScope frame(this, barrier);
  work();
}

void DispatchQueue::waitForTurn(bool alone) {
  MutexLock lock(mutex_);
  SyncWaiter waiter;
  items_.push_back(Item{{}, &waiter, alone});
  scheduleLocked();
  // scheduleLocked may grant the slot at once when nothing ahead holds it back, and then there is
  // no wait.
  if (waiter.started) return;
  BlockingScope blocking(mutex_);
  while (!waiter.started) waiter.turn.wait(mutex_);
}

void DispatchQueue::finishTurn(bool alone) {
  if (alone) {
    // Exactly kAlone means nothing is queued, so the slot is dropped with no lock; while alone is
    // held, the only other value also has kQueued set.
    std::uint32_t expected = kAlone;
    if (state_.compare_exchange_strong(expected, 0)) return;
  } else if ((state_.fetch_sub(kReader) & kQueued) == 0) {
    return;
  }
  MutexLock lock(mutex_);
  if (alone) finishLocked(true);
  scheduleLocked();
}

void DispatchQueue::runSyncOnMainThread(WorkRef work, bool barrier) {
  SyncWaiter waiter;
  waiter.work = &work;
  {
    MutexLock lock(mutex_);
    items_.push_back(Item{{}, &waiter, barrier});
    scheduleLocked();
    BlockingScope blocking(mutex_);
    while (!waiter.started) waiter.turn.wait(mutex_);
  }
  // The main thread caught the work's exception into the waiter; it is rethrown here, on the
  // caller's thread.
  if (waiter.error) std::rethrow_exception(waiter.error);
}

void DispatchQueue::checkNotDeadlocking(bool barrier) const {
  if (role_ == Role::Main && isMainThread()) {
    terminateWithMessage("*** DispatchQueue::sync onto the main queue from the main thread would deadlock");
  }
  if (role_ == Role::Global) return;
  // Walks every queue this thread is inside. The check lets a reader sync nest inside a reader of
  // the same concurrent queue, and stops any nesting on a serial or main queue or involving a
  // barrier, where the inner work would wait for the outer.
  for (const Frame* frame = tTop; frame; frame = frame->outer) {
    if (frame->queue != this) continue;
    if (role_ != Role::Concurrent || barrier || frame->barrier) {
      terminateWithMessage("*** DispatchQueue::sync onto the queue '" + label_ +
                           "' that the calling thread is already running would deadlock");
    }
  }
}

bool DispatchQueue::mainWorkReadyLocked() const {
  return !items_.empty() && suspendCount_ == 0 && canStart(true);
}

bool DispatchQueue::pumpMain(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(mutex_);
  while (!mainWorkReadyLocked()) {
    // A false from waitUntil is taken as the deadline, but readiness is checked once more so work
    // that came with it is not missed.
    if (!mainReady_.waitUntil(mutex_, deadline) && !mainWorkReadyLocked()) return false;
  }
  // Only the main thread starts main-queue work, so work that can start now still can once popped.
  // Work queued by the work run here waits for the next pump, so a pump always ends.
  for (std::size_t budget = items_.size(); budget > 0 && mainWorkReadyLocked(); --budget) {
    Item item = std::move(items_.front());
    items_.pop_front();
    tryStart(true);
    mutex_.unlock();
    runMainItem(item);
    item.work = nullptr;  // its captures are released outside the lock
    mutex_.lock();
    finishLocked(true);
    // For sync work, started means the work has already run; the caller wakes only after this
    // thread drops the lock.
    if (item.waiter) {
      item.waiter->started = true;
      item.waiter->turn.signal();
    }
  }
  return true;
}

void DispatchQueue::runMainItem(Item& item) {
  FrameScope frame(this, item.barrier);
  if (item.waiter) {
    try {
      (*item.waiter->work)();
    } catch (...) {
      item.waiter->error = std::current_exception();
    }
    return;
  }
  try {
    item.work();
  } catch (...) {
    terminateOnUncaughtException(std::current_exception());
  }
}

void DispatchQueue::suspend() {
  if (role_ == Role::Global) return;
  MutexLock lock(mutex_);
  ++suspendCount_;
  // kQueued sends syncs down the locked path, where scheduleLocked holds them with everything else
  // until the last resume.
  state_.fetch_or(kQueued);
}

void DispatchQueue::resume() {
  if (role_ == Role::Global) return;
  MutexLock lock(mutex_);
  if (suspendCount_ == 0) {
    terminateWithMessage("*** DispatchQueue::resume on the queue '" + label_ + "' that is not suspended");
  }
  if (--suspendCount_ == 0) scheduleLocked();
}

void DispatchQueue::setSpecific(const void* key, std::shared_ptr<void> value) {
  std::shared_ptr<void> replaced;  // its destructor is the caller's code: it runs after the lock is released
  MutexLock lock(specificsMutex_);
  const auto found = std::find_if(specifics_.begin(), specifics_.end(),
                                  [key](const auto& entry) { return entry.first == key; });
  if (found != specifics_.end()) {
    replaced = std::move(found->second);
    specifics_.erase(found);
  }
  // The old entry is erased before the new one is appended, so each key appears at most once and a
  // null value only removes.
  if (value) specifics_.emplace_back(key, std::move(value));
}

std::shared_ptr<void> DispatchQueue::getSpecific(const void* key) const {
  MutexLock lock(specificsMutex_);
  for (const auto& [entryKey, value] : specifics_) {
    if (entryKey == key) return value;
  }
  return nullptr;
}

std::shared_ptr<void> DispatchQueue::getCurrentSpecific(const void* key) {
  // Only the innermost queue is asked, so inside a sync onto another queue the values are that
  // queue's, not the outer one's.
  return tTop ? tTop->queue->getSpecific(key) : nullptr;
}

}  // namespace platform
