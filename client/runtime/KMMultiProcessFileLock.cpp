#include "client/runtime/KMMultiProcessFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/foundation/FileError.h"

std::shared_ptr<KMMultiProcessFileLock> KMMultiProcessFileLock::lockForFileWithPath(
    const std::string& filePath) {
  return std::make_shared<KMMultiProcessFileLock>(Passkey{}, filePath);
}

KMMultiProcessFileLock::KMMultiProcessFileLock(Passkey, std::string filePath)
    : filePath_(std::move(filePath)), lockFilePath_(filePath_ + ".kmlock") {}

KMMultiProcessFileLock::~KMMultiProcessFileLock() {
  unlock();
}

bool KMMultiProcessFileLock::lock(platform::Error* error) {
  platform::MutexLock guard(mutex_);
  if (fileDescriptor_ >= 0) return true;
  return tryLockLocked(error);
}

void KMMultiProcessFileLock::unlock() {
  platform::MutexLock guard(mutex_);
  unlockLocked();
}

bool KMMultiProcessFileLock::isLocked() const {
  platform::MutexLock guard(mutex_);
  return fileDescriptor_ >= 0;
}

bool KMMultiProcessFileLock::tryLockLocked(platform::Error* error) {
  int fd;
  do {
    fd = ::open(lockFilePath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0777);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (error) *error = platform::fileWriteError({errno, std::generic_category()}, lockFilePath_);
    return false;
  }
  // flock, not a record lock: it excludes every other open of the file, also within this process, and it
  // survives the closing of another descriptor of the same file.
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const std::error_code code(errno, std::generic_category());
    ::close(fd);
    if (error) *error = platform::fileWriteError(code, lockFilePath_);
    return false;
  }
  fileDescriptor_ = fd;
  return true;
}

void KMMultiProcessFileLock::unlockLocked() {
  if (fileDescriptor_ < 0) return;
  // The lock file stays: deleting it would let another process lock a new file while one holds the old.
  ::close(fileDescriptor_);
  fileDescriptor_ = -1;
}
