/*
 * Declares the delegate that writes a download into a file instead of memory, with optional
 * percent progress.
 */
#pragma once

#include <functional>
#include <string>

#include "client/network/KMURLSessionDataTaskDelegate.h"

// Streams a reply's body into a file, reporting progress against the announced length.
class KMURLSessionFileDownloadTaskDelegate : public KMURLSessionDataTaskDelegate {
 public:
  using ProgressBlock = std::function<void(int percentDone)>;

  KMURLSessionFileDownloadTaskDelegate(Passkey, std::shared_ptr<platform::URLSessionTask> dataTask,
                                       std::string targetFilePath, ProgressBlock progressBlock);
  ~KMURLSessionFileDownloadTaskDelegate() override;

  static std::shared_ptr<KMURLSessionFileDownloadTaskDelegate> taskDelegateForDataTask(
      std::shared_ptr<platform::URLSessionTask> dataTask, const std::shared_ptr<TLCancellationToken>& token,
      std::string targetFilePath, ProgressBlock progressBlock);

  const std::string& targetFilePath() const { return targetFilePath_; }
  void didReceiveData(const platform::Data& data) override;

 protected:
  bool openStream() override;
  bool writeToStream(const platform::Data& data) override;
  void closeStream() override;
  void taskDidFinish() override;

 private:
  void recordStreamError(int code);

  const std::string targetFilePath_;
  // May be empty, in which case no progress is reported.
  const ProgressBlock progressBlock_;
  // -1 means no file is open, either before the response arrives or after closing.
  int fd_ = -1;
};
