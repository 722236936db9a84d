#pragma once

#include "client/object/KMFieldOperation.h"

// Appends to an array field only the objects it lacks; a cloud object replaces the element with its id.
class KMAddUniqueOperation : public KMFieldOperation {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  KMAddUniqueOperation(Passkey, platform::Array objects) : objects_(std::move(objects)) {}
  // Keeps each distinct object once.
  static std::shared_ptr<KMAddUniqueOperation> addUniqueWithObjects(const platform::Array& objects);

  const platform::Array& objects() const { return objects_; }

  platform::Value encodeWithObjectEncoder(const KMEncoder& encoder) const override;
  Pointer mergeWithPrevious(const Pointer& previous) override;
  platform::Value applyToValue(const platform::Value& value, const std::string& key) const override;
  std::string description() const override;

 private:
  platform::Array applyToArray(const platform::Array& array) const;

  const platform::Array objects_;
};
