#pragma once

#include <functional>

#include "client/network/KMURLSessionJSONDataTaskDelegate.h"

// A JSON delegate for a file upload that reports the share of the body sent, in percent, on the main queue.
class KMURLSessionUploadTaskDelegate : public KMURLSessionJSONDataTaskDelegate {
 public:
  using ProgressBlock = std::function<void(int percentDone)>;

  KMURLSessionUploadTaskDelegate(Passkey, std::shared_ptr<platform::URLSessionTask> dataTask,
                                 ProgressBlock progressBlock);

  static std::shared_ptr<KMURLSessionUploadTaskDelegate> taskDelegateForDataTask(
      std::shared_ptr<platform::URLSessionTask> dataTask, const std::shared_ptr<TLCancellationToken>& token,
      ProgressBlock uploadProgressBlock);

  void didSendBodyData(std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) override;

 private:
  const ProgressBlock progressBlock_;
};
