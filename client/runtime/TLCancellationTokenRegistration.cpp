#include "client/runtime/TLCancellationTokenRegistration.h"

#include "client/runtime/TLCancellationToken.h"

TLCancellationTokenRegistration::TLCancellationTokenRegistration(
    Passkey, const std::shared_ptr<TLCancellationToken>& token, Block block)
    : token_(token), cancellationObserverBlock_(std::make_shared<const Block>(std::move(block))) {}

std::shared_ptr<TLCancellationTokenRegistration> TLCancellationTokenRegistration::registrationWithToken(
    const std::shared_ptr<TLCancellationToken>& token, Block delegate) {
  return std::make_shared<TLCancellationTokenRegistration>(Passkey{}, token, std::move(delegate));
}

void TLCancellationTokenRegistration::dispose() {
  std::shared_ptr<TLCancellationToken> token;
  std::shared_ptr<const Block> block;
  {
    platform::MutexLock lock(mutex_);
    if (disposed_) return;
    disposed_ = true;
    token = token_.lock();
    token_.reset();
    block = std::move(cancellationObserverBlock_);
  }
  // Outside our lock, which is never held while the token's is taken. The block goes last, outside any
  // lock too: what it captured may run code of its own when destroyed.
  if (token) token->removeRegistration(this);
}

void TLCancellationTokenRegistration::notifyDelegate() {
  std::shared_ptr<const Block> block;
  {
    platform::MutexLock lock(mutex_);
    block = cancellationObserverBlock_;
  }
  if (block && *block) (*block)();
}
