/*
 * A recovery configuration is an immutable value holding a message, option labels, a category and
 * an action name. Error tables share it between codes.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Object.h"

namespace platformkit {

// These numbers are what PZErrorConfiguration::encode writes and what decode maps back, modulo 3.
enum class ZozedErrorCategory : unsigned { Other = 0, Transient = 1, Recoverable = 2 };

// How one Zozed AZI error code (and subcode) is recovered from: its category, message, options and action.
class PZErrorRecoveryConfiguration final : public platform::Object {
 public:
  PZErrorRecoveryConfiguration(std::string description, std::vector<std::string> options,
                               ZozedErrorCategory category, std::string actionName)
      : description_(std::move(description)),
        options_(std::move(options)),
        category_(category),
        actionName_(std::move(actionName)) {}

  const std::string& localizedRecoveryDescription() const { return description_; }
  const std::vector<std::string>& localizedRecoveryOptionDescriptions() const { return options_; }
  ZozedErrorCategory errorCategory() const { return category_; }
  const std::string& recoveryActionName() const { return actionName_; }

 private:
  // All fields are const, so a configuration never changes after it is built. That is why one
  // instance can sit under many table keys.
  const std::string description_;
  const std::vector<std::string> options_;
  const ZozedErrorCategory category_;
  const std::string actionName_;
};

}  // namespace platformkit
