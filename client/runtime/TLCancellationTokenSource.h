#pragma once

#include <memory>

#include "client/runtime/TLCancellationToken.h"

// The controlling side of a cancellation token: it makes the token and alone cancels or disposes it.
class TLCancellationTokenSource {
 public:
  TLCancellationTokenSource() : token_(TLCancellationToken::make()) {}

  [[nodiscard]] static std::shared_ptr<TLCancellationTokenSource> cancellationTokenSource() {
    return std::make_shared<TLCancellationTokenSource>();
  }

  const std::shared_ptr<TLCancellationToken>& token() const { return token_; }
  bool isCancellationRequested() const { return token_->isCancellationRequested(); }
  void cancel() { token_->cancel(); }
  void cancelAfterDelay(int millis) { token_->cancelAfterDelay(millis); }
  void dispose() { token_->dispose(); }

 private:
  std::shared_ptr<TLCancellationToken> token_;
};
