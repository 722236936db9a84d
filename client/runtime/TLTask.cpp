#include "client/runtime/TLTask.h"

#include <chrono>
#include <cstdio>

#include "client/runtime/KMLogger.h"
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

// Gathers the outcomes of the tasks joined by taskForCompletionOfAllTasks.
struct AllTasksState {
  explicit AllTasksState(std::int32_t count) : remaining(count) {}

  std::atomic<std::int32_t> remaining;
  std::atomic<std::int32_t> cancelled = 0;
  std::mutex lock;
  std::vector<TLTaskBase::ErrorPtr> errors;
  std::vector<TLTaskBase::ExceptionPtr> exceptions;
  std::shared_ptr<TLTask<platform::Value>> task = std::make_shared<TLTask<platform::Value>>();

  void record(const TLTaskBase& finished) {
    if (auto exception = finished.exception()) {
      std::lock_guard guard(lock);
      exceptions.push_back(std::move(exception));
    } else if (auto error = finished.error()) {
      std::lock_guard guard(lock);
      errors.push_back(std::move(error));
    } else if (finished.isCancelled()) {
      cancelled.fetch_add(1);
    }
    if (remaining.fetch_sub(1) == 1) finish();
  }

  // Runs once every task has recorded, so the lists are no longer shared: the count's last decrement
  // orders every append before it. No lock is held, since the joined task's continuations run in here.
  void finish() {
    if (exceptions.size() == 1) {
      task->trySetException(exceptions.front());
    } else if (exceptions.size() > 1) {
      task->trySetException(platform::Exception(TLTaskMultipleExceptionsException,
                                                "There were multiple exceptions.",
                                                userInfo("exceptions", exceptions)));
    } else if (errors.size() == 1) {
      task->trySetError(errors.front());
    } else if (errors.size() > 1) {
      task->trySetError(
          platform::Error(TLTaskErrorDomain, kTLMultipleErrorsError, userInfo("errors", errors)));
    } else if (cancelled.load() > 0) {
      task->trySetCancelled();
    } else {
      task->trySetResult({});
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
};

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

void runAfterDelay(int millis, std::function<void()> work) {
  platform::DispatchQueue::global()->after(std::chrono::milliseconds(millis), std::move(work));
}

}  // namespace tl_detail

std::shared_ptr<TLTask<platform::Value>> TLTaskBase::taskForCompletionOfAllTasks(const TaskList& tasks) {
  if (tasks.empty()) return TLTask<platform::Value>::taskWithResult({});
  auto state = std::make_shared<AllTasksState>(static_cast<std::int32_t>(tasks.size()));
  for (const auto& task : tasks) {
    task->runOnCompletion(TLExecutor::defaultExecutor(), [state, task] { state->record(*task); });
  }
  return state->task;
}

std::shared_ptr<TLTask<platform::Value>> TLTaskBase::taskForCompletionOfAllTasksWithResults(
    const TaskList& tasks) {
  return taskForCompletionOfAllTasks(tasks)->continueWithSuccessBlock([tasks](const auto&) {
    platform::Array results;
    for (const auto& task : tasks) {
      platform::Value result = task->resultValue();
      results.push_back(result.isNil() ? platform::Value::null() : std::move(result));
    }
    return platform::Value(std::move(results));
  });
}

TLTaskBase::ErrorPtr TLTaskBase::error() const {
  std::lock_guard lock(lock_);
  return error_;
}

TLTaskBase::ExceptionPtr TLTaskBase::exception() const {
  std::lock_guard lock(lock_);
  return exception_;
}

bool TLTaskBase::isCancelled() const {
  std::lock_guard lock(lock_);
  return cancelled_;
}

bool TLTaskBase::isFaulted() const {
  std::lock_guard lock(lock_);
  return faulted_;
}

bool TLTaskBase::isCompleted() const {
  std::lock_guard lock(lock_);
  return completed_.load(std::memory_order_relaxed);
}

bool TLTaskBase::trySetError(ErrorPtr error) {
  return complete([&] {
    faulted_ = true;
    error_ = std::move(error);
  });
}

bool TLTaskBase::trySetException(ExceptionPtr exception) {
  return complete([&] {
    faulted_ = true;
    exception_ = std::move(exception);
  });
}

bool TLTaskBase::trySetCancelled() {
  return complete([&] { cancelled_ = true; });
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

void TLTaskBase::runOnCompletion(const std::shared_ptr<TLExecutor>& executor, std::function<void()> work) {
  {
    std::lock_guard lock(lock_);
    if (!completed_.load(std::memory_order_relaxed)) {
      callbacks_.push_back(
          [executor, work = std::move(work)]() mutable { executor->execute(std::move(work)); });
      return;
    }
  }
  executor->execute(std::move(work));
}

void TLTaskBase::runCallbacks() {
  std::lock_guard lock(lock_);
  if (hasWaiters_) wakeWaiters();
  auto callbacks = std::move(callbacks_);
  callbacks_.clear();
  for (auto& callback : callbacks) callback();
}

void TLTaskBase::wakeWaiters() const {
  // Taking the mutex means every waiter is inside its wait; notifying after releasing it spares the woken
  // threads from blocking on it at once.
  { std::lock_guard lock(conditionMutex_); }
  condition_.notify_all();
}

void TLTaskBase::waitUntilFinished() const {
  if (platform::isMainThread()) warnOperationOnMainThread();
  std::unique_lock<std::mutex> conditionLock;
  {
    std::lock_guard lock(lock_);
    if (completed_.load(std::memory_order_relaxed)) return;
    hasWaiters_ = true;
    // Taken before the task's lock is released, so a completion in between cannot be missed.
    conditionLock = std::unique_lock(conditionMutex_);
  }
  platform::BlockingScope blocking;
  // A wake-up without completion (spurious, or a broadcast for nothing) must not end the wait.
  condition_.wait(conditionLock, [this] { return completed_.load(std::memory_order_acquire); });
}

std::string TLTaskBase::description() const {
  std::lock_guard lock(lock_);
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  const bool completed = completed_.load(std::memory_order_relaxed);
  const std::string result = completed ? platform::format(" result = %@", resultValue()) : std::string();
  return platform::format("<%@: %@; completed = %@; cancelled = %@; faulted = %@;%@>", "TLTask", address,
                          yesOrNo(completed), yesOrNo(cancelled_), yesOrNo(faulted_), result);
}
