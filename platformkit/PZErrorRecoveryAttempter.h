#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

namespace platformkit {

class PZErrorRecoveryConfiguration;

// Tries to recover from an error once the user picked a recovery option; reports whether it recovered.
class PZErrorRecoveryAttempter : public platform::Object {
 public:
  using Completion = std::function<void(bool didRecover)>;

  // A temporary-error attempter for transient configurations; none otherwise (no log-in attempter exists
  // in this system).
  static std::shared_ptr<PZErrorRecoveryAttempter> recoveryAttempterFromConfiguration(
      const std::shared_ptr<const PZErrorRecoveryConfiguration>& configuration);

  virtual void attemptRecoveryFromError(const std::shared_ptr<platform::Error>&, std::size_t /*optionIndex*/,
                                        Completion) {}
  std::string className() const override { return "PZErrorRecoveryAttempter"; }
};

// Recovers at once whatever option was chosen: trying again is the recovery.
class PZTemporaryErrorRecoveryAttempter final : public PZErrorRecoveryAttempter {
 public:
  void attemptRecoveryFromError(const std::shared_ptr<platform::Error>&, std::size_t,
                                Completion completion) override {
    if (completion) completion(true);
  }
  std::string className() const override { return "_FBSDKTemporaryErrorRecoveryAttempter"; }
};

}  // namespace platformkit
