#include "client/runtime/TLCancellationTokenRegistration.h"

#include "client/runtime/TLCancellationToken.h"

std::shared_ptr<TLCancellationTokenRegistration> TLCancellationTokenRegistration::registrationWithToken(
    const std::shared_ptr<TLCancellationToken>& token, Block delegate) {
  return std::make_shared<TLCancellationTokenRegistration>(token, std::move(delegate));
}

void TLCancellationTokenRegistration::dispose() {
  std::shared_ptr<TLCancellationToken> token;
  {
    std::lock_guard lock(lock_);
    if (disposed_) return;
    disposed_ = true;
    token = token_.lock();
    token_.reset();
  }
  // Outside our lock: the token takes its own lock, and a disposing token holds it while it calls us.
  if (token) token->unregisterRegistration(shared_from_this());
  std::lock_guard lock(lock_);
  cancellationObserverBlock_ = nullptr;
}

void TLCancellationTokenRegistration::notifyDelegate() {
  std::lock_guard lock(lock_);
  if (cancellationObserverBlock_) cancellationObserverBlock_();
}
