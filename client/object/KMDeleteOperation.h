/*
 * Declares the delete operation, which can be made only through its factories because its
 * constructor needs a private passkey.
 */
#pragma once

#include "client/object/KMFieldOperation.h"

// Removes a field.
class KMDeleteOperation : public KMFieldOperation {
  // Only the class's own members can build a passkey, yet make_shared can still call the public
  // constructor that takes one.
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  explicit KMDeleteOperation(Passkey) {}
  static std::shared_ptr<KMDeleteOperation> operation();
  // One instance for the process, for decoding stored forms.
  static std::shared_ptr<KMDeleteOperation> sharedOperation();

  platform::Value encodeWithObjectEncoder(const KMEncoder& encoder) const override;
  Pointer mergeWithPrevious(const Pointer& previous) override;
  platform::Value applyToValue(const platform::Value& value, const std::string& key) const override;
  std::string description() const override { return "delete"; }
};
