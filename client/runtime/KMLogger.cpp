/*
 * Builds the level and tag prefix for log lines and picks the starting level from the
 * application's environment.
 */
#include "client/runtime/KMLogger.h"

#include "client/runtime/KMApplication.h"

KMLogger::KMLogger()
    : logLevel_(KMApplication::currentApplication()->isAppStoreEnvironment() ? KMLoggingLevelNone
                                                                             : KMLoggingLevelWarning) {}

std::shared_ptr<KMLogger> KMLogger::sharedLogger() {
  // Made once, on first call; C++ guarantees that only one thread constructs it even when several
  // call at once.
  static const std::shared_ptr<KMLogger> logger = std::make_shared<KMLogger>();
  return logger;
}

std::optional<std::string> KMLogger::_descriptionForLogLevel(uint8_t level) {
  switch (level) {
    case KMLoggingLevelError:
      return "Error";
    case KMLoggingLevelWarning:
      return "Warning";
    case KMLoggingLevelInfo:
      return "Info";
    case KMLoggingLevelDebug:
      return "Debug";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> KMLogger::_descriptionForLoggingTag(uint8_t tag) {
  if (tag == KMLoggingTagCrashReporting) return "Crash Reporting";
  return std::nullopt;
}

// Warning with the crash-reporting tag gives "[Warning][Crash Reporting]: "; with the common tag,
// which has no name, it gives "[Warning]: ".
std::string KMLogger::linePrefix(uint8_t level, uint8_t tag) {
  const auto levelName = _descriptionForLogLevel(level);
  std::string prefix = platform::format("[%@]", levelName ? platform::Value(*levelName) : platform::Value());
  if (const auto tagName = _descriptionForLoggingTag(tag)) prefix += platform::format("[%@]", *tagName);
  return prefix + ": ";
}
