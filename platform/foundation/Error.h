#pragma once

#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platform {

// An expected failure: a domain ("Kumo", "SQLite", the kit's own), a code and a user-info dictionary.
class Error : public Object {
 public:
  // The user-info key that carries the text shown to a person.
  static constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";

  Error() = default;
  Error(std::string domain, long long code, Dictionary userInfo = {})
      : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

  const std::string& domain() const { return domain_; }
  long long code() const { return code_; }
  const Dictionary& userInfo() const { return userInfo_; }
  // The localized description when the user info has one, else a generic text naming domain and code.
  std::string localizedDescription() const;

  std::string description() const override;
  bool isEqual(const Object& other) const override;

  bool operator==(const Error& other) const {
    return domain_ == other.domain_ && code_ == other.code_ && userInfo_ == other.userInfo_;
  }

 private:
  std::string domain_;
  long long code_ = 0;
  Dictionary userInfo_;
};

}  // namespace platform
