#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"

// An exclusive advisory lock on the companion lock file of a file ("name.kmlock" beside it), which keeps
// other processes sharing the file out while it is held. Within one process it does not nest.
class KMMultiProcessFileLock {
  struct Passkey {};

 public:
  static std::shared_ptr<KMMultiProcessFileLock> lockForFileWithPath(const std::string& filePath);
  KMMultiProcessFileLock(Passkey, std::string filePath);
  ~KMMultiProcessFileLock();
  KMMultiProcessFileLock(const KMMultiProcessFileLock&) = delete;
  KMMultiProcessFileLock& operator=(const KMMultiProcessFileLock&) = delete;

  const std::string& filePath() const { return filePath_; }
  const std::string& lockFilePath() const { return lockFilePath_; }

  // Blocks while another process holds the lock; returns at once when this object already holds it. A lock
  // file that cannot be opened (a missing folder, no permission) fails with the file error.
  [[nodiscard]] bool lock(platform::Error* error = nullptr);
  // Releases the lock if held.
  void unlock();
  bool isLocked() const;

 private:
  [[nodiscard]] bool tryLockLocked(platform::Error* error) REQUIRES(mutex_);
  void unlockLocked() REQUIRES(mutex_);

  // Constant after construction.
  const std::string filePath_;
  const std::string lockFilePath_;

  mutable platform::Mutex mutex_;
  // -1 while not held; 0 is a descriptor like any other.
  int fileDescriptor_ GUARDED_BY(mutex_) = -1;
};
