#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/Format.h"

namespace platformkit {

// The kit's only way to the log: an entry is collected and printed only when its logging behaviour is on
// in PZSettings; registered strings (access tokens) are masked in everything printed.
class PZLogger {
 public:
  explicit PZLogger(std::string loggingBehavior);
  PZLogger(const PZLogger&) = delete;
  PZLogger& operator=(const PZLogger&) = delete;

  bool isActive() const { return isActive_; }
  std::uint64_t loggerSerialNumber() const { return serialNumber_; }
  const std::string& loggingBehavior() const { return behavior_; }
  const std::string& contents() const { return contents_; }

  void appendString(const std::string& text);
  template <class... Args>
  void appendFormat(std::string_view format, Args&&... arguments) {
    if (isActive_) appendString(platform::format(format, std::forward<Args>(arguments)...));
  }
  void appendKeyValue(const std::string& key, const std::string& value);
  void setContents(std::string contents);
  void emitToNSLog();

  static std::uint64_t generateSerialNumber();
  static void singleShotLogEntry(const std::string& behavior, const std::string& logEntry);
  template <class... Args>
  static void singleShotLogEntryFormat(const std::string& behavior, std::string_view format,
                                       Args&&... arguments) {
    if (isEnabled(behavior))
      singleShotLogEntry(behavior, platform::format(format, std::forward<Args>(arguments)...));
  }
  static void registerCurrentTime(const std::string& behavior, std::uint64_t tag);
  // Logs the message followed by the milliseconds since registerCurrentTime for the tag, once.
  static void singleShotLogEntryWithTimestampTag(const std::string& behavior, std::uint64_t tag,
                                                 const std::string& message);
  // Replacement of nullopt removes the entry.
  static void registerStringToReplace(const std::string& text, std::optional<std::string> replacement);

 private:
  static bool isEnabled(const std::string& behavior);

  bool isActive_ = false;
  std::uint64_t serialNumber_ = 0;
  std::string behavior_;
  std::string contents_;
};

}  // namespace platformkit
