/*
 * Gives Object identity behaviour: the class name comes from the RTTI of the dynamic type, the
 * description pairs that name with the address, and the hash uses the address, which agrees with
 * isEqual's identity check.
 */
#include "platform/foundation/Object.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <typeinfo>

namespace platform {

std::string Object::className() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Keeps only the part after the last "::", so platform::Foo becomes Foo.
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

std::string Object::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  std::string text = "<";
  text.append(className()).append(": ").append(address).append(">");
  return text;
}

std::size_t Object::hash() const {
  return std::hash<const void*>{}(this);
}

}  // namespace platform
