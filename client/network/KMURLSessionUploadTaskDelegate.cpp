/*
 * Adds an upload progress callback to a JSON data-task delegate; the session's body-sent reports
 * feed it, and it runs on the main queue.
 */
#include "client/network/KMURLSessionUploadTaskDelegate.h"

#include <cmath>

#include "platform/dispatch/DispatchQueue.h"

KMURLSessionUploadTaskDelegate::KMURLSessionUploadTaskDelegate(
    Passkey, std::shared_ptr<platform::URLSessionTask> dataTask, ProgressBlock progressBlock)
    : KMURLSessionJSONDataTaskDelegate(Passkey{}, std::move(dataTask)),
      progressBlock_(std::move(progressBlock)) {}

std::shared_ptr<KMURLSessionUploadTaskDelegate> KMURLSessionUploadTaskDelegate::taskDelegateForDataTask(
    std::shared_ptr<platform::URLSessionTask> dataTask, const std::shared_ptr<TLCancellationToken>& token,
    ProgressBlock uploadProgressBlock) {
  auto delegate = std::make_shared<KMURLSessionUploadTaskDelegate>(Passkey{}, std::move(dataTask),
                                                                   std::move(uploadProgressBlock));
  delegate->observe(token);
  return delegate;
}

void KMURLSessionUploadTaskDelegate::didSendBodyData(std::int64_t totalBytesSent,
                                                     std::int64_t totalBytesExpectedToSend) {
  // An unknown or zero expected size is skipped, which also avoids dividing by zero.
  if (!progressBlock_ || totalBytesExpectedToSend <= 0) return;
  // Rounded to the nearest whole percent: 1 of 3 bytes gives 33, and 2 of 3 gives 67.
  const int percent = static_cast<int>(
      std::lround(static_cast<double>(totalBytesSent) / static_cast<double>(totalBytesExpectedToSend) * 100));
  // The block is copied into the task, so the main-queue call does not reach back into the
  // delegate.
  platform::DispatchQueue::main()->async([block = progressBlock_, percent] { block(percent); });
}
