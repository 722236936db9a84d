/*
 * The base task delegate: it keeps the response under its mutex, gathers the body in memory_, and
 * completes its completion source exactly once. didReceiveResponse opens the stream,
 * didReceiveData writes to it, and didCompleteWithError chooses between cancellation and
 * finishing. Subclasses override the stream hooks and taskDidFinish. Cancelling the token cancels
 * the platform task, which then comes back as a cancelled completion.
 */
#include "client/network/KMURLSessionDataTaskDelegate.h"

#include "platform/net/URLError.h"

KMURLSessionDataTaskDelegate::KMURLSessionDataTaskDelegate(Passkey,
                                                           std::shared_ptr<platform::URLSessionTask> dataTask)
    : dataTask_(std::move(dataTask)),
      source_(TLTaskCompletionSource<platform::Value>::taskCompletionSource()) {}

KMURLSessionDataTaskDelegate::~KMURLSessionDataTaskDelegate() {
  // Disposing the registration drops this delegate's observer from the token once the delegate is
  // gone.
  if (registration_) registration_->dispose();
}

std::shared_ptr<KMURLSessionDataTaskDelegate> KMURLSessionDataTaskDelegate::taskDelegateForDataTask(
    std::shared_ptr<platform::URLSessionTask> dataTask, const std::shared_ptr<TLCancellationToken>& token) {
  auto delegate = std::make_shared<KMURLSessionDataTaskDelegate>(Passkey{}, std::move(dataTask));
  // Must run after make_shared: weak_from_this is empty inside the constructor.
  delegate->observe(token);
  return delegate;
}

void KMURLSessionDataTaskDelegate::observe(const std::shared_ptr<TLCancellationToken>& token) {
  if (!token) return;
  // Captures weakly so the token doesn't keep the delegate alive. Cancelling the platform task
  // leads back into didCompleteWithError.
  registration_ = token->registerCancellationObserverWithBlock([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->dataTask_->cancel();
  });
}

std::optional<platform::HTTPURLResponse> KMURLSessionDataTaskDelegate::response() const {
  platform::MutexLock lock(mutex_);
  return response_;
}

std::optional<std::string> KMURLSessionDataTaskDelegate::responseString() const {
  platform::MutexLock lock(mutex_);
  return responseString_;
}

void KMURLSessionDataTaskDelegate::setResponseString(std::string text) {
  platform::MutexLock lock(mutex_);
  responseString_ = std::move(text);
}

void KMURLSessionDataTaskDelegate::didReceiveResponse(const platform::HTTPURLResponse& response) {
  {
    platform::MutexLock lock(mutex_);
    response_ = response;
  }
  // A stream that can't open has already recorded error_, so the resulting cancellation finishes
  // with that error.
  if (!openStream()) dataTask_->cancel();
}

void KMURLSessionDataTaskDelegate::didReceiveData(const platform::Data& data) {
  // After a stream error, later chunks are dropped rather than written.
  if (error_) return;
  if (!writeToStream(data)) {
    dataTask_->cancel();
    return;
  }
  // Running total that the download subclass uses for progress.
  downloadedBytes_ += data.size();
}

void KMURLSessionDataTaskDelegate::didSendBodyData(std::int64_t, std::int64_t) {}

void KMURLSessionDataTaskDelegate::didCompleteWithError(const std::optional<platform::Error>& error) {
  // A stream that failed cancelled the task itself: its error is the outcome, not the cancellation.
  if (!error_ && error && error->domain() == platform::URLError::kDomain &&
      error->code() == platform::URLError::kCancelled) {
    taskDidCancel();
    return;
  }
  // The first recorded error is kept, so a stream error beats the transport error that came with
  // it.
  if (!error_ && error) error_ = std::make_shared<platform::Error>(*error);
  taskDidFinish();
}

bool KMURLSessionDataTaskDelegate::openStream() {
  return true;
}

bool KMURLSessionDataTaskDelegate::writeToStream(const platform::Data& data) {
  memory_.append(data.begin(), data.end());
  return true;
}

void KMURLSessionDataTaskDelegate::closeStream() {}

void KMURLSessionDataTaskDelegate::taskDidCancel() {
  closeStream();
  // The try setter makes a second completion a no-op.
  source_->trySetCancelled();
}

void KMURLSessionDataTaskDelegate::taskDidFinish() {
  // Finishes with result_, which subclasses may fill in; otherwise it stays a default Value.
  finishWith(error_, result_);
}

void KMURLSessionDataTaskDelegate::finishWith(std::shared_ptr<platform::Error> error,
                                              platform::Value result) {
  closeStream();
  if (error) {
    source_->trySetError(std::move(error));
  } else {
    source_->trySetResult(std::move(result));
  }
}
