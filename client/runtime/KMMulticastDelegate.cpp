/*
 * Keeps callbacks in subscription order, each tagged with a number from a counter; invoke runs
 * over a copy of the list.
 */
#include "client/runtime/KMMulticastDelegate.h"

#include <algorithm>

KMMulticastDelegate::Subscription KMMulticastDelegate::subscribe(Callback callback) {
  // Numbers start at 1 and only grow, so an old number never removes a newer subscription.
  const Subscription subscription = nextSubscription_++;
  callbacks_.emplace_back(subscription, std::move(callback));
  return subscription;
}

void KMMulticastDelegate::unsubscribe(Subscription subscription) {
  std::erase_if(callbacks_, [subscription](const auto& entry) { return entry.first == subscription; });
}

void KMMulticastDelegate::invoke(const platform::Value& result,
                                 const std::shared_ptr<platform::Error>& error) const {
  const auto callbacks = callbacks_;
  for (const auto& [subscription, callback] : callbacks) callback(result, error);
}
