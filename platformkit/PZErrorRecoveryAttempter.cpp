/*
 * Picks a recovery attempter from a configuration. Only a transient category yields one, a
 * PZTemporaryErrorRecoveryAttempter. A null configuration or any other category yields null.
 */
#include "platformkit/PZErrorRecoveryAttempter.h"

#include "platformkit/PZErrorRecoveryConfiguration.h"

namespace platformkit {

std::shared_ptr<PZErrorRecoveryAttempter> PZErrorRecoveryAttempter::recoveryAttempterFromConfiguration(
    const std::shared_ptr<const PZErrorRecoveryConfiguration>& configuration) {
  if (configuration && configuration->errorCategory() == ZozedErrorCategory::Transient)
    return std::make_shared<PZTemporaryErrorRecoveryAttempter>();
  return nullptr;
}

}  // namespace platformkit
