#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/net/URLRequest.h"

namespace platform {

class URLSession;

// One exchange of a URL session: made suspended, started by resume, ended by its completion or by cancel.
class URLSessionTask : public std::enable_shared_from_this<URLSessionTask> {
  struct Passkey {};

 public:
  enum class State { Suspended, Running, Canceling, Completed };

  URLSessionTask(Passkey, std::shared_ptr<URLSession> session, URLRequest request,
                 std::string uploadFilePath);

  // Unique within the process and increasing in the order tasks are made.
  std::uint64_t taskIdentifier() const { return identifier_; }
  const URLRequest& originalRequest() const { return request_; }
  // The path whose content is the body of an upload task; empty for data tasks.
  const std::string& uploadFilePath() const { return uploadFilePath_; }
  std::optional<HTTPURLResponse> response() const EXCLUDES(mutex_);
  State state() const { return state_.load(std::memory_order_acquire); }

  void resume();
  // Ends the task with URLError::kCancelled unless it has completed already.
  void cancel();

 private:
  friend class URLSession;
  friend class TransferEngine;

  static std::shared_ptr<URLSessionTask> create(std::shared_ptr<URLSession> session, URLRequest request,
                                                std::string uploadFilePath);
  void setResponse(HTTPURLResponse response) EXCLUDES(mutex_);
  // True for the one caller that moves the task to Completed.
  bool markCompleted();

  // Constant after construction.
  const std::uint64_t identifier_;
  // A task keeps its session alive, as the platform's did, until the task itself is let go.
  const std::shared_ptr<URLSession> session_;
  const URLRequest request_;
  const std::string uploadFilePath_;

  std::atomic<State> state_{State::Suspended};
  mutable Mutex mutex_;
  std::optional<HTTPURLResponse> response_ GUARDED_BY(mutex_);
};

}  // namespace platform
