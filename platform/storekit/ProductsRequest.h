/*
 * Declares a products request and its delegate. create makes a request for a set of identifiers,
 * setDelegate registers a weakly held delegate, and start answers later. The answer is either
 * productsRequestDidReceiveResponse followed by requestDidFinish, or requestDidFailWithError
 * alone.
 */
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/storekit/PaymentQueue.h"

namespace platform {

class ProductsRequest;

class ProductsRequestDelegate {
 public:
  virtual ~ProductsRequestDelegate() = default;
  virtual void productsRequestDidReceiveResponse(ProductsRequest& request,
                                                 const std::vector<Product>& products,
                                                 const std::vector<std::string>& invalidIdentifiers) = 0;
  virtual void requestDidFinish(ProductsRequest& request) = 0;
  virtual void requestDidFailWithError(ProductsRequest& request, const std::shared_ptr<Error>& error) = 0;
};

// Looks products up in the payment queue's catalogue and answers its delegate on a background queue.
class ProductsRequest : public std::enable_shared_from_this<ProductsRequest> {
  // Private, so outside code can make requests only through create, as shared_ptrs, which
  // shared_from_this in start needs.
  struct Token {};

 public:
  static std::shared_ptr<ProductsRequest> create(std::set<std::string> productIdentifiers);
  ProductsRequest(Token, std::set<std::string> productIdentifiers)
      : identifiers_(std::move(productIdentifiers)) {}

  void setDelegate(std::weak_ptr<ProductsRequestDelegate> delegate) EXCLUDES(mutex_);
  void start();

 private:
  // Constant after construction, so it is read without the mutex.
  const std::set<std::string> identifiers_;
  Mutex mutex_;
  // Weak, so the request doesn't keep its delegate alive.
  std::weak_ptr<ProductsRequestDelegate> delegate_ GUARDED_BY(mutex_);
};

}  // namespace platform
