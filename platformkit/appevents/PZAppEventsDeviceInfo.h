#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/foundation/Value.h"

namespace platformkit {

// The "extinfo" device description sent with every activities post: facts read once per process, plus
// carrier, time zone and free disk, which are re-read when older than half an hour.
class PZAppEventsDeviceInfo {
  struct Token {};

 public:
  static constexpr double kGroup1RecheckInterval = 1800;

  static PZAppEventsDeviceInfo& shared();
  static void extendDictionaryWithDeviceInfo(platform::Dictionary& dictionary);

  explicit PZAppEventsDeviceInfo(Token);

  std::string encodedDeviceInfo() EXCLUDES(mutex_);
  void setEncodedDeviceInfo(const std::string& text) EXCLUDES(mutex_);

 private:
  void collectPersistentData();
  bool isGroup1Expired(double now) const REQUIRES(mutex_);
  void collectGroup1Data(double now) REQUIRES(mutex_);
  std::string generateEncoding() const REQUIRES(mutex_);
  static double totalDiskSpace();
  static double remainingDiskSpace();
  static unsigned coreCount();
  static std::string carrier();
  static std::string timeZoneAbbreviation();

  // constant after construction
  std::string bundleIdentifier_;
  std::string longVersion_;
  std::string shortVersion_;
  std::string locale_;
  std::string systemVersion_;
  std::string machine_;
  unsigned coreCount_ = 0;
  double screenWidth_ = 0;
  double screenHeight_ = 0;
  double screenScale_ = 0;
  long long totalDiskGiB_ = 0;

  // guarded by mutex_
  platform::Mutex mutex_;
  std::string carrier_ GUARDED_BY(mutex_);
  std::string timeZone_ GUARDED_BY(mutex_);
  long long remainingDiskGiB_ GUARDED_BY(mutex_) = 0;
  double lastGroup1Check_ GUARDED_BY(mutex_) = 0;
  bool encodingNeeded_ GUARDED_BY(mutex_) = true;
  std::optional<std::string> encoded_ GUARDED_BY(mutex_);
};

}  // namespace platformkit
