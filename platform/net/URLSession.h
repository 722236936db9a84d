#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Mutex.h"
#include "platform/net/URLSessionConfiguration.h"
#include "platform/net/URLSessionDelegate.h"
#include "platform/net/URLSessionTask.h"

namespace platform {

// Loads URLs over HTTP(S) with libcurl on one shared I/O thread that keeps connections alive, so the
// tasks of every session run concurrently. Each session has a serial delegate queue on which its delegate
// (held weakly: the delegate owns the session) hears every task event. Thread-safe.
class URLSession : public std::enable_shared_from_this<URLSession> {
  struct Passkey {};

 public:
  URLSession(Passkey, URLSessionConfiguration configuration, std::weak_ptr<URLSessionDelegate> delegate);

  static std::shared_ptr<URLSession> create(URLSessionConfiguration configuration,
                                            std::weak_ptr<URLSessionDelegate> delegate);

  const URLSessionConfiguration& configuration() const { return configuration_; }
  const std::shared_ptr<DispatchQueue>& delegateQueue() const { return delegateQueue_; }
  std::shared_ptr<URLSessionDelegate> delegate() const { return delegate_.lock(); }

  std::shared_ptr<URLSessionTask> dataTaskWithRequest(URLRequest request);
  // The body is the content of the file at the path, read as it is sent.
  std::shared_ptr<URLSessionTask> uploadTaskWithRequest(URLRequest request, std::string fromFilePath);

  // Cancels every task in flight; tasks made or resumed afterwards end cancelled.
  void invalidateAndCancel() EXCLUDES(mutex_);
  bool isInvalidated() const EXCLUDES(mutex_);

 private:
  friend class URLSessionTask;
  friend class TransferEngine;

  std::shared_ptr<URLSessionTask> makeTask(URLRequest request, std::string uploadFilePath) EXCLUDES(mutex_);
  void forget(std::uint64_t identifier) EXCLUDES(mutex_);
  // Runs the delegate's handling of an event of the task on the delegate queue.
  void deliver(std::function<void(URLSessionDelegate&, URLSession&)> event);
  // Completes the task once, with the error (none for a finished exchange).
  void complete(const std::shared_ptr<URLSessionTask>& task, std::optional<Error> error);

  // Constant after construction.
  const URLSessionConfiguration configuration_;
  const std::weak_ptr<URLSessionDelegate> delegate_;
  const std::shared_ptr<DispatchQueue> delegateQueue_;

  mutable Mutex mutex_;
  bool invalidated_ GUARDED_BY(mutex_) = false;
  std::unordered_map<std::uint64_t, std::weak_ptr<URLSessionTask>> tasks_ GUARDED_BY(mutex_);
};

}  // namespace platform
