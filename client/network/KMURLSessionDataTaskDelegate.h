#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/runtime/TLCancellationToken.h"
#include "client/runtime/TLCancellationTokenRegistration.h"
#include "client/runtime/TLTaskCompletionSource.h"
#include "platform/foundation/Mutex.h"
#include "platform/net/URLSessionTask.h"

// Serves one URL-session task: collects its response and body and completes the result task once, with
// the result, an error or cancellation. Its event methods run on the session's serial delegate queue.
class KMURLSessionDataTaskDelegate : public std::enable_shared_from_this<KMURLSessionDataTaskDelegate> {
 protected:
  struct Passkey {};

 public:
  KMURLSessionDataTaskDelegate(Passkey, std::shared_ptr<platform::URLSessionTask> dataTask);
  virtual ~KMURLSessionDataTaskDelegate();

  static std::shared_ptr<KMURLSessionDataTaskDelegate> taskDelegateForDataTask(
      std::shared_ptr<platform::URLSessionTask> dataTask, const std::shared_ptr<TLCancellationToken>& token);

  std::shared_ptr<TLTask<platform::Value>> resultTask() const { return source_->task(); }
  const std::shared_ptr<platform::URLSessionTask>& dataTask() const { return dataTask_; }
  std::optional<platform::HTTPURLResponse> response() const EXCLUDES(mutex_);
  std::optional<std::string> responseString() const EXCLUDES(mutex_);

  virtual void didReceiveResponse(const platform::HTTPURLResponse& response);
  virtual void didReceiveData(const platform::Data& data);
  virtual void didSendBodyData(std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend);
  void didCompleteWithError(const std::optional<platform::Error>& error);

 protected:
  // Watches the token: cancelling it cancels the platform task.
  void observe(const std::shared_ptr<TLCancellationToken>& token);

  // Where the body goes; the in-memory buffer unless a subclass streams elsewhere. False with `error`
  // set when the stream cannot take the bytes.
  virtual bool openStream();
  virtual bool writeToStream(const platform::Data& data);
  virtual void closeStream();

  virtual void taskDidFinish();
  void finishWith(std::shared_ptr<platform::Error> error, platform::Value result);
  void setResponseString(std::string text) EXCLUDES(mutex_);

  // Only the delegate queue touches these.
  std::string memory_;
  std::uint64_t downloadedBytes_ = 0;
  std::shared_ptr<platform::Error> error_;
  platform::Value result_;

 private:
  void taskDidCancel();

  // Constant after construction.
  const std::shared_ptr<platform::URLSessionTask> dataTask_;
  const std::shared_ptr<TLTaskCompletionSource<platform::Value>> source_;

  std::shared_ptr<TLCancellationTokenRegistration> registration_;
  mutable platform::Mutex mutex_;
  std::optional<platform::HTTPURLResponse> response_ GUARDED_BY(mutex_);
  std::optional<std::string> responseString_ GUARDED_BY(mutex_);
};
