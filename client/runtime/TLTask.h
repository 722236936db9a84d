#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/runtime/TLCancellationToken.h"
#include "client/runtime/TLExecutor.h"
#include "client/runtime/TLTaskCompletionSource.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/foundation/Value.h"

template <class T = platform::Value>
class TLTask;
template <class T>
class TLTaskCompletionSource;

// The failure of taskForCompletionOfAllTasks when several of its tasks failed with errors.
inline constexpr const char* TLTaskErrorDomain = "tasklets";
inline constexpr long long kTLMultipleErrorsError = 80175001;
// The name of its exception when several of its tasks raised.
inline constexpr const char* TLTaskMultipleExceptionsException = "TLMultipleExceptionsException";

// What every task has whatever its result type: the outcome flags, the error or exception, the pending
// continuations and the waiting threads. Lets code hold and join tasks of mixed result types.
//
// Locking: a task's mutex guards its outcome and pending continuations only. It is never held while
// anything outside the task runs: continuations are taken out under it and started after it is released,
// and waiting threads sleep on the completion flag, not under the mutex.
class TLTaskBase : public std::enable_shared_from_this<TLTaskBase> {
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
  [[nodiscard]] static std::shared_ptr<TLTask<platform::Value>> taskForCompletionOfAllTasks(
      const TaskList& tasks);
  // As above; its result is the array of the tasks' results, null where a result is nil.
  [[nodiscard]] static std::shared_ptr<TLTask<platform::Value>> taskForCompletionOfAllTasksWithResults(
      const TaskList& tasks);

  ErrorPtr error() const EXCLUDES(mutex_);
  ExceptionPtr exception() const EXCLUDES(mutex_);
  bool isCancelled() const EXCLUDES(mutex_);
  bool isFaulted() const EXCLUDES(mutex_);
  bool isCompleted() const EXCLUDES(mutex_);
  // The result as a dynamic value; nil when pending, failed, or of a type that has no dynamic form.
  virtual platform::Value resultValue() const = 0;

  // Hands `run` to the executor once the task has completed, on this thread at once when it already has.
  // `run` is called with this task; a pending task keeps it without keeping itself alive through it, so a
  // task dropped before completion frees its continuations.
  template <class Run>
  void runOnCompletion(const std::shared_ptr<TLExecutor>& executor, Run run) EXCLUDES(mutex_);

  // Blocks until the task has completed; warns when called on the main thread.
  void waitUntilFinished() const;

  std::string description() const EXCLUDES(mutex_);

 protected:
  TLTaskBase() = default;

  // Completing is begin, store the outcome, end. Begin returns false, holding nothing, when the task had
  // completed already. End marks the task completed, wakes the waiters and starts the continuations once
  // the mutex is released; an executor's exception reaches the completer after every one was started.
  bool beginCompletion() TRY_ACQUIRE(true, mutex_);
  void endCompletion() RELEASE(mutex_);

  // Blocks until the task has completed, without the main-thread warning.
  void waitForCompletion() const;

  mutable platform::Mutex mutex_;

 private:
  template <class>
  friend class TLTask;
  template <class>
  friend class TLTaskCompletionSource;

  class Continuation {
   public:
    virtual ~Continuation() = default;
    virtual void run(const std::shared_ptr<TLTaskBase>& antecedent) = 0;
  };
  template <class Run>
  class ContinuationOf final : public Continuation {
   public:
    explicit ContinuationOf(Run run) : run_(std::move(run)) {}
    void run(const std::shared_ptr<TLTaskBase>& antecedent) override { run_(antecedent); }

   private:
    Run run_;
  };
  struct PendingContinuation {
    std::shared_ptr<TLExecutor> executor;
    std::unique_ptr<Continuation> continuation;
  };

  static TLExecutor::Work bind(std::unique_ptr<Continuation> continuation,
                               std::shared_ptr<TLTaskBase> antecedent) {
    return [continuation = std::move(continuation), antecedent = std::move(antecedent)] {
      continuation->run(antecedent);
    };
  }
  // False when the task has completed; the continuation is then left with the caller.
  bool addPending(const std::shared_ptr<TLExecutor>& executor, std::unique_ptr<Continuation>& continuation)
      EXCLUDES(mutex_);
  static void startAll(std::vector<PendingContinuation> pending,
                       const std::shared_ptr<TLTaskBase>& antecedent);

  // Each completes the task and returns true, or returns false and changes nothing when it had completed.
  bool trySetError(ErrorPtr error) EXCLUDES(mutex_);
  bool trySetException(ExceptionPtr exception) EXCLUDES(mutex_);
  bool trySetCancelled() EXCLUDES(mutex_);
  // When the token asks for cancellation or `other` was cancelled or failed, completes this task the same
  // way and returns true; returns false, changing nothing, when `other` succeeded.
  bool trySetFailureOf(const TLTaskBase& other, const TokenPtr& token) EXCLUDES(mutex_);

  // Set under mutex_ once the outcome is stored, never cleared; read without the lock by waiting threads
  // and by the fast path of runOnCompletion.
  std::atomic<bool> completed_ = false;

  // Guarded by mutex_.
  ErrorPtr error_ GUARDED_BY(mutex_);
  ExceptionPtr exception_ GUARDED_BY(mutex_);
  bool cancelled_ GUARDED_BY(mutex_) = false;
  bool faulted_ GUARDED_BY(mutex_) = false;
  std::vector<PendingContinuation> pending_ GUARDED_BY(mutex_);
};

template <class Run>
void TLTaskBase::runOnCompletion(const std::shared_ptr<TLExecutor>& executor, Run run) {
  std::unique_ptr<Continuation> continuation = std::make_unique<ContinuationOf<Run>>(std::move(run));
  if (!completed_.load(std::memory_order_acquire) && addPending(executor, continuation)) return;
  executor->execute(bind(std::move(continuation), shared_from_this()));
}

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
// on an executor once it completes with a result, an error, an exception or cancellation. Made only by the
// factories below and by TLTaskCompletionSource, which alone completes a pending task.
template <class T>
class TLTask final : public TLTaskBase {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using ResultType = T;
  using ResultBlock = std::move_only_function<void(const T& result, const ErrorPtr& error)>;
  using BooleanResultBlock = std::move_only_function<void(bool succeeded, const ErrorPtr& error)>;

  explicit TLTask(Passkey) {}

  [[nodiscard]] static std::shared_ptr<TLTask> taskWithResult(T result) {
    auto task = make();
    task->trySetResult(std::move(result));
    return task;
  }
  [[nodiscard]] static std::shared_ptr<TLTask> taskWithError(platform::Error error) {
    return taskWithError(std::make_shared<platform::Error>(std::move(error)));
  }
  [[nodiscard]] static std::shared_ptr<TLTask> taskWithError(ErrorPtr error) {
    auto task = make();
    task->trySetError(std::move(error));
    return task;
  }
  [[nodiscard]] static std::shared_ptr<TLTask> taskWithException(platform::Exception exception) {
    return taskWithException(std::make_shared<platform::Exception>(std::move(exception)));
  }
  [[nodiscard]] static std::shared_ptr<TLTask> taskWithException(ExceptionPtr exception) {
    auto task = make();
    task->trySetException(std::move(exception));
    return task;
  }
  [[nodiscard]] static std::shared_ptr<TLTask> cancelledTask() {
    auto task = make();
    task->trySetCancelled();
    return task;
  }
  // Completes with nil after the delay in milliseconds. With a token cancelled by then, it is cancelled
  // instead; cancelling the token does not end the wait early.
  [[nodiscard]] static std::shared_ptr<TLTask> taskWithDelay(int millis, const TokenPtr& token = nullptr);

  // A task for the value of a block (taking nothing, possibly move-only) run on the executor.
  template <class F>
  [[nodiscard]] static auto taskFromExecutor(const std::shared_ptr<TLExecutor>& executor, F block) {
    return TLTask<platform::Value>::taskWithResult({})->continueWithExecutor(
        executor, [block = std::move(block)](const auto&) mutable { return block(); });
  }

  T result() const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return result_;
  }
  platform::Value resultValue() const override { return tl_detail::toValue(result()); }

  // Continuations: the block (possibly move-only) takes this task and returns a value, a task to follow,
  // or nothing; the returned task stands for its outcome. An exception thrown by the block is caught into
  // that task. With a token cancelled before the block would run, the block is skipped and the task is
  // cancelled.
  template <class F>
  [[nodiscard]] auto continueWithBlock(F block, const TokenPtr& token = nullptr) {
    return continueWithExecutor(TLExecutor::defaultExecutor(), std::move(block), token);
  }
  template <class F>
  [[nodiscard]] auto continueWithExecutor(const std::shared_ptr<TLExecutor>& executor, F block,
                                          const TokenPtr& token = nullptr) {
    return tl_detail::continueTask(self(), executor, std::move(block), token, false);
  }
  // The success forms run the block only when this task succeeded; failure and cancellation pass through.
  template <class F>
  [[nodiscard]] auto continueWithSuccessBlock(F block, const TokenPtr& token = nullptr) {
    return continueWithExecutorWithSuccessBlock(TLExecutor::defaultExecutor(), std::move(block), token);
  }
  template <class F>
  [[nodiscard]] auto continueWithExecutorWithSuccessBlock(const std::shared_ptr<TLExecutor>& executor,
                                                          F block, const TokenPtr& token = nullptr) {
    return tl_detail::continueTask(self(), executor, std::move(block), token, true);
  }

  // Conveniences of the client.
  template <class F>
  [[nodiscard]] auto continueAsyncWithBlock(F block) {
    return continueWithExecutor(TLExecutor::defaultPriorityBackgroundExecutor(), std::move(block));
  }
  template <class F>
  [[nodiscard]] auto continueAsyncWithSuccessBlock(F block) {
    return continueWithExecutorWithSuccessBlock(TLExecutor::defaultPriorityBackgroundExecutor(),
                                                std::move(block));
  }
  template <class F>
  [[nodiscard]] auto continueImmediatelyWithBlock(F block) {
    return continueWithExecutor(TLExecutor::immediateExecutor(), std::move(block));
  }
  template <class F>
  [[nodiscard]] auto continueImmediatelyWithSuccessBlock(F block) {
    return continueWithExecutorWithSuccessBlock(TLExecutor::immediateExecutor(), std::move(block));
  }
  // The given value, whatever the outcome.
  template <class U>
  [[nodiscard]] std::shared_ptr<TLTask<U>> continueWithResult(U result) {
    return continueWithBlock([result = std::move(result)](const auto&) { return result; });
  }
  // The given value on success; failure and cancellation pass through.
  template <class U>
  [[nodiscard]] std::shared_ptr<TLTask<U>> continueWithSuccessResult(U result) {
    return continueWithSuccessBlock([result = std::move(result)](const auto&) { return result; });
  }

  // Calls the callback on the main thread with the result and error (skipped for a cancelled task unless
  // executeIfCancelled). The returned task completes with nil; an exception of this task is logged and
  // carried into it instead. An empty callback returns this task.
  [[nodiscard]] std::shared_ptr<TLTask> continueWithMainThreadResultBlock(ResultBlock callback,
                                                                          bool executeIfCancelled);
  // As above with the result's boolean value (false for nil); the callback must not be empty.
  [[nodiscard]] std::shared_ptr<TLTask> continueWithMainThreadBooleanResultBlock(BooleanResultBlock callback,
                                                                                 bool executeIfCancelled) {
    return continueWithMainThreadResultBlock(
        [callback = std::move(callback)](const T& result, const ErrorPtr& error) mutable {
          callback(boolValueOf(result), error);
        },
        executeIfCancelled);
  }
  // These end a chain by handing the outcome to the application; their task is there for those who want it.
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
  friend class TLTaskCompletionSource<T>;

  static std::shared_ptr<TLTask> make() { return std::make_shared<TLTask>(Passkey{}); }
  std::shared_ptr<TLTask> self() { return std::static_pointer_cast<TLTask>(shared_from_this()); }

  bool trySetResult(T result) EXCLUDES(mutex_) {
    if (!beginCompletion()) return false;
    result_ = std::move(result);
    endCompletion();
    return true;
  }

  static bool boolValueOf(const T& result) {
    if constexpr (std::is_constructible_v<platform::Value, const T&>) {
      return platform::Value(result).boolValue();
    } else {
      return static_cast<bool>(result);
    }
  }

  // Guarded by mutex_ (the base's).
  T result_ GUARDED_BY(mutex_){};
};

namespace tl_detail {

// Logs, through the client's logger, an exception that a main-thread callback could not be given.
void logCaughtException(const platform::Exception& exception);

// Runs the work on the default global queue after the delay; out of line to keep dispatch out of the header.
void runAfterDelay(int millis, TLExecutor::Work work);

}  // namespace tl_detail

template <class T>
std::shared_ptr<TLTask<T>> TLTask<T>::taskWithDelay(int millis, const TokenPtr& token) {
  if (token && token->isCancellationRequested()) return cancelledTask();
  auto task = make();
  tl_detail::runAfterDelay(millis, [task, token] {
    // A token disposed meanwhile raises; the task carries that, as it would from a continuation, rather
    // than letting it escape the pool thread.
    try {
      if (token && token->isCancellationRequested()) {
        task->trySetCancelled();
        return;
      }
    } catch (...) {
      task->trySetException(std::make_shared<platform::Exception>(platform::Exception::fromCurrent()));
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
      [callback = std::move(callback), executeIfCancelled](const std::shared_ptr<TLTask>& task) mutable {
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
    waitForCompletion();
  }
  // One look under the lock: a completed task no longer changes.
  ExceptionPtr exception;
  ErrorPtr failure;
  T result{};
  {
    platform::MutexLock lock(mutex_);
    if (cancelled_) return T{};
    exception = exception_;
    failure = error_;
    if (!exception && !failure) result = result_;
  }
  if (exception) throw *exception;
  if (failure && error) *error = *failure;
  return result;
}

namespace tl_detail {

template <class U>
void follow(TLTaskCompletionSource<U>& target, std::shared_ptr<TLTask<U>> followed,
            const TLTaskBase::TokenPtr& token) {
  if (!followed) {
    target.trySetResult(U{});
    return;
  }
  followed->runOnCompletion(TLExecutor::defaultExecutor(),
                            [target, token](const std::shared_ptr<TLTaskBase>& finished) mutable {
                              try {
                                target.trySetOutcomeOf(static_cast<const TLTask<U>&>(*finished), token);
                              } catch (...) {
                                target.trySetException(platform::Exception::fromCurrent());
                              }
                            });
}

// Runs the block and stores what it returned in the target: a value, the outcome of a task, or nil.
template <class U, class Invoke>
void settle(TLTaskCompletionSource<U>& target, const TLTaskBase::TokenPtr& token, Invoke&& invoke) {
  using R = std::decay_t<decltype(invoke())>;
  if constexpr (std::is_void_v<R>) {
    invoke();
    target.trySetResult(U{});
  } else if constexpr (isTaskPointer<R>) {
    follow(target, invoke(), token);
  } else {
    target.trySetResult(invoke());
  }
}

template <class A, class F>
auto continueTask(const std::shared_ptr<A>& antecedent, const std::shared_ptr<TLExecutor>& executor, F block,
                  const TLTaskBase::TokenPtr& token, bool successOnly)
    -> std::shared_ptr<TLTask<ContinuationResultOf<F, A>>> {
  using U = ContinuationResultOf<F, A>;
  if (successOnly && token && token->isCancellationRequested()) return TLTask<U>::cancelledTask();
  TLTaskCompletionSource<U> target;
  auto task = target.task();
  antecedent->runOnCompletion(
      executor, [target = std::move(target), token, successOnly,
                 block = std::move(block)](const std::shared_ptr<TLTaskBase>& finished) mutable {
        try {
          if (token && token->isCancellationRequested()) {
            target.trySetCancelled();
            return;
          }
          if (successOnly && target.trySetFailureOf(*finished, token)) return;
          const std::shared_ptr<A> task = std::static_pointer_cast<A>(finished);
          settle(target, token, [&] { return block(task); });
        } catch (...) {
          target.trySetException(platform::Exception::fromCurrent());
        }
      });
  return task;
}

}  // namespace tl_detail
