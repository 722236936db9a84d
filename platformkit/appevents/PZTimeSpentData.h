#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"

namespace platformkit {

// Measures the time spent in the application across activations: keeps the running session in a library
// file while inactive and, on activation, logs a new session and the close of the last one.
class PZTimeSpentData {
  struct Token {};

 public:
  static constexpr std::int64_t kDefaultSecondsIdleToBeNewSession = 60;
  static constexpr std::int32_t kMaxInterruptions = 200;

  static PZTimeSpentData& singleton();
  static void suspend();
  static void restore(bool calledFromActivateApp);
  static void setSourceApplication(const std::optional<std::string>& sourceApplication,
                                   const std::string& url);
  static void setSourceApplication(const std::optional<std::string>& sourceApplication, bool isFromAppLink);
  static std::string getSourceApplication();
  static void resetSourceApplication();
  static void registerAutoResetSourceApplication();
  // The bucket index of a time away.
  static int sessionQuantaIndex(std::int64_t secondsAway);
  static std::string timeSpentFileName();
  // A new process: nothing loaded, no launch source.
  static void reset();

  explicit PZTimeSpentData(Token) {}

  void instanceSuspend() EXCLUDES(mutex_);
  void instanceRestore(bool calledFromActivateApp) EXCLUDES(mutex_);

 private:
  platform::Mutex mutex_;
  bool isCurrentlyLoaded_ GUARDED_BY(mutex_) = false;
  bool shouldLogActivateEvent_ GUARDED_BY(mutex_) = false;
  bool shouldLogDeactivateEvent_ GUARDED_BY(mutex_) = false;
  std::int64_t secondsSpentInCurrentSession_ GUARDED_BY(mutex_) = 0;
  std::int64_t timeSinceLastSuspend_ GUARDED_BY(mutex_) = 0;
  std::int32_t numInterruptionsInCurrentSession_ GUARDED_BY(mutex_) = 0;
  std::int64_t lastRestoreTime_ GUARDED_BY(mutex_) = 0;
  std::int64_t numSecondsIdleToBeNewSession_ GUARDED_BY(mutex_) = kDefaultSecondsIdleToBeNewSession;
};

}  // namespace platformkit
