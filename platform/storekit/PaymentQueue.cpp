/*
 * Keeps the process-wide payment queue: a list of transaction observers, a catalogue of products
 * keyed by identifier, and an optional product-request error, all behind one mutex.
 * updateTransactions copies the observer list under the lock and calls the observers outside it,
 * so an observer may add or remove observers or read the catalogue without deadlocking.
 */
#include "platform/storekit/PaymentQueue.h"

#include <algorithm>

namespace platform {

PaymentQueue& PaymentQueue::defaultQueue() {
  // Allocated once and never deleted, so it is never destroyed at exit.
  static auto* queue = new PaymentQueue;
  return *queue;
}

void PaymentQueue::addTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer) {
  MutexLock lock(mutex_);
  // Observers are compared by pointer, so adding the same one again does nothing.
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
    observers_.push_back(observer);
}

void PaymentQueue::removeTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer) {
  MutexLock lock(mutex_);
  std::erase(observers_, observer);
}

bool PaymentQueue::isObserved() const {
  MutexLock lock(mutex_);
  return !observers_.empty();
}

void PaymentQueue::updateTransactions(const std::vector<PaymentTransaction>& transactions) {
  std::vector<std::shared_ptr<PaymentTransactionObserver>> observers;
  {
    MutexLock lock(mutex_);
    observers = observers_;
  }
  // An observer removed after the copy is made still hears this update.
  for (const auto& observer : observers) observer->paymentQueueUpdatedTransactions(transactions);
}

void PaymentQueue::setProducts(std::vector<Product> products) {
  MutexLock lock(mutex_);
  products_.clear();
  // Replaces the whole catalogue. Of two products with one identifier, the later one wins.
  for (auto& product : products) products_[product.productIdentifier] = std::move(product);
}

std::optional<Product> PaymentQueue::productWithIdentifier(const std::string& identifier) const {
  MutexLock lock(mutex_);
  const auto found = products_.find(identifier);
  if (found == products_.end()) return std::nullopt;
  return found->second;
}

void PaymentQueue::setProductRequestError(std::shared_ptr<Error> error) {
  MutexLock lock(mutex_);
  productRequestError_ = std::move(error);
}

std::shared_ptr<Error> PaymentQueue::productRequestError() const {
  MutexLock lock(mutex_);
  return productRequestError_;
}

void PaymentQueue::reset() {
  MutexLock lock(mutex_);
  observers_.clear();
  products_.clear();
  productRequestError_.reset();
}

}  // namespace platform
