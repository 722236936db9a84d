/*
 * Builds platform exceptions that record the call stack when they are made, and converts the
 * exception being handled into one.
 */
#include "platform/foundation/Exception.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace platform {
namespace {

std::vector<std::string> currentCallStack() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  // backtrace_symbols returns one malloc'd block that holds every string, so a single free
  // releases it; at most 64 frames are read.
  std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
  if (!symbols) return {};
  // The first two frames are this function and the exception's constructor.
  std::vector<std::string> lines;
  for (int i = 2; i < count; ++i) lines.emplace_back(symbols.get()[i]);
  return lines;
}

}  // namespace

Exception::Exception(std::string name, std::string reason, Dictionary userInfo)
    : name_(std::move(name)),
      reason_(std::move(reason)),
      userInfo_(std::move(userInfo)),
      callStackSymbols_(currentCallStack()) {}

Exception Exception::fromCurrent() {
  try {
    // Rethrows the exception being handled, so this must be called from inside a catch block; with
    // none active, std::terminate is called.
    throw;
  } catch (const Exception& exception) {
    // A platform exception is copied as it is, keeping the stack of where it was made; the other
    // two cases record the stack here.
    return exception;
  } catch (const std::exception& exception) {
    return Exception(kGeneric, exception.what());
  } catch (...) {
    return Exception(kGeneric, "An unknown exception was thrown.");
  }
}

void Exception::raise(std::string name, std::string reason, Dictionary userInfo) {
  throw Exception(std::move(name), std::move(reason), std::move(userInfo));
}

}  // namespace platform
