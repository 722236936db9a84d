#include "client/runtime/TLTask.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "client/runtime/KMLogger.h"
#include "client/runtime/TLTaskCompletionSource.h"
#include "platform/dispatch/BlockingScope.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadInfo.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

// A named function so that a debugger can break where the main thread starts to block.
[[gnu::noinline]] void warnBlockingOperationOnMainThread() {
  platform::log(
      "Warning: A long-running operation is being executed on the main thread. \n"
      " Break on warnBlockingOperationOnMainThread() to debug.");
}

namespace {

void warnOperationOnMainThread() {
  warnBlockingOperationOnMainThread();
}

const char* yesOrNo(bool flag) {
  return flag ? "YES" : "NO";
}

// Gathers the outcomes of the tasks joined by taskForCompletionOfAllTasks. The joined tasks hold it through
// their continuations; it holds neither them nor anything that leads back to them.
class AllTasksState {
 public:
  AllTasksState(std::size_t count, bool withResults)
      : withResults_(withResults), remaining_(static_cast<std::int32_t>(count)) {
    if (withResults_) results_.resize(count);
  }

  const std::shared_ptr<TLTask<platform::Value>>& task() const { return source_.task(); }

  // Runs on the thread that completed the task, after its lock was released: a finished task is read
  // here and nowhere else, so no task's lock is ever taken while another's is held.
  void record(std::size_t index, const TLTaskBase& finished) {
    if (auto exception = finished.exception()) {
      platform::MutexLock lock(mutex_);
      exceptions_.push_back(std::move(exception));
    } else if (auto error = finished.error()) {
      platform::MutexLock lock(mutex_);
      errors_.push_back(std::move(error));
    } else if (finished.isCancelled()) {
      cancelled_.fetch_add(1);
    } else if (withResults_) {
      platform::Value result = finished.resultValue();
      // Each index is written by its own task only; the count's last decrement orders it before finish.
      results_[index] = result.isNil() ? platform::Value::null() : std::move(result);
    }
    if (remaining_.fetch_sub(1) == 1) finish();
  }

 private:
  // Runs once every task has recorded, so the lists are no longer shared; the lock is only for the analysis.
  void finish() {
    std::vector<TLTaskBase::ErrorPtr> errors;
    std::vector<TLTaskBase::ExceptionPtr> exceptions;
    {
      platform::MutexLock lock(mutex_);
      errors = std::move(errors_);
      exceptions = std::move(exceptions_);
    }
    if (exceptions.size() == 1) {
      source_.trySetException(exceptions.front());
    } else if (exceptions.size() > 1) {
      source_.trySetException(platform::Exception(TLTaskMultipleExceptionsException,
                                                  "There were multiple exceptions.",
                                                  userInfo("exceptions", exceptions)));
    } else if (errors.size() == 1) {
      source_.trySetError(errors.front());
    } else if (errors.size() > 1) {
      source_.trySetError(
          platform::Error(TLTaskErrorDomain, kTLMultipleErrorsError, userInfo("errors", errors)));
    } else if (cancelled_.load() > 0) {
      source_.trySetCancelled();
    } else if (withResults_) {
      source_.trySetResult(platform::Value(platform::Array(std::move(results_))));
    } else {
      source_.trySetResult({});
    }
  }

  template <class Pointer>
  static platform::Dictionary userInfo(const char* key, const std::vector<Pointer>& objects) {
    platform::Array::Storage items;
    items.reserve(objects.size());
    for (const auto& object : objects) items.emplace_back(object);
    platform::Dictionary info;
    info.set(key, platform::Array(std::move(items)));
    return info;
  }

  // Constant after construction.
  const bool withResults_;
  TLTaskCompletionSource<platform::Value> source_;

  std::atomic<std::int32_t> remaining_;
  std::atomic<std::int32_t> cancelled_ = 0;
  // Written at its own index by each task before the count drops; read by finish alone.
  platform::Array::Storage results_;

  // Guarded by mutex_.
  platform::Mutex mutex_;
  std::vector<TLTaskBase::ErrorPtr> errors_ GUARDED_BY(mutex_);
  std::vector<TLTaskBase::ExceptionPtr> exceptions_ GUARDED_BY(mutex_);
};

std::shared_ptr<TLTask<platform::Value>> joinTasks(const TLTaskBase::TaskList& tasks, bool withResults) {
  if (tasks.empty()) {
    return TLTask<platform::Value>::taskWithResult(withResults ? platform::Value(platform::Array{})
                                                               : platform::Value());
  }
  auto state = std::make_shared<AllTasksState>(tasks.size(), withResults);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    tasks[i]->runOnCompletion(
        TLExecutor::defaultExecutor(),
        [state, i](const std::shared_ptr<TLTaskBase>& finished) { state->record(i, *finished); });
  }
  return state->task();
}

}  // namespace

namespace tl_detail {

void logCaughtException(const platform::Exception& exception) {
  const auto& symbols = exception.callStackSymbols();
  // The frames print as an array does, one per line in parentheses.
  const std::string stack =
      symbols.empty()
          ? std::string()
          : platform::format(":\n%@.",
                             platform::Array(platform::Array::Storage(symbols.begin(), symbols.end())));
  KMLogger::sharedLogger()->logMessageWithLevel(KMLoggingLevelError, KMLoggingTagCommon,
                                                "Caught \"%@\" with reason \"%@\"%@", exception.name(),
                                                exception.reason(), stack);
}

void runAfterDelay(int millis, TLExecutor::Work work) {
  platform::DispatchQueue::global()->after(std::chrono::milliseconds(millis), std::move(work));
}

}  // namespace tl_detail

std::shared_ptr<TLTask<platform::Value>> TLTaskBase::taskForCompletionOfAllTasks(const TaskList& tasks) {
  return joinTasks(tasks, false);
}

std::shared_ptr<TLTask<platform::Value>> TLTaskBase::taskForCompletionOfAllTasksWithResults(
    const TaskList& tasks) {
  return joinTasks(tasks, true);
}

TLTaskBase::ErrorPtr TLTaskBase::error() const {
  platform::MutexLock lock(mutex_);
  return error_;
}

TLTaskBase::ExceptionPtr TLTaskBase::exception() const {
  platform::MutexLock lock(mutex_);
  return exception_;
}

bool TLTaskBase::isCancelled() const {
  platform::MutexLock lock(mutex_);
  return cancelled_;
}

bool TLTaskBase::isFaulted() const {
  platform::MutexLock lock(mutex_);
  return faulted_;
}

bool TLTaskBase::isCompleted() const {
  platform::MutexLock lock(mutex_);
  return completed_.load(std::memory_order_relaxed);
}

bool TLTaskBase::beginCompletion() {
  mutex_.lock();
  if (!completed_.load(std::memory_order_relaxed)) return true;
  mutex_.unlock();
  return false;
}

void TLTaskBase::endCompletion() {
  // A waiter may let the task go as soon as it sees the flag, before this call is done with it.
  const std::shared_ptr<TLTaskBase> self = shared_from_this();
  completed_.store(true, std::memory_order_release);
  std::vector<PendingContinuation> pending = std::move(pending_);
  pending_.clear();
  mutex_.unlock();
  // Woken after the release, so a waiter does not wake into a held mutex.
  completed_.notify_all();
  if (!pending.empty()) startAll(std::move(pending), self);
}

void TLTaskBase::startAll(std::vector<PendingContinuation> pending,
                          const std::shared_ptr<TLTaskBase>& antecedent) {
  // An executor that throws must not cost the continuations after it their start.
  std::exception_ptr firstFailure;
  for (auto& [executor, continuation] : pending) {
    try {
      executor->execute(bind(std::move(continuation), antecedent));
    } catch (...) {
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
}

bool TLTaskBase::addPending(const std::shared_ptr<TLExecutor>& executor,
                            std::unique_ptr<Continuation>& continuation) {
  platform::MutexLock lock(mutex_);
  if (completed_.load(std::memory_order_relaxed)) return false;
  pending_.push_back({executor, std::move(continuation)});
  return true;
}

bool TLTaskBase::trySetError(ErrorPtr error) {
  if (!beginCompletion()) return false;
  faulted_ = true;
  error_ = std::move(error);
  endCompletion();
  return true;
}

bool TLTaskBase::trySetException(ExceptionPtr exception) {
  if (!beginCompletion()) return false;
  faulted_ = true;
  exception_ = std::move(exception);
  endCompletion();
  return true;
}

bool TLTaskBase::trySetCancelled() {
  if (!beginCompletion()) return false;
  cancelled_ = true;
  endCompletion();
  return true;
}

bool TLTaskBase::trySetFailureOf(const TLTaskBase& other, const TokenPtr& token) {
  if ((token && token->isCancellationRequested()) || other.isCancelled()) {
    trySetCancelled();
    return true;
  }
  if (auto exception = other.exception()) {
    trySetException(std::move(exception));
    return true;
  }
  if (auto error = other.error()) {
    trySetError(std::move(error));
    return true;
  }
  return false;
}

void TLTaskBase::waitUntilFinished() const {
  if (platform::isMainThread()) warnOperationOnMainThread();
  waitForCompletion();
}

void TLTaskBase::waitForCompletion() const {
  if (completed_.load(std::memory_order_acquire)) return;
  platform::BlockingScope blocking;
  // Returns only once the flag has changed, so a spurious wake-up does not end the wait.
  completed_.wait(false, std::memory_order_acquire);
}

std::string TLTaskBase::description() const {
  bool completed = false;
  bool cancelled = false;
  bool faulted = false;
  {
    platform::MutexLock lock(mutex_);
    completed = completed_.load(std::memory_order_relaxed);
    cancelled = cancelled_;
    faulted = faulted_;
  }
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  // A completed task never changes, so reading its result after the release sees the same task.
  const std::string result = completed ? platform::format(" result = %@", resultValue()) : std::string();
  return platform::format("<%@: %@; completed = %@; cancelled = %@; faulted = %@;%@>", "TLTask", address,
                          yesOrNo(completed), yesOrNo(cancelled), yesOrNo(faulted), result);
}
