#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/runtime/TLCancellationToken.h"
#include "client/runtime/TLExecutor.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Value.h"

template <class T = platform::Value>
class TLTask;

// The failure of taskForCompletionOfAllTasks when several of its tasks failed with errors.
inline constexpr const char* TLTaskErrorDomain = "tasklets";
inline constexpr long long kTLMultipleErrorsError = 80175001;
// The name of its exception when several of its tasks raised.
inline constexpr const char* TLTaskMultipleExceptionsException = "TLMultipleExceptionsException";

// What every task has whatever its result type: the outcome flags, the error or exception, the pending
// continuations and the waiting threads. Lets code hold and join tasks of mixed result types.
class TLTaskBase {
 public:
  using ErrorPtr = std::shared_ptr<platform::Error>;
  using ExceptionPtr = std::shared_ptr<platform::Exception>;
  using TokenPtr = std::shared_ptr<TLCancellationToken>;
  using TaskList = std::vector<std::shared_ptr<TLTaskBase>>;

  TLTaskBase(const TLTaskBase&) = delete;
  TLTaskBase& operator=(const TLTaskBase&) = delete;
  virtual ~TLTaskBase() = default;

  // Completes when every task has: with the exception, else the error, else cancelled, else nil. Several
  // exceptions or errors are gathered into one.
  static std::shared_ptr<TLTask<platform::Value>> taskForCompletionOfAllTasks(const TaskList& tasks);
  // As above; its result is the array of the tasks' results, null where a result is nil.
  static std::shared_ptr<TLTask<platform::Value>> taskForCompletionOfAllTasksWithResults(
      const TaskList& tasks);

  ErrorPtr error() const;
  ExceptionPtr exception() const;
  bool isCancelled() const;
  bool isFaulted() const;
  bool isCompleted() const;
  // The result as a dynamic value; nil when pending, failed, or of a type that has no dynamic form.
  virtual platform::Value resultValue() const = 0;

  // Each completes the task and returns true, or returns false and changes nothing when it had completed.
  bool trySetError(platform::Error error) {
    return trySetError(std::make_shared<platform::Error>(std::move(error)));
  }
  bool trySetError(ErrorPtr error);
  bool trySetException(platform::Exception exception) {
    return trySetException(std::make_shared<platform::Exception>(std::move(exception)));
  }
  bool trySetException(ExceptionPtr exception);
  bool trySetCancelled();

  // When the token asks for cancellation or `other` was cancelled or failed, completes this task the same
  // way and returns true; returns false, changing nothing, when `other` succeeded.
  bool trySetFailureOf(const TLTaskBase& other, const TokenPtr& token = nullptr);

  // Hands the work to the executor once the task has completed; on this thread at once when it already has.
  void runOnCompletion(const std::shared_ptr<TLExecutor>& executor, std::function<void()> work);

  // Blocks until the task has completed; warns when called on the main thread.
  void waitUntilFinished() const;

  std::string description() const;

 protected:
  TLTaskBase() = default;

  // Completes the task once: `store` writes the outcome under the lock, then the continuations run, still
  // under it, so that one of them may add continuations to this same task.
  template <class Store>
  bool complete(Store&& store) {
    std::lock_guard lock(lock_);
    if (completed_.load(std::memory_order_relaxed)) return false;
    store();
    completed_.store(true, std::memory_order_release);
    runCallbacks();
    return true;
  }

  // Wakes the threads in waitUntilFinished; each goes back to sleep unless the task has completed.
  void wakeWaiters() const;

  mutable std::recursive_mutex lock_;

 private:
  void runCallbacks();

  ErrorPtr error_;
  ExceptionPtr exception_;
  bool cancelled_ = false;
  bool faulted_ = false;
  // Written under the lock; read without it by the waiting threads.
  std::atomic<bool> completed_ = false;
  // Completion skips the broadcast while nobody has ever waited, which keeps continuations cheap.
  mutable bool hasWaiters_ = false;
  mutable std::mutex conditionMutex_;
  mutable std::condition_variable condition_;
  std::vector<std::function<void()>> callbacks_;
};

namespace tl_detail {

template <class R>
struct ContinuationResult {
  using type = R;
};
template <>
struct ContinuationResult<void> {
  using type = platform::Value;
};
template <class U>
struct ContinuationResult<std::shared_ptr<TLTask<U>>> {
  using type = U;
};

// The result type of the task that a continuation block yields: a block returning U or a task of U yields a
// task of U; a block returning nothing yields a task of nil.
template <class F, class Antecedent>
using ContinuationResultOf = typename ContinuationResult<
    std::decay_t<std::invoke_result_t<F&, const std::shared_ptr<Antecedent>&>>>::type;

template <class R>
inline constexpr bool isTaskPointer = false;
template <class U>
inline constexpr bool isTaskPointer<std::shared_ptr<TLTask<U>>> = true;

template <class T>
platform::Value toValue(const T& value) {
  if constexpr (std::is_constructible_v<platform::Value, const T&>) {
    return platform::Value(value);
  } else {
    return {};
  }
}

template <class A, class F>
auto continueTask(const std::shared_ptr<A>& antecedent, const std::shared_ptr<TLExecutor>& executor, F block,
                  const TLTaskBase::TokenPtr& token, bool successOnly)
    -> std::shared_ptr<TLTask<ContinuationResultOf<F, A>>>;

}  // namespace tl_detail

// A promise of a result of type T: an operation returns one at once, and continuations attached to it run
// on an executor once it completes with a result, an error, an exception or cancellation.
template <class T>
class TLTask : public TLTaskBase, public std::enable_shared_from_this<TLTask<T>> {
 public:
  using ResultType = T;
  using ResultBlock = std::function<void(const T& result, const ErrorPtr& error)>;
  using BooleanResultBlock = std::function<void(bool succeeded, const ErrorPtr& error)>;

  // A pending task; completion sources make these.
  TLTask() = default;

  static std::shared_ptr<TLTask> taskWithResult(T result) {
    auto task = std::make_shared<TLTask>();
    task->trySetResult(std::move(result));
    return task;
  }
  static std::shared_ptr<TLTask> taskWithError(platform::Error error) {
    return taskWithError(std::make_shared<platform::Error>(std::move(error)));
  }
  static std::shared_ptr<TLTask> taskWithError(ErrorPtr error) {
    auto task = std::make_shared<TLTask>();
    task->trySetError(std::move(error));
    return task;
  }
  static std::shared_ptr<TLTask> taskWithException(platform::Exception exception) {
    return taskWithException(std::make_shared<platform::Exception>(std::move(exception)));
  }
  static std::shared_ptr<TLTask> taskWithException(ExceptionPtr exception) {
    auto task = std::make_shared<TLTask>();
    task->trySetException(std::move(exception));
    return task;
  }
  static std::shared_ptr<TLTask> cancelledTask() {
    auto task = std::make_shared<TLTask>();
    task->trySetCancelled();
    return task;
  }
  // Completes with nil after the delay in milliseconds. With a token cancelled by then, it is cancelled
  // instead; cancelling the token does not end the wait early.
  static std::shared_ptr<TLTask> taskWithDelay(int millis, const TokenPtr& token = nullptr);

  // A task for the value of a block (taking nothing) run on the executor.
  template <class F>
  static auto taskFromExecutor(const std::shared_ptr<TLExecutor>& executor, F block) {
    return TLTask<platform::Value>::taskWithResult({})->continueWithExecutor(
        executor, [block = std::move(block)](const auto&) mutable { return block(); });
  }

  T result() const {
    std::lock_guard lock(lock_);
    return result_;
  }
  platform::Value resultValue() const override { return tl_detail::toValue(result()); }

  bool trySetResult(T result) {
    return complete([&] { result_ = std::move(result); });
  }
  // Completes this task with the other's outcome, or cancels it when the token asks.
  void trySetOutcomeOf(const TLTask& other, const TokenPtr& token = nullptr) {
    if (!trySetFailureOf(other, token)) trySetResult(other.result());
  }

  // Continuations: the block takes this task and returns a value, a task to follow, or nothing; the
  // returned task stands for its outcome. An exception thrown by the block is caught into that task. With a
  // token cancelled before the block would run, the block is skipped and the task is cancelled.
  template <class F>
  auto continueWithBlock(F block, const TokenPtr& token = nullptr) {
    return continueWithExecutor(TLExecutor::defaultExecutor(), std::move(block), token);
  }
  template <class F>
  auto continueWithExecutor(const std::shared_ptr<TLExecutor>& executor, F block,
                            const TokenPtr& token = nullptr) {
    return tl_detail::continueTask(self(), executor, std::move(block), token, false);
  }
  // The success forms run the block only when this task succeeded; failure and cancellation pass through.
  template <class F>
  auto continueWithSuccessBlock(F block, const TokenPtr& token = nullptr) {
    return continueWithExecutorWithSuccessBlock(TLExecutor::defaultExecutor(), std::move(block), token);
  }
  template <class F>
  auto continueWithExecutorWithSuccessBlock(const std::shared_ptr<TLExecutor>& executor, F block,
                                            const TokenPtr& token = nullptr) {
    return tl_detail::continueTask(self(), executor, std::move(block), token, true);
  }

  // Conveniences of the client.
  template <class F>
  auto continueAsyncWithBlock(F block) {
    return continueWithExecutor(TLExecutor::defaultPriorityBackgroundExecutor(), std::move(block));
  }
  template <class F>
  auto continueAsyncWithSuccessBlock(F block) {
    return continueWithExecutorWithSuccessBlock(TLExecutor::defaultPriorityBackgroundExecutor(),
                                                std::move(block));
  }
  template <class F>
  auto continueImmediatelyWithBlock(F block) {
    return continueWithExecutor(TLExecutor::immediateExecutor(), std::move(block));
  }
  template <class F>
  auto continueImmediatelyWithSuccessBlock(F block) {
    return continueWithExecutorWithSuccessBlock(TLExecutor::immediateExecutor(), std::move(block));
  }
  // The given value, whatever the outcome.
  template <class U>
  std::shared_ptr<TLTask<U>> continueWithResult(U result) {
    return continueWithBlock([result = std::move(result)](const auto&) { return result; });
  }
  // The given value on success; failure and cancellation pass through.
  template <class U>
  std::shared_ptr<TLTask<U>> continueWithSuccessResult(U result) {
    return continueWithSuccessBlock([result = std::move(result)](const auto&) { return result; });
  }

  // Calls the callback on the main thread with the result and error (skipped for a cancelled task unless
  // executeIfCancelled). The returned task completes with nil; an exception of this task is logged and
  // carried into it instead. An empty callback returns this task.
  std::shared_ptr<TLTask> continueWithMainThreadResultBlock(ResultBlock callback, bool executeIfCancelled);
  // As above with the result's boolean value (false for nil); the callback must not be empty.
  std::shared_ptr<TLTask> continueWithMainThreadBooleanResultBlock(BooleanResultBlock callback,
                                                                   bool executeIfCancelled) {
    return continueWithMainThreadResultBlock(
        [callback = std::move(callback)](const T& result, const ErrorPtr& error) {
          callback(boolValueOf(result), error);
        },
        executeIfCancelled);
  }
  std::shared_ptr<TLTask> thenCallBackOnMainThreadAsync(ResultBlock callback) {
    return continueWithMainThreadResultBlock(std::move(callback), false);
  }
  std::shared_ptr<TLTask> thenCallBackOnMainThreadWithBoolValueAsync(BooleanResultBlock callback) {
    if (!callback) return self();
    return continueWithMainThreadBooleanResultBlock(std::move(callback), false);
  }

  // Waits, then returns the result: nil when cancelled (the error is left alone) or failed (the error is
  // stored); a task's exception is thrown here.
  T waitForResult(platform::Error* error = nullptr) { return waitForResult(error, true); }
  T waitForResult(platform::Error* error, bool withMainThreadWarning);

 private:
  std::shared_ptr<TLTask> self() { return this->shared_from_this(); }
  static bool boolValueOf(const T& result) {
    if constexpr (std::is_constructible_v<platform::Value, const T&>) {
      return platform::Value(result).boolValue();
    } else {
      return static_cast<bool>(result);
    }
  }
  T result_{};
};

namespace tl_detail {

// Logs, through the client's logger, an exception that a main-thread callback could not be given.
void logCaughtException(const platform::Exception& exception);

// Runs the work on the default global queue after the delay; out of line to keep dispatch out of the header.
void runAfterDelay(int millis, std::function<void()> work);

}  // namespace tl_detail

template <class T>
std::shared_ptr<TLTask<T>> TLTask<T>::taskWithDelay(int millis, const TokenPtr& token) {
  if (token && token->isCancellationRequested()) return cancelledTask();
  auto task = std::make_shared<TLTask>();
  tl_detail::runAfterDelay(millis, [task, token] {
    // A token disposed meanwhile raises; the task carries that, as it would from a continuation, rather
    // than letting it escape the pool thread.
    try {
      if (token && token->isCancellationRequested()) {
        task->trySetCancelled();
        return;
      }
    } catch (...) {
      task->trySetException(platform::Exception::fromCurrent());
      return;
    }
    task->trySetResult(T{});
  });
  return task;
}

template <class T>
std::shared_ptr<TLTask<T>> TLTask<T>::continueWithMainThreadResultBlock(ResultBlock callback,
                                                                        bool executeIfCancelled) {
  if (!callback) return self();
  return continueWithExecutor(
      TLExecutor::mainThreadExecutor(),
      [callback = std::move(callback), executeIfCancelled](const std::shared_ptr<TLTask>& task) {
        if (const auto exception = task->exception()) {
          tl_detail::logCaughtException(*exception);
          throw *exception;
        }
        if (!task->isCancelled() || executeIfCancelled) callback(task->result(), task->error());
        return T{};
      });
}

template <class T>
T TLTask<T>::waitForResult(platform::Error* error, bool withMainThreadWarning) {
  if (withMainThreadWarning) {
    waitUntilFinished();
  } else {
    auto semaphore = std::make_shared<platform::DispatchSemaphore>(0);
    continueWithBlock([semaphore](const auto&) { semaphore->signal(); });
    semaphore->wait();
  }
  if (isCancelled()) return T{};
  if (const auto exception = this->exception()) throw *exception;
  if (const auto failure = this->error(); failure && error) *error = *failure;
  return result();
}

namespace tl_detail {

template <class U>
void follow(const std::shared_ptr<TLTask<U>>& target, std::shared_ptr<TLTask<U>> followed,
            const TLTaskBase::TokenPtr& token) {
  if (!followed) {
    target->trySetResult(U{});
    return;
  }
  followed->runOnCompletion(TLExecutor::defaultExecutor(), [target, followed, token] {
    try {
      target->trySetOutcomeOf(*followed, token);
    } catch (...) {
      target->trySetException(platform::Exception::fromCurrent());
    }
  });
}

// Runs the block and stores what it returned in the target: a value, the outcome of a task, or nil.
template <class U, class Invoke>
void settle(const std::shared_ptr<TLTask<U>>& target, const TLTaskBase::TokenPtr& token, Invoke&& invoke) {
  using R = std::decay_t<decltype(invoke())>;
  if constexpr (std::is_void_v<R>) {
    invoke();
    target->trySetResult(U{});
  } else if constexpr (isTaskPointer<R>) {
    follow(target, invoke(), token);
  } else {
    target->trySetResult(invoke());
  }
}

template <class A, class F>
auto continueTask(const std::shared_ptr<A>& antecedent, const std::shared_ptr<TLExecutor>& executor, F block,
                  const TLTaskBase::TokenPtr& token, bool successOnly)
    -> std::shared_ptr<TLTask<ContinuationResultOf<F, A>>> {
  using U = ContinuationResultOf<F, A>;
  if (successOnly && token && token->isCancellationRequested()) return TLTask<U>::cancelledTask();
  auto target = std::make_shared<TLTask<U>>();
  antecedent->runOnCompletion(executor,
                              [antecedent, target, token, successOnly, block = std::move(block)]() mutable {
                                try {
                                  if (token && token->isCancellationRequested()) {
                                    target->trySetCancelled();
                                    return;
                                  }
                                  if (successOnly && target->trySetFailureOf(*antecedent, token)) return;
                                  const std::shared_ptr<A>& task = antecedent;
                                  settle(target, token, [&] { return block(task); });
                                } catch (...) {
                                  target->trySetException(platform::Exception::fromCurrent());
                                }
                              });
  return target;
}

}  // namespace tl_detail
