/*
 * Declares the Add operation, whose objects are fixed at construction, and overrides
 * KMFieldOperation's encode, merge and apply hooks.
 */
#pragma once

#include "client/object/KMFieldOperation.h"

// Appends objects to an array field, duplicates and order kept.
class KMAddOperation : public KMFieldOperation {
  // Only members can name this key, so outside code must build the operation through
  // addWithObjects.
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  KMAddOperation(Passkey, platform::Array objects) : objects_(std::move(objects)) {}
  static std::shared_ptr<KMAddOperation> addWithObjects(platform::Array objects);

  const platform::Array& objects() const { return objects_; }

  platform::Value encodeWithObjectEncoder(const KMEncoder& encoder) const override;
  Pointer mergeWithPrevious(const Pointer& previous) override;
  platform::Value applyToValue(const platform::Value& value, const std::string& key) const override;
  std::string description() const override;

 private:
  const platform::Array objects_;
};
