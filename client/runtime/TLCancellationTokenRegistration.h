#pragma once

#include <functional>
#include <memory>
#include <mutex>

class TLCancellationToken;

// One observer of a cancellation token; disposing it withdraws the observer from the token.
class TLCancellationTokenRegistration : public std::enable_shared_from_this<TLCancellationTokenRegistration> {
 public:
  using Block = std::function<void()>;

  TLCancellationTokenRegistration(const std::shared_ptr<TLCancellationToken>& token, Block block)
      : token_(token), cancellationObserverBlock_(std::move(block)) {}

  static std::shared_ptr<TLCancellationTokenRegistration> registrationWithToken(
      const std::shared_ptr<TLCancellationToken>& token, Block delegate);

  void dispose();
  void notifyDelegate();

 private:
  bool disposed_ = false;
  std::weak_ptr<TLCancellationToken> token_;
  Block cancellationObserverBlock_;
  std::recursive_mutex lock_;
};
