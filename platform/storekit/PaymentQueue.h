#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"

namespace platform {

// The store stand-in: the device's payment queue, whose observers hear of transactions as they change
// state, and a product catalogue that product requests read. Tests put products in the catalogue and push
// transactions through the queue.
struct Payment {
  std::string productIdentifier;
  long long quantity = 1;
};

struct PaymentTransaction {
  enum State { kPurchasing = 0, kPurchased = 1, kFailed = 2, kRestored = 3, kDeferred = 4 };
  Payment payment;
  State transactionState = kPurchasing;
  std::optional<std::string> transactionIdentifier;
};

struct Product {
  std::string productIdentifier;
  double price = 0;
  std::string currencyCode;
  std::optional<std::string> localizedTitle;
  std::optional<std::string> localizedDescription;
};

class PaymentTransactionObserver {
 public:
  virtual ~PaymentTransactionObserver() = default;
  virtual void paymentQueueUpdatedTransactions(const std::vector<PaymentTransaction>& transactions) = 0;
};

class PaymentQueue {
 public:
  static PaymentQueue& defaultQueue();

  void addTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer) EXCLUDES(mutex_);
  void removeTransactionObserver(const std::shared_ptr<PaymentTransactionObserver>& observer)
      EXCLUDES(mutex_);
  bool isObserved() const EXCLUDES(mutex_);
  // Tells every observer, on the calling thread, as the store does when transactions change.
  void updateTransactions(const std::vector<PaymentTransaction>& transactions) EXCLUDES(mutex_);

  // The catalogue that product requests answer from.
  void setProducts(std::vector<Product> products) EXCLUDES(mutex_);
  std::optional<Product> productWithIdentifier(const std::string& identifier) const EXCLUDES(mutex_);
  // Makes product requests fail with this error until cleared.
  void setProductRequestError(std::shared_ptr<Error> error) EXCLUDES(mutex_);
  std::shared_ptr<Error> productRequestError() const EXCLUDES(mutex_);
  void reset() EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  std::vector<std::shared_ptr<PaymentTransactionObserver>> observers_ GUARDED_BY(mutex_);
  std::map<std::string, Product> products_ GUARDED_BY(mutex_);
  std::shared_ptr<Error> productRequestError_ GUARDED_BY(mutex_);
};

}  // namespace platform
