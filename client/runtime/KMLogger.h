#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"

enum KMLoggingLevel : uint8_t {
  KMLoggingLevelNone = 0,
  KMLoggingLevelError = 1,
  KMLoggingLevelWarning = 2,
  KMLoggingLevelInfo = 3,
  KMLoggingLevelDebug = 4
};

enum KMLoggingTag : uint8_t { KMLoggingTagCommon = 0, KMLoggingTagCrashReporting = 100 };

// The client's diagnostic log: lines at or under the logger's level go to the platform log, prefixed with
// the level's name and the tag's name.
class KMLogger {
 public:
  // Silent in an App Store build, warnings and errors otherwise.
  KMLogger();

  static std::shared_ptr<KMLogger> sharedLogger();

  // Formats "%@"-style arguments into the message; nothing is formatted for a line that is not written.
  template <class... Args>
  void logMessageWithLevel(KMLoggingLevel level, KMLoggingTag tag, std::string_view format, Args&&... args) {
    if (format.data() == nullptr || !shouldLogLevel(level)) return;
    platform::log(
        platform::format(linePrefix(level, tag) + std::string(format), std::forward<Args>(args)...));
  }

  uint8_t logLevel() const { return logLevel_.load(std::memory_order_relaxed); }
  void setLogLevel(uint8_t level) { logLevel_.store(level, std::memory_order_relaxed); }

  static std::optional<std::string> _descriptionForLogLevel(uint8_t level);
  static std::optional<std::string> _descriptionForLoggingTag(uint8_t tag);

 private:
  bool shouldLogLevel(uint8_t level) const { return level != KMLoggingLevelNone && level <= logLevel(); }
  static std::string linePrefix(uint8_t level, uint8_t tag);

  std::atomic<uint8_t> logLevel_;
};
