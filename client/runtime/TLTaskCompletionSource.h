#pragma once

#include <memory>

#include "client/runtime/TLTask.h"
#include "platform/foundation/Exception.h"

// The producer side of a task: it makes a pending task and alone completes it.
template <class T = platform::Value>
class TLTaskCompletionSource {
 public:
  using ErrorPtr = TLTaskBase::ErrorPtr;
  using ExceptionPtr = TLTaskBase::ExceptionPtr;

  TLTaskCompletionSource() : task_(std::make_shared<TLTask<T>>()) {}

  static std::shared_ptr<TLTaskCompletionSource> taskCompletionSource() {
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

  bool trySetResult(T result) { return task_->trySetResult(std::move(result)); }
  bool trySetError(platform::Error error) { return task_->trySetError(std::move(error)); }
  bool trySetError(ErrorPtr error) { return task_->trySetError(std::move(error)); }
  bool trySetException(platform::Exception exception) { return task_->trySetException(std::move(exception)); }
  bool trySetException(ExceptionPtr exception) { return task_->trySetException(std::move(exception)); }
  bool trySetCancelled() { return task_->trySetCancelled(); }

 private:
  static void check(bool completed, const char* message) {
    if (!completed) platform::Exception::raise(platform::Exception::kInternalInconsistency, message);
  }

  std::shared_ptr<TLTask<T>> task_;
};
