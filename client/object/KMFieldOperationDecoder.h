#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "client/object/KMFieldOperation.h"
#include "platform/foundation/Mutex.h"

class KMDecoder;

// Reads the "__op" form of a field operation back into the operation, by the operation's name.
class KMFieldOperationDecoder {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Routine =
      std::function<KMFieldOperation::Pointer(const platform::Dictionary& form, const KMDecoder& decoder)>;

  explicit KMFieldOperationDecoder(Passkey);
  static std::shared_ptr<KMFieldOperationDecoder> defaultDecoder();

  // An unknown or missing "__op" raises NSInternalInconsistencyException "Unable to decode operation of type
  // %@.".
  KMFieldOperation::Pointer decode(const platform::Dictionary& form, const KMDecoder& decoder) const;

  void _registerDecoderForOperationWithName(const std::string& name, Routine routine);

 private:
  void _registerDefaultOperationDecoders();

  mutable platform::Mutex mutex_;
  std::unordered_map<std::string, Routine> routines_ GUARDED_BY(mutex_);
};
