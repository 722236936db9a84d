/*
 * Turns a fatal condition into one logged line and an abort. terminateOnUncaughtException rethrows
 * the captured exception to learn its name and reason, formats them into a single line, and passes
 * it to terminateWithMessage, which logs it and calls std::abort.
 */
#include "platform/dispatch/Termination.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"

namespace platform {
namespace {

std::string demangledName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so std::free owns it; a nonzero status or a null
  // result falls back to the mangled name.
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

struct NameAndReason {
  std::string name;
  std::string reason;
};

NameAndReason describe(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const Exception& e) {
    return {e.name(), e.reason()};
  } catch (const std::exception& e) {
    return {demangledName(typeid(e)), e.what()};
  } catch (...) {
    return {"unknown", "an exception that is not a std::exception"};
  }
}

}  // namespace

void terminateWithMessage(std::string_view message) {
  log(message);
  std::abort();
}

void terminateOnUncaughtException(std::exception_ptr exception) {
  const NameAndReason what = describe(exception);
  terminateWithMessage("*** Terminating app due to uncaught exception '" + what.name + "', reason: '" +
                       what.reason + "'");
}

}  // namespace platform
