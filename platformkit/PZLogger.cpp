/*
 * Builds log entries per logging behaviour and prints them through platform::log only when
 * PZSettings has that behaviour turned on. A logger whose behaviour is off is inactive from
 * construction, so all its appends do nothing. emitToNSLog masks the registered strings, caps the
 * length and clears the buffer. The static helpers share a table of replacements and a table of
 * start times keyed by tag, both guarded by PZSettings::mutex(). A timed entry needs
 * registerCurrentTime before singleShotLogEntryWithTimestampTag for the same tag.
 */
#include "platformkit/PZLogger.h"

#include <map>

#include "platform/foundation/Log.h"
#include "platformkit/PZSettings.h"
#include "platformkit/internal/PZInternalUtility.h"

namespace platformkit {
namespace {

using platform::MutexLock;

// An entry longer than this many bytes is cut to this length and prefixed with "TRUNCATED: ".
constexpr std::size_t kMaxEntryLength = 10000;
constexpr std::size_t kManyStartTimes = 1000;

// fetch_add returns the old value, so the first active logger gets serial 1111 and the next gets
// 1112.
std::atomic<std::uint64_t> serialCounter{1111};

struct Tables {
  std::map<std::string, std::string> replacements;
  std::map<std::uint64_t, std::uint64_t> startTimes;
};

Tables& tables() {
  static auto* instance = new Tables;  // guarded by PZSettings::mutex(); lives for the process
  return *instance;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The next search starts after the inserted text, so a replacement that contains the searched
  // text is not replaced again and the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

bool PZLogger::isEnabled(const std::string& behavior) {
  return PZSettings::isLoggingBehaviorEnabled(behavior);
}

PZLogger::PZLogger(std::string loggingBehavior)
    : isActive_(isEnabled(loggingBehavior)), behavior_(std::move(loggingBehavior)) {
  // An inactive logger keeps serial 0 and uses up no serial number.
  if (isActive_) serialNumber_ = generateSerialNumber();
}

void PZLogger::appendString(const std::string& text) {
  if (isActive_) contents_ += text;
}

void PZLogger::appendKeyValue(const std::string& key, const std::string& value) {
  // An empty value adds nothing; key "token" with value "abc" appends "  token:\tabc\n".
  if (isActive_ && !value.empty()) contents_ += "  " + key + ":\t" + value + "\n";
}

void PZLogger::setContents(std::string contents) {
  if (isActive_) contents_ = std::move(contents);
}

void PZLogger::emitToNSLog() {
  if (!isActive_) return;
  std::map<std::string, std::string> replacements;
  {
    MutexLock lock(PZSettings::mutex());
    // The table is copied under the lock and applied outside it, so the mutex is not held while
    // the entry is scanned.
    replacements = tables().replacements;
  }
  for (const auto& [from, to] : replacements) replaceAll(contents_, from, to);
  // Counted in bytes: the texts the kit logs are mostly ASCII.
  const std::string text =
      contents_.size() > kMaxEntryLength ? "TRUNCATED: " + contents_.substr(0, kMaxEntryLength) : contents_;
  platform::log("PZLog: " + text);
  contents_.clear();
}

std::uint64_t PZLogger::generateSerialNumber() {
  return serialCounter.fetch_add(1);
}

void PZLogger::singleShotLogEntry(const std::string& behavior, const std::string& logEntry) {
  if (!isEnabled(behavior)) return;
  PZLogger logger(behavior);
  logger.appendString(logEntry);
  logger.emitToNSLog();
}

void PZLogger::registerCurrentTime(const std::string& behavior, std::uint64_t tag) {
  if (!isEnabled(behavior)) return;
  bool tooMany = false;
  {
    MutexLock lock(PZSettings::mutex());
    tooMany = tables().startTimes.size() >= kManyStartTimes;
  }
  // The warning is logged after the lock above is released, because emitting takes
  // PZSettings::mutex() again; the new time is still recorded.
  if (tooMany)
    singleShotLogEntry("developer_errors",
                       "Unexpectedly large number of outstanding perf logging start times, something is "
                       "likely wrong.");
  MutexLock lock(PZSettings::mutex());
  tables().startTimes[tag] = PZInternalUtility::currentTimeInMilliseconds();
}

void PZLogger::singleShotLogEntryWithTimestampTag(const std::string& behavior, std::uint64_t tag,
                                                  const std::string& message) {
  if (!isEnabled(behavior)) return;
  std::uint64_t start = 0;
  {
    MutexLock lock(PZSettings::mutex());
    const auto found = tables().startTimes.find(tag);
    if (found == tables().startTimes.end()) return;
    start = found->second;
    // Erasing means each registered tag times one entry; a second call with the same tag finds
    // nothing and logs nothing.
    tables().startTimes.erase(found);
  }
  const std::uint64_t elapsed = PZInternalUtility::currentTimeInMilliseconds() - start;
  singleShotLogEntry(behavior, message + std::to_string(elapsed) + " msec");
}

void PZLogger::registerStringToReplace(const std::string& text, std::optional<std::string> replacement) {
  // With no logging behaviour set at all, nothing is registered, so strings registered at that
  // time are not masked later.
  if (PZSettings::loggingBehavior().empty()) return;
  MutexLock lock(PZSettings::mutex());
  if (replacement)
    tables().replacements[text] = *replacement;
  else
    tables().replacements.erase(text);
}

}  // namespace platformkit
