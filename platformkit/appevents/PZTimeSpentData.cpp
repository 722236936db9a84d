/*
 * Tracks session time on a single process-wide PZTimeSpentData guarded by mutex_. suspend adds the
 * seconds since the last restore and writes them, with the interruption count and the suspend
 * time, to a JSON file, then marks the state unloaded. restore reads that file back and decides
 * from the idle gap whether a new session has begun. When called from app activation, it logs the
 * activate and deactivate events after releasing the lock. The launch source sits in a separate
 * mutex-guarded global, which registerAutoResetSourceApplication clears whenever the app enters
 * the background. suspend does nothing until a restore has loaded the state.
 */
#include "platformkit/appevents/PZTimeSpentData.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/foundation/Format.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/ApplicationLoop.h"
#include "platformkit/PZLogger.h"
#include "platformkit/appevents/PZAppEvents.h"
#include "platformkit/appevents/PZAppEventsUtility.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZInternalUtility.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;

namespace {

// Ascending upper bounds, in seconds, for the time between sessions. The last entry is the largest
// int64, so every value up to it finds a bucket.
constexpr std::array<std::int64_t, 20> kSessionQuanta = {
    300,      900,      1800,     3600,     21600,
    43200,    86400,    172800,   259200,   604800,
    1209600,  1814400,  2419200,  5184000,  7776000,
    10368000, 12960000, 15552000, 31536000, std::numeric_limits<std::int64_t>::max()};

// The launch source has its own mutex, separate from PZTimeSpentData::mutex_, so it can be set
// from notification handlers without touching session state.
struct LaunchSource {
  platform::Mutex mutex;
  std::optional<std::string> sourceApplication GUARDED_BY(mutex);
  bool isFromAppLink GUARDED_BY(mutex) = false;
  std::shared_ptr<platform::NotificationCenter::Observer> observer GUARDED_BY(mutex);
};

LaunchSource& launchSource() {
  // Allocated and never destroyed, so the object stays usable even during static destruction at
  // process exit.
  static auto* instance = new LaunchSource;
  return *instance;
}

// A missing dictionary, a missing key or a non-number value reads as 0. A malformed file therefore
// restores as all zeros.
long long integer(const Dictionary* fields, const char* key) {
  const Value* value = fields ? fields->find(key) : nullptr;
  return value && value->number() ? value->number()->longLongValue() : 0;
}

}  // namespace

PZTimeSpentData& PZTimeSpentData::singleton() {
  static auto* instance = new PZTimeSpentData(Token{});
  return *instance;
}

std::string PZTimeSpentData::timeSpentFileName() {
  std::string prefix = kPZPrefix;
  // Dots in the prefix become '-', so the file name contains no dots other than the one before
  // "json".
  for (char& c : prefix)
    if (c == '.') c = '-';
  return prefix + "-sdk-AppEventsTimeSpent.json";
}

void PZTimeSpentData::suspend() {
  singleton().instanceSuspend();
}

void PZTimeSpentData::restore(bool calledFromActivateApp) {
  singleton().instanceRestore(calledFromActivateApp);
}

void PZTimeSpentData::reset() {
  auto& data = singleton();
  {
    platform::MutexLock lock(data.mutex_);
    data.isCurrentlyLoaded_ = false;
    data.shouldLogActivateEvent_ = data.shouldLogDeactivateEvent_ = false;
    data.secondsSpentInCurrentSession_ = data.timeSinceLastSuspend_ = data.lastRestoreTime_ = 0;
    data.numInterruptionsInCurrentSession_ = 0;
  }
  // Called after the block closes, so the two mutexes are never held together.
  resetSourceApplication();
}

// Returns the first bucket whose bound is at least the time away. Example: 1000 s is past 300 and
// 900 but within 1800, giving index 2.
int PZTimeSpentData::sessionQuantaIndex(std::int64_t secondsAway) {
  for (std::size_t i = 0; i < kSessionQuanta.size(); ++i)
    if (kSessionQuanta[i] >= secondsAway) return static_cast<int>(i);
  return static_cast<int>(kSessionQuanta.size() - 1);
}

void PZTimeSpentData::instanceSuspend() {
  PZAppEventsUtility::ensureOnMainThread();
  std::string json;
  {
    platform::MutexLock lock(mutex_);
    // Without a loaded state there is no restore time to measure from, so nothing is added or
    // written.
    if (!isCurrentlyLoaded_) return;
    const std::int64_t now = PZAppEventsUtility::unixTimeNow();
    std::int64_t elapsed = now - lastRestoreTime_;
    // A clock that moved backwards adds nothing rather than shrinking the session.
    if (elapsed < 0) elapsed = 0;
    secondsSpentInCurrentSession_ += elapsed;
    json = platform::JSON::write(Dictionary{{"secondsSpentInCurrentSession", secondsSpentInCurrentSession_},
                                            {"numInterruptions", numInterruptionsInCurrentSession_},
                                            {"lastSuspendTime", now}});
    isCurrentlyLoaded_ = false;
  }
  // Only the JSON text is built under the lock; the file is written after it is released.
  if (json.empty()) return;
  const auto path = PZAppEventsUtility::persistenceFilePath(timeSpentFileName());
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  const auto temporary = path.string() + ".tmp";
  {
    // Writing to a ".tmp" file and then renaming it means a reader sees either the old file or the
    // complete new one. Failures go into the error_code and do not throw.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << json;
  }
  std::filesystem::rename(temporary, path, error);
  PZLogger::singleShotLogEntryFormat("app_events", "PZTimeSpentData Persist: %@", json);
}

void PZTimeSpentData::instanceRestore(bool calledFromActivateApp) {
  PZAppEventsUtility::ensureOnMainThread();
  bool logActivate = false;
  bool logDeactivate = false;
  std::int64_t sessionSeconds = 0;
  std::int32_t interruptions = 0;
  std::int64_t away = 0;
  {
    platform::MutexLock lock(mutex_);
    // An already loaded state is not reread, so repeated activations don't count extra
    // interruptions or log again.
    if (isCurrentlyLoaded_) return;
    std::optional<std::string> text;
    // The whole file is read as text; a missing or unreadable file leaves text empty and is
    // handled as a fresh start.
    if (std::ifstream in(PZAppEventsUtility::persistenceFilePath(timeSpentFileName()), std::ios::binary);
        in) {
      std::stringstream bytes;
      bytes << in.rdbuf();
      text = bytes.str();
    }
    PZLogger::singleShotLogEntryFormat("app_events", "PZTimeSpentData Restore: %@",
                                       text ? Value(*text) : Value());
    const std::int64_t now = PZAppEventsUtility::unixTimeNow();
    if (text) {
      const Value parsed = platform::JSON::parse(*text);
      const Dictionary* fields = parsed.dictionary();
      // A missing lastSuspendTime reads as 0, which makes the gap equal to now and so always
      // exceeds the idle limit.
      timeSinceLastSuspend_ = now - integer(fields, "lastSuspendTime");
      secondsSpentInCurrentSession_ =
          static_cast<std::int32_t>(integer(fields, "secondsSpentInCurrentSession"));
      numInterruptionsInCurrentSession_ = static_cast<std::int32_t>(integer(fields, "numInterruptions"));
      // A gap beyond the idle limit (60 s by default) starts a new session. Example: 90 s away
      // sets both flags. 45 s away continues the session and adds one interruption, up to 200.
      shouldLogActivateEvent_ = shouldLogDeactivateEvent_ =
          timeSinceLastSuspend_ > numSecondsIdleToBeNewSession_;
      if (!shouldLogActivateEvent_ && numInterruptionsInCurrentSession_ < kMaxInterruptions)
        ++numInterruptionsInCurrentSession_;
    } else {
      // With no saved file there is no previous session to close, so only the activate event is
      // due.
      secondsSpentInCurrentSession_ = 0;
      numInterruptionsInCurrentSession_ = 0;
      shouldLogActivateEvent_ = true;
      shouldLogDeactivateEvent_ = false;
    }
    // The next suspend measures its elapsed time from this moment.
    lastRestoreTime_ = now;
    isCurrentlyLoaded_ = true;
    // Called outside app activation, the state is loaded but no events are logged.
    if (!calledFromActivateApp) return;
    logActivate = shouldLogActivateEvent_;
    logDeactivate = shouldLogDeactivateEvent_;
    sessionSeconds = secondsSpentInCurrentSession_;
    interruptions = numInterruptionsInCurrentSession_;
    away = timeSinceLastSuspend_;
    // The closed session's totals were copied above for the deactivate event, so the counters can
    // start over for the new session.
    if (logDeactivate) {
      secondsSpentInCurrentSession_ = 0;
      numInterruptionsInCurrentSession_ = 0;
    }
  }
  // The events are logged after mutex_ is released, using the copied values. Example: 1000 s away
  // is reported as "session_quanta_2".
  const std::string source = getSourceApplication();
  if (logActivate)
    PZAppEvents::logEvent("pz_mobile_activate_app", Dictionary{{"pz_mobile_launch_source", source}});
  if (logDeactivate)
    PZAppEvents::logEvent("pz_mobile_deactivate_app", static_cast<double>(sessionSeconds),
                          Dictionary{{"pz_mobile_app_interruptions", interruptions},
                                     {"pz_mobile_time_between_sessions",
                                      platform::format("session_quanta_%d", sessionQuantaIndex(away))},
                                     {"pz_mobile_launch_source", source}});
}

void PZTimeSpentData::setSourceApplication(const std::optional<std::string>& sourceApplication,
                                           const std::string& url) {
  const Dictionary parameters = PZInternalUtility::dictionaryFromFBURL(url);
  // The launch counts as an app link when the URL's parameters contain "al_applink_data".
  setSourceApplication(sourceApplication, parameters.contains("al_applink_data"));
}

void PZTimeSpentData::setSourceApplication(const std::optional<std::string>& sourceApplication,
                                           bool isFromAppLink) {
  auto& source = launchSource();
  platform::MutexLock lock(source.mutex);
  source.sourceApplication = sourceApplication;
  source.isFromAppLink = isFromAppLink;
}

std::string PZTimeSpentData::getSourceApplication() {
  auto& source = launchSource();
  platform::MutexLock lock(source.mutex);
  const std::string kind = source.isFromAppLink ? "AppLink" : "Unclassified";
  // Example: an app-link launch from "x" gives "AppLink(x)"; with no source application, only the
  // kind, "AppLink" or "Unclassified", is returned.
  return source.sourceApplication ? platform::format("%@(%@)", kind, *source.sourceApplication) : kind;
}

void PZTimeSpentData::resetSourceApplication() {
  auto& source = launchSource();
  platform::MutexLock lock(source.mutex);
  source.sourceApplication.reset();
  source.isFromAppLink = false;
}

void PZTimeSpentData::registerAutoResetSourceApplication() {
  auto& source = launchSource();
  platform::MutexLock lock(source.mutex);
  // An existing observer means the reset is already registered, so repeated calls add no second
  // observer.
  if (source.observer) return;
  source.observer = platform::NotificationCenter::defaultCenter().addObserverForName(
      platform::ApplicationLoop::kDidEnterBackgroundNotification,
      [](const platform::NotificationCenter::Notification&) { resetSourceApplication(); });
}

}  // namespace platformkit
