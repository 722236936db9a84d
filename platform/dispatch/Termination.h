#pragma once

#include <exception>
#include <string_view>

// How the dispatch layer stops the program when work breaks a rule the platform would crash on.
namespace platform {

// Logs the line through the platform log and aborts.
[[noreturn]] void terminateWithMessage(std::string_view message);

// An exception that reached the top of dispatched work: logged with its name and reason, then abort.
[[noreturn]] void terminateOnUncaughtException(std::exception_ptr exception);

}  // namespace platform
