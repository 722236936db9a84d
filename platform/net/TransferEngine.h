#pragma once

#include <memory>

namespace platform {

class URLSessionTask;

// The one libcurl multi handle of the process and the I/O thread that drives it. Lives for the whole
// process: tasks may still be in flight when main returns.
class TransferEngine {
 public:
  static TransferEngine& shared();

  void start(std::shared_ptr<URLSessionTask> task);
  void cancel(std::shared_ptr<URLSessionTask> task);

  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

 private:
  TransferEngine();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
