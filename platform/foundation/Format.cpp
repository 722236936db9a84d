/*
 * Expands a printf-style format against a list of dynamic values. formatString copies literal
 * characters, collapses "%%", and collects each directive's flags, width and precision while
 * dropping any length modifier. convert then picks the C conversion that matches the value's
 * numeric or string form, and printfOne runs snprintf. Arguments are consumed left to right, one
 * per directive.
 */
#include "platform/foundation/Format.h"

#include <cstdio>
#include <string>

namespace platform {
namespace {

constexpr std::string_view kFlags = "-+ #0'";
constexpr std::string_view kLengths = "hlLqjzt";

// Calls snprintf twice: the first pass only measures, and the second writes into a buffer one byte
// longer for the terminating NUL, which is then trimmed. For "%5.2f" and 3.14159 the size is 5 and
// the text is " 3.14".
std::string printfOne(const std::string& directive, auto value) {
  const int size = std::snprintf(nullptr, 0, directive.c_str(), value);
  if (size <= 0) return {};
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  std::snprintf(text.data(), text.size(), directive.c_str(), value);
  text.resize(static_cast<std::size_t>(size));
  return text;
}

// Renders one conversion; `directive` holds the flags, width and precision without any length modifier.
std::string convert(std::string directive, char conversion, const Value& argument) {
  switch (conversion) {
    case '@':
      return argument.description();
    case 'd':
    case 'i':
      // The length modifier is replaced with "ll" so that it matches the 64-bit integer passed, so
      // "%ld" is run as "%lld".
      return printfOne(directive + "lld", argument.integerValue());
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      return printfOne(directive + "ll" + conversion,
                       static_cast<unsigned long long>(argument.integerValue()));
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      return printfOne(directive + conversion, argument.doubleValue());
    case 'c':
      return printfOne(directive + 'c', static_cast<int>(argument.integerValue()));
    case 's': {
      const std::string text = argument.isNil() ? "(null)" : argument.description();
      return printfOne(directive + 's', text.c_str());
    }
    case 'p':
      return printfOne(directive + 'p', static_cast<const void*>(argument.object().get()));
    default:
      // An unknown conversion is echoed as written, so "%5y" prints "%5y" and still uses up an
      // argument.
      return directive + conversion;
  }
}

}  // namespace

std::string formatString(std::string_view format, const std::vector<Value>& arguments) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out.push_back(format[i]);
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    std::string directive = "%";
    std::size_t j = i + 1;
    while (j < format.size() && kFlags.find(format[j]) != std::string_view::npos)
      directive.push_back(format[j++]);
    while (j < format.size() && ((format[j] >= '0' && format[j] <= '9') || format[j] == '.')) {
      directive.push_back(format[j++]);
    }
    while (j < format.size() && kLengths.find(format[j]) != std::string_view::npos) ++j;
    // A directive cut off by the end of the format, as in "50%", is copied through unchanged.
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    const Value& argument = next < arguments.size() ? arguments[next] : nilValue();
    ++next;
    out += convert(directive, format[j], argument);
    i = j;
  }
  return out;
}

}  // namespace platform
