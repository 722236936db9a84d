/*
 * Counts the begun uses of each path and keeps that path's KMMultiProcessFileLock held from the
 * first begin to the last end. One mutex covers the whole map even while a first begin blocks on
 * another process, so every other begin, end and count query in this process waits meanwhile.
 */
#include "client/runtime/KMMultiProcessFileLockController.h"

std::shared_ptr<KMMultiProcessFileLockController> KMMultiProcessFileLockController::sharedController() {
  static const auto controller = std::make_shared<KMMultiProcessFileLockController>();
  return controller;
}

bool KMMultiProcessFileLockController::beginLockedContentAccessForFileAtPath(const std::string& path,
                                                                             platform::Error* error) {
  platform::MutexLock guard(mutex_);
  auto& entry = entries_[path];
  if (!entry.lock) entry.lock = KMMultiProcessFileLock::lockForFileWithPath(path);
  // Later uses only count; a failed first lock erases the fresh entry so that the next begin tries
  // again.
  if (entry.count == 0 && !entry.lock->lock(error)) {
    entries_.erase(path);
    return false;
  }
  ++entry.count;
  return true;
}

void KMMultiProcessFileLockController::endLockedContentAccessForFileAtPath(const std::string& path) {
  platform::MutexLock guard(mutex_);
  const auto found = entries_.find(path);
  if (found == entries_.end()) return;
  // Releasing while other uses of the path are still open would let another process in beside them.
  if (--found->second.count > 0) return;
  // The count reached zero: the entry goes, so the next begin makes a new lock object.
  found->second.lock->unlock();
  entries_.erase(found);
}

std::size_t KMMultiProcessFileLockController::lockedContentAccessCountForFileAtPath(
    const std::string& path) const {
  platform::MutexLock guard(mutex_);
  const auto found = entries_.find(path);
  return found == entries_.end() ? 0 : found->second.count;
}
