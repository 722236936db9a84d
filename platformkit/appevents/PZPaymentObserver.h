#pragma once

#include <memory>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/storekit/PaymentQueue.h"

namespace platformkit {

// Watches the payment queue while the server configuration asks for implicit purchase logging, and hands
// each started, completed or failed transaction to a product requestor that logs it.
class PZPaymentObserver final : public platform::PaymentTransactionObserver,
                                public std::enable_shared_from_this<PZPaymentObserver> {
  struct Token {};

 public:
  static std::shared_ptr<PZPaymentObserver> singleton();
  static void startObservingTransactions();
  static void stopObservingTransactions();

  explicit PZPaymentObserver(Token) {}

  void instanceStartObservingTransactions() EXCLUDES(mutex_);
  void instanceStopObservingTransactions() EXCLUDES(mutex_);
  bool isObservingTransactions() const EXCLUDES(mutex_);
  void paymentQueueUpdatedTransactions(
      const std::vector<platform::PaymentTransaction>& transactions) override;

 private:
  mutable platform::Mutex mutex_;
  bool observingTransactions_ GUARDED_BY(mutex_) = false;
};

}  // namespace platformkit
