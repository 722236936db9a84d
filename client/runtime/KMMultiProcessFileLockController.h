#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>

#include "client/runtime/KMMultiProcessFileLock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"

// The one registry of the process's file locks: it maps a file path to its lock and counts the begun uses
// of each path, holding the lock from the first begin to the last end.
class KMMultiProcessFileLockController {
 public:
  static std::shared_ptr<KMMultiProcessFileLockController> sharedController();

  // Takes the path's lock when this is the first use (waiting for other processes), then counts one more
  // use. Fails, counting nothing, when the lock file cannot be opened.
  [[nodiscard]] bool beginLockedContentAccessForFileAtPath(const std::string& path,
                                                           platform::Error* error = nullptr);
  // Counts one use less; the last one releases the lock. A path that was not begun changes nothing.
  void endLockedContentAccessForFileAtPath(const std::string& path);
  std::size_t lockedContentAccessCountForFileAtPath(const std::string& path) const;

 private:
  struct Entry {
    std::shared_ptr<KMMultiProcessFileLock> lock;
    std::size_t count = 0;
  };

  // Held while a begin waits for another process, as the count and the lock change together.
  mutable platform::Mutex mutex_;
  std::unordered_map<std::string, Entry> entries_ GUARDED_BY(mutex_);
};
