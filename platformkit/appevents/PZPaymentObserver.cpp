/*
 * Keeps one process-wide observer that adds itself to the default payment queue at most once, and
 * removes itself the same way, tracked by a flag under its mutex. For each queue update, it starts
 * a product requestor for every transaction that is purchasing, purchased or failed.
 */
#include "platformkit/appevents/PZPaymentObserver.h"

#include "platformkit/appevents/PZPaymentProductRequestor.h"

namespace platformkit {

std::shared_ptr<PZPaymentObserver> PZPaymentObserver::singleton() {
  // Built with make_shared so that shared_from_this works when the observer registers with the
  // queue.
  static const auto instance = std::make_shared<PZPaymentObserver>(Token{});
  return instance;
}

void PZPaymentObserver::startObservingTransactions() {
  singleton()->instanceStartObservingTransactions();
}

void PZPaymentObserver::stopObservingTransactions() {
  singleton()->instanceStopObservingTransactions();
}

void PZPaymentObserver::instanceStartObservingTransactions() {
  platform::MutexLock lock(mutex_);
  if (observingTransactions_) return;
  platform::PaymentQueue::defaultQueue().addTransactionObserver(shared_from_this());
  observingTransactions_ = true;
}

void PZPaymentObserver::instanceStopObservingTransactions() {
  platform::MutexLock lock(mutex_);
  if (!observingTransactions_) return;
  platform::PaymentQueue::defaultQueue().removeTransactionObserver(shared_from_this());
  observingTransactions_ = false;
}

bool PZPaymentObserver::isObservingTransactions() const {
  platform::MutexLock lock(mutex_);
  return observingTransactions_;
}

void PZPaymentObserver::paymentQueueUpdatedTransactions(
    const std::vector<platform::PaymentTransaction>& transactions) {
  for (const auto& transaction : transactions) {
    // Transactions in any other state are ignored. Each requestor keeps itself alive in an
    // in-flight list, so the returned pointer can be dropped.
    switch (transaction.transactionState) {
      case platform::PaymentTransaction::kPurchasing:
      case platform::PaymentTransaction::kPurchased:
      case platform::PaymentTransaction::kFailed:
        PZPaymentProductRequestor::create(transaction)->resolveProducts();
        break;
      default:
        break;
    }
  }
}

}  // namespace platformkit
