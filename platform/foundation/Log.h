#pragma once

#include <functional>
#include <string_view>

namespace platform {

// The platform log: one line at a time to a sink that tests can replace (stderr by default).
using LogSink = std::function<void(std::string_view line)>;

void log(std::string_view line);

// Installs a new sink and returns the previous one; an empty sink restores stderr.
LogSink setLogSink(LogSink sink);

}  // namespace platform
