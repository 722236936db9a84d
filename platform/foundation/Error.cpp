/*
 * Formats and compares Error values.
 */
#include "platform/foundation/Error.h"

namespace platform {

std::string Error::localizedDescription() const {
  if (const auto* text = userInfo_[kLocalizedDescriptionKey].string()) return *text;
  // Domain "SQLite" and code 5 with no description give "The operation couldn't be completed.
  // (SQLite error 5.)".
  return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
  return "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() +
         "\" UserInfo=" + Value(userInfo_).description();
}

bool Error::isEqual(const Object& other) const {
  const auto* error = dynamic_cast<const Error*>(&other);
  // Any object that is not an Error is unequal; otherwise domain, code and user info must all
  // match.
  return error && *error == *this;
}

}  // namespace platform
