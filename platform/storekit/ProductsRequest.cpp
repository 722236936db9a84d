/*
 * Answers a products request on the global dispatch queue from the default payment queue. If an
 * error is set it reports that error; otherwise it reports the products found and the identifiers
 * missing from the catalogue.
 */
#include "platform/storekit/ProductsRequest.h"

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

std::shared_ptr<ProductsRequest> ProductsRequest::create(std::set<std::string> productIdentifiers) {
  return std::make_shared<ProductsRequest>(Token{}, std::move(productIdentifiers));
}

void ProductsRequest::setDelegate(std::weak_ptr<ProductsRequestDelegate> delegate) {
  MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

void ProductsRequest::start() {
  auto self = shared_from_this();
  // The block holds self, so the request lives until it has answered even if the caller lets it
  // go.
  DispatchQueue::global()->async([self] {
    std::shared_ptr<ProductsRequestDelegate> delegate;
    {
      MutexLock lock(self->mutex_);
      delegate = self->delegate_.lock();
    }
    // The delegate is read when the block runs, not at start. A delegate that is gone by then gets
    // no call at all.
    if (!delegate) return;
    auto& queue = PaymentQueue::defaultQueue();
    if (auto error = queue.productRequestError()) {
      delegate->requestDidFailWithError(*self, error);
      return;
    }
    std::vector<Product> products;
    std::vector<std::string> invalid;
    // Identifiers come in set order, so both lists are sorted. Asking for {"b","a"} with only "a"
    // in the catalogue gives products [a] and invalid [b].
    for (const auto& identifier : self->identifiers_) {
      if (auto product = queue.productWithIdentifier(identifier))
        products.push_back(*product);
      else
        invalid.push_back(identifier);
    }
    delegate->productsRequestDidReceiveResponse(*self, products, invalid);
    delegate->requestDidFinish(*self);
  });
}

}  // namespace platform
