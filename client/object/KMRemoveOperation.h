#pragma once

#include "client/object/KMFieldOperation.h"

// Removes objects from an array field; a cloud object also removes the elements with its id.
class KMRemoveOperation : public KMFieldOperation {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  KMRemoveOperation(Passkey, platform::Array objects) : objects_(std::move(objects)) {}
  static std::shared_ptr<KMRemoveOperation> removeWithObjects(platform::Array objects);

  const platform::Array& objects() const { return objects_; }

  platform::Value encodeWithObjectEncoder(const KMEncoder& encoder) const override;
  Pointer mergeWithPrevious(const Pointer& previous) override;
  // A field without a value becomes an empty array: nothing was there to remove.
  platform::Value applyToValue(const platform::Value& value, const std::string& key) const override;
  std::string description() const override;

 private:
  platform::Array applyToArray(const platform::Array& array) const;

  const platform::Array objects_;
};
