#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/runtime/TLTask.h"

class KMRESTCommand;
class TLCancellationToken;

// Bits of the options a command runs with.
enum KMCommandRunningOptions : unsigned {
  KMCommandRunningOptionRetryIfFailed = 1,
};

// The one door to the backend: runs commands and ends each with a KMCommandResult, an error or cancellation.
class KMCommandRunning {
 public:
  using ResultTask = std::shared_ptr<TLTask<platform::Value>>;
  using TokenPtr = std::shared_ptr<TLCancellationToken>;
  using ProgressBlock = std::function<void(int percentDone)>;

  virtual ~KMCommandRunning() = default;

  virtual ResultTask runCommandAsync(const std::shared_ptr<KMRESTCommand>& command, unsigned options,
                                     const TokenPtr& cancellationToken = nullptr) = 0;
  virtual ResultTask runFileUploadCommandAsync(const std::shared_ptr<KMRESTCommand>& command,
                                               const std::optional<std::string>& contentType,
                                               const std::string& contentSourceFilePath, unsigned options,
                                               const TokenPtr& cancellationToken,
                                               ProgressBlock progressBlock) = 0;
  // Ends with nil once the file is written; always retries.
  virtual ResultTask runFileDownloadCommandAsyncWithFileURL(const std::string& fileURL,
                                                            const std::string& targetFilePath,
                                                            const TokenPtr& cancellationToken,
                                                            ProgressBlock progressBlock) = 0;

  virtual std::string applicationId() const = 0;
  virtual std::string clientKey() const = 0;
  virtual double initialRetryDelay() const = 0;
  virtual void setInitialRetryDelay(double seconds) = 0;
};
