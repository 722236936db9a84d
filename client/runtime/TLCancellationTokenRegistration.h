#pragma once

#include <functional>
#include <memory>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"

class TLCancellationToken;

// One observer of a cancellation token; disposing it withdraws the observer from the token.
class TLCancellationTokenRegistration {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Block = std::function<void()>;

  TLCancellationTokenRegistration(Passkey, const std::shared_ptr<TLCancellationToken>& token, Block block);

  [[nodiscard]] static std::shared_ptr<TLCancellationTokenRegistration> registrationWithToken(
      const std::shared_ptr<TLCancellationToken>& token, Block delegate);

  // A clean-up: never raises, also when the token was disposed meanwhile. A second call does nothing.
  void dispose() EXCLUDES(mutex_);
  // Calls the observer, outside the lock, unless the registration was disposed before.
  void notifyDelegate() EXCLUDES(mutex_);

 private:
  platform::Mutex mutex_;
  // Guarded by mutex_.
  bool disposed_ GUARDED_BY(mutex_) = false;
  std::weak_ptr<TLCancellationToken> token_ GUARDED_BY(mutex_);
  // Shared so that a notification can hold it past the lock while a dispose clears it.
  std::shared_ptr<const Block> cancellationObserverBlock_ GUARDED_BY(mutex_);
};
