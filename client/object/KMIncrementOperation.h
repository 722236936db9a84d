/*
 * Declares the increment operation, made through incrementWithAmount and holding a fixed amount.
 */
#pragma once

#include "client/object/KMFieldOperation.h"

// Adds an amount to a number field; sums take the kind of the amount.
class KMIncrementOperation : public KMFieldOperation {
  // Only this class can make a Passkey, so the public constructor works with make_shared yet
  // cannot be called from outside.
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  KMIncrementOperation(Passkey, platform::Number amount) : amount_(amount) {}
  static std::shared_ptr<KMIncrementOperation> incrementWithAmount(platform::Number amount);

  const platform::Number& amount() const { return amount_; }

  platform::Value encodeWithObjectEncoder(const KMEncoder& encoder) const override;
  Pointer mergeWithPrevious(const Pointer& previous) override;
  platform::Value applyToValue(const platform::Value& value, const std::string& key) const override;
  std::string description() const override;

 private:
  const platform::Number amount_;
};
