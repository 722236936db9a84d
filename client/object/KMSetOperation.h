#pragma once

#include "client/object/KMFieldOperation.h"

// Sets a field to a value (the null value included).
class KMSetOperation : public KMFieldOperation {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  KMSetOperation(Passkey, platform::Value value) : value_(std::move(value)) {}
  // A nil value raises NSInvalidArgumentException "Cannot set a nil value in a KMObject.".
  static std::shared_ptr<KMSetOperation> setWithValue(platform::Value value);

  const platform::Value& value() const { return value_; }

  platform::Value encodeWithObjectEncoder(const KMEncoder& encoder) const override;
  Pointer mergeWithPrevious(const Pointer& previous) override;
  platform::Value applyToValue(const platform::Value& value, const std::string& key) const override;
  std::string description() const override;

 private:
  const platform::Value value_;
};
