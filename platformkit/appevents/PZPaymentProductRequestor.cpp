/*
 * Turns one payment transaction into an implicit purchase app event. resolveProducts starts a
 * product request for the transaction's product id, with this object as a weak delegate, and puts
 * the object in a process-wide in-flight list that owns it until the request finishes or fails. A
 * response logs the event with the product's currency, title, description and price, while a
 * failure logs it without them. The event is flushed at once unless the flush behavior is explicit
 * only.
 */
#include "platformkit/appevents/PZPaymentProductRequestor.h"

#include <algorithm>
#include <vector>

#include "platformkit/PZLogger.h"
#include "platformkit/appevents/PZAppEvents.h"

namespace platformkit {

using platform::Dictionary;
using platform::PaymentTransaction;

namespace {

struct InFlight {
  platform::Mutex mutex;
  std::vector<std::shared_ptr<PZPaymentProductRequestor>> requestors GUARDED_BY(mutex);
};

InFlight& inFlight() {
  static auto* list = new InFlight;
  return *list;
}

}  // namespace

std::shared_ptr<PZPaymentProductRequestor> PZPaymentProductRequestor::create(PaymentTransaction transaction) {
  return std::make_shared<PZPaymentProductRequestor>(Token{}, std::move(transaction));
}

std::size_t PZPaymentProductRequestor::pendingRequestorCount() {
  auto& list = inFlight();
  platform::MutexLock lock(list.mutex);
  return list.requestors.size();
}

void PZPaymentProductRequestor::resolveProducts() {
  auto request = platform::ProductsRequest::create({transaction_.payment.productIdentifier});
  request->setDelegate(weak_from_this());
  {
    platform::MutexLock lock(mutex_);
    // A request already running for this requestor is detached from it before the new request
    // takes its place.
    if (productRequest_) productRequest_->setDelegate({});
    productRequest_ = request;
  }
  {
    auto& list = inFlight();
    platform::MutexLock lock(list.mutex);
    // The request holds only a weak reference, so this list entry is what keeps the requestor
    // alive until cleanUp.
    list.requestors.push_back(shared_from_this());
  }
  request->start();
}

void PZPaymentProductRequestor::productsRequestDidReceiveResponse(
    platform::ProductsRequest&, const std::vector<platform::Product>& products,
    const std::vector<std::string>& invalidIdentifiers) {
  if (products.size() + invalidIdentifiers.size() != 1)
    PZLogger::singleShotLogEntry("app_events",
                                 "PZPaymentObserver: Expect to resolve one product per request");
  // Only the first product is used. With none, the event is logged without product details and
  // with a value of 0.
  logTransactionEvent(products.empty() ? std::nullopt : std::optional<platform::Product>(products.front()));
}

void PZPaymentProductRequestor::requestDidFinish(platform::ProductsRequest&) {
  cleanUp();
}

void PZPaymentProductRequestor::requestDidFailWithError(platform::ProductsRequest&,
                                                        const std::shared_ptr<platform::Error>&) {
  logTransactionEvent(std::nullopt);
  cleanUp();
}

void PZPaymentProductRequestor::cleanUp() {
  auto& list = inFlight();
  platform::MutexLock lock(list.mutex);
  // Removes every entry for this requestor, so one started twice is still fully released.
  std::erase_if(list.requestors, [this](const auto& requestor) { return requestor.get() == this; });
}

std::string PZPaymentProductRequestor::getTruncatedString(const std::optional<std::string>& text) {
  if (!text) return "";
  // Cut at a character boundary: a UTF-8 continuation byte never starts a character.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text->size(); ++i) {
    if ((static_cast<unsigned char>((*text)[i]) & 0xC0) == 0x80) continue;
    // Counts characters by their lead bytes and cuts before the first one past the limit. With a
    // limit of 3, "héllo" is cut at byte 4 to "hél".
    if (characters++ == kMaxParameterValueLength) return text->substr(0, i);
  }
  return *text;
}

void PZPaymentProductRequestor::logTransactionEvent(const std::optional<platform::Product>& product) {
  std::string name;
  switch (transaction_.transactionState) {
    case PaymentTransaction::kPurchasing:
      name = "pz_mobile_initiated_checkout";
      break;
    case PaymentTransaction::kPurchased:
      name = "pz_mobile_purchase";
      break;
    case PaymentTransaction::kFailed:
      name = "pz_mobile_purchase_failed";
      break;
    default:
      // Other transaction states log nothing.
      return;
  }
  Dictionary parameters{{"pz_content_id", transaction_.payment.productIdentifier},
                        {"pz_num_items", transaction_.payment.quantity}};
  double value = 0;
  if (product) {
    parameters.set("pz_currency", product->currencyCode);
    parameters.set("pz_content_title", getTruncatedString(product->localizedTitle));
    parameters.set("pz_description", getTruncatedString(product->localizedDescription));
    if (transaction_.transactionState == PaymentTransaction::kPurchased && transaction_.transactionIdentifier)
      parameters.set("pz_transaction_id", *transaction_.transactionIdentifier);
    // Example: a quantity of 3 at a price of 0.99 sums to 2.97.
    value = static_cast<double>(transaction_.payment.quantity) * product->price;
  }
  logImplicitPurchaseEvent(name, value, std::move(parameters));
}

void PZPaymentProductRequestor::logImplicitPurchaseEvent(const std::string& name, double valueToSum,
                                                         Dictionary parameters) {
  // The marker is set on every implicit purchase event, including those logged without product
  // details.
  parameters.set("_implicitlyLoggedPurchaseEvent", "1");
  PZAppEvents::logEvent(name, valueToSum, parameters);
  if (PZAppEvents::flushBehavior() != PZAppEvents::kFlushBehaviorExplicitOnly)
    PZAppEvents::singleton()->flushForReason(PZAppEvents::kFlushReasonEagerlyFlushingEvent);
}

}  // namespace platformkit
