/*
 * Streams a download into a file through a POSIX descriptor. The file is opened and truncated when
 * the response arrives, chunks are written fully, and the descriptor is closed when the task
 * finishes. Any POSIX failure is recorded as error_, which makes the base class cancel the task
 * and finish with that error. Finishing turns transport errors into the client's errors using the
 * status code, rejects statuses outside 200–399, and otherwise succeeds with an empty Value.
 */
#include "client/network/KMURLSessionFileDownloadTaskDelegate.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/network/KMURLSessionJSONDataTaskDelegate.h"
#include "client/runtime/KMErrorUtilities.h"

KMURLSessionFileDownloadTaskDelegate::KMURLSessionFileDownloadTaskDelegate(
    Passkey, std::shared_ptr<platform::URLSessionTask> dataTask, std::string targetFilePath,
    ProgressBlock progressBlock)
    : KMURLSessionDataTaskDelegate(Passkey{}, std::move(dataTask)),
      targetFilePath_(std::move(targetFilePath)),
      progressBlock_(std::move(progressBlock)) {}

KMURLSessionFileDownloadTaskDelegate::~KMURLSessionFileDownloadTaskDelegate() {
  // Closes the descriptor if the delegate is destroyed before the task finished.
  if (fd_ >= 0) ::close(fd_);
}

std::shared_ptr<KMURLSessionFileDownloadTaskDelegate>
KMURLSessionFileDownloadTaskDelegate::taskDelegateForDataTask(
    std::shared_ptr<platform::URLSessionTask> dataTask, const std::shared_ptr<TLCancellationToken>& token,
    std::string targetFilePath, ProgressBlock progressBlock) {
  auto delegate = std::make_shared<KMURLSessionFileDownloadTaskDelegate>(
      Passkey{}, std::move(dataTask), std::move(targetFilePath), std::move(progressBlock));
  // Must run after make_shared, for the same weak_from_this reason as in the base class.
  delegate->observe(token);
  return delegate;
}

void KMURLSessionFileDownloadTaskDelegate::recordStreamError(int code) {
  // Takes errno's description from strerror.
  error_ = std::make_shared<platform::Error>(
      "NSPOSIXErrorDomain", code,
      platform::Dictionary{{platform::Error::kLocalizedDescriptionKey, std::strerror(code)}});
}

bool KMURLSessionFileDownloadTaskDelegate::openStream() {
  // O_TRUNC wipes any earlier content, so a retried download starts over. New files get mode 0644.
  fd_ = ::open(targetFilePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ >= 0) return true;
  recordStreamError(errno);
  return false;
}

bool KMURLSessionFileDownloadTaskDelegate::writeToStream(const platform::Data& data) {
  // When open failed there is no descriptor, and the write fails, which cancels the task.
  if (fd_ < 0) return false;
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t count = ::write(fd_, data.data() + written, data.size() - written);
    if (count < 0) {
      // Loops until the whole chunk is written. Partial writes continue from the offset, and EINTR
      // retries the same write.
      if (errno == EINTR) continue;
      recordStreamError(errno);
      return false;
    }
    written += static_cast<std::size_t>(count);
  }
  return true;
}

void KMURLSessionFileDownloadTaskDelegate::closeStream() {
  if (fd_ < 0) return;
  // A close failure is recorded only if nothing failed before it. Resetting fd_ to -1 makes the
  // second call, from finishWith, a no-op.
  if (::close(fd_) != 0 && !error_) recordStreamError(errno);
  fd_ = -1;
}

void KMURLSessionFileDownloadTaskDelegate::didReceiveData(const platform::Data& data) {
  KMURLSessionDataTaskDelegate::didReceiveData(data);
  const auto response = this->response();
  // Without an announced length there is no share to report.
  if (error_ || !progressBlock_ || !response || response->expectedContentLength <= 0) return;
  // For example, 2,500 of 10,000 bytes reports 25. The cast truncates, so 2,599 bytes still
  // reports 25.
  progressBlock_(static_cast<int>(static_cast<double>(downloadedBytes_) /
                                  static_cast<double>(response->expectedContentLength) * 100));
}

void KMURLSessionFileDownloadTaskDelegate::taskDidFinish() {
  closeStream();
  const auto response = this->response();
  // Status is 0 when no response arrived, so that case fails the status check too.
  const long status = response ? response->statusCode : 0;
  if (error_) {
    error_ = KMURLSessionJSONDataTaskDelegate::transportError(*error_, status);
  } else if (status < 200 || status >= 400) {
    error_ = KMErrorUtilities::errorWithCode(
        KMErrorCode::kInternalServer, "Response status code was unacceptable: " + std::to_string(status));
  }
  // On success the result is an empty Value, the "nil" the session header promises.
  finishWith(error_, platform::Value());
}
