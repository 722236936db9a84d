/*
 * Sends each log line either to an installed sink or to stderr. One process-wide mutex orders
 * lines and sink replacement; the sink runs while it is held, so a sink must not call log itself.
 */
#include "platform/foundation/Log.h"

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "platform/foundation/NoDestructor.h"

namespace platform {
namespace {

// Never destroyed: detached workers may log while the program exits.
std::mutex& sinkMutex() {
  static NoDestructor<std::mutex> mutex;
  return *mutex;
}

LogSink& currentSink() {
  static NoDestructor<LogSink> sink;
  return *sink;
}

}  // namespace

void log(std::string_view line) {
  std::lock_guard lock(sinkMutex());
  if (currentSink()) {
    currentSink()(line);
    return;
  }
  // The newline is appended before a single fwrite so that each line leaves in one call.
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

LogSink setLogSink(LogSink sink) {
  std::lock_guard lock(sinkMutex());
  return std::exchange(currentSink(), std::move(sink));
}

}  // namespace platform
