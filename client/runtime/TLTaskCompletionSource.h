#pragma once

#include <memory>
#include <utility>

#include "client/runtime/TLCancellationToken.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Value.h"

// Each of the two headers needs the other; the task's is complete wherever a source's members are used.
#include "client/runtime/TLTask.h"

class TLTaskBase;
template <class T>
class TLTask;

// The producer side of a task: it makes a pending task and alone completes it. Copies share the task.
template <class T = platform::Value>
class TLTaskCompletionSource {
 public:
  using ErrorPtr = std::shared_ptr<platform::Error>;
  using ExceptionPtr = std::shared_ptr<platform::Exception>;
  using TokenPtr = std::shared_ptr<TLCancellationToken>;

  TLTaskCompletionSource() : task_(TLTask<T>::make()) {}

  [[nodiscard]] static std::shared_ptr<TLTaskCompletionSource> taskCompletionSource() {
    return std::make_shared<TLTaskCompletionSource>();
  }

  const std::shared_ptr<TLTask<T>>& task() const { return task_; }

  // Each raises an internal inconsistency when the task has already completed.
  void setResult(T result) {
    check(trySetResult(std::move(result)), "Cannot set the result on a completed task.");
  }
  void setError(platform::Error error) { setError(std::make_shared<platform::Error>(std::move(error))); }
  void setError(ErrorPtr error) {
    check(trySetError(std::move(error)), "Cannot set the error on a completed task.");
  }
  void setException(platform::Exception exception) {
    setException(std::make_shared<platform::Exception>(std::move(exception)));
  }
  void setException(ExceptionPtr exception) {
    check(trySetException(std::move(exception)), "Cannot set the exception on a completed task.");
  }
  void cancel() { check(trySetCancelled(), "Cannot cancel a completed task."); }

  // Each completes the task and returns true, or returns false and changes nothing when it had completed.
  bool trySetResult(T result) { return task_->trySetResult(std::move(result)); }
  bool trySetError(platform::Error error) {
    return trySetError(std::make_shared<platform::Error>(std::move(error)));
  }
  bool trySetError(ErrorPtr error) { return task_->trySetError(std::move(error)); }
  bool trySetException(platform::Exception exception) {
    return trySetException(std::make_shared<platform::Exception>(std::move(exception)));
  }
  bool trySetException(ExceptionPtr exception) { return task_->trySetException(std::move(exception)); }
  bool trySetCancelled() { return task_->trySetCancelled(); }

  // When the token asks for cancellation or `other` was cancelled or failed, completes the task the same
  // way and returns true; returns false, changing nothing, when `other` succeeded.
  bool trySetFailureOf(const TLTaskBase& other, const TokenPtr& token = nullptr) {
    return task_->trySetFailureOf(other, token);
  }
  // Completes the task with the other's outcome, or cancels it when the token asks.
  void trySetOutcomeOf(const TLTask<T>& other, const TokenPtr& token = nullptr) {
    if (!trySetFailureOf(other, token)) trySetResult(other.result());
  }

 private:
  static void check(bool completed, const char* message) {
    if (!completed) platform::Exception::raise(platform::Exception::kInternalInconsistency, message);
  }

  std::shared_ptr<TLTask<T>> task_;
};
