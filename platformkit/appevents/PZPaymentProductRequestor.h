#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/foundation/Value.h"
#include "platform/storekit/ProductsRequest.h"

namespace platformkit {

// Handles one payment transaction: looks its product up for price, currency, title and description, then
// logs the purchase event and flushes at once. Kept alive by the in-flight list until its request ends.
class PZPaymentProductRequestor final : public platform::ProductsRequestDelegate,
                                        public std::enable_shared_from_this<PZPaymentProductRequestor> {
  struct Token {};

 public:
  static constexpr std::size_t kMaxParameterValueLength = 100;

  static std::shared_ptr<PZPaymentProductRequestor> create(platform::PaymentTransaction transaction);
  PZPaymentProductRequestor(Token, platform::PaymentTransaction transaction)
      : transaction_(std::move(transaction)) {}

  void resolveProducts();
  void productsRequestDidReceiveResponse(platform::ProductsRequest& request,
                                         const std::vector<platform::Product>& products,
                                         const std::vector<std::string>& invalidIdentifiers) override;
  void requestDidFinish(platform::ProductsRequest& request) override;
  void requestDidFailWithError(platform::ProductsRequest& request,
                               const std::shared_ptr<platform::Error>& error) override;
  void logTransactionEvent(const std::optional<platform::Product>& product);
  static std::string getTruncatedString(const std::optional<std::string>& text);
  // Requests still waiting for their products.
  static std::size_t pendingRequestorCount();

 private:
  void cleanUp();
  void logImplicitPurchaseEvent(const std::string& name, double valueToSum, platform::Dictionary parameters);

  const platform::PaymentTransaction transaction_;
  platform::Mutex mutex_;
  std::shared_ptr<platform::ProductsRequest> productRequest_ GUARDED_BY(mutex_);
};

}  // namespace platformkit
