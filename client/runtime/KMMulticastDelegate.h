#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// A list of callbacks told together of one outcome (a result and an error). It takes no lock: its owner
// serialises the calls.
class KMMulticastDelegate {
 public:
  using Callback =
      std::function<void(const platform::Value& result, const std::shared_ptr<platform::Error>& error)>;
  // Names a subscription, as a callback cannot be compared with another.
  using Subscription = std::uint64_t;

  Subscription subscribe(Callback callback);
  void unsubscribe(Subscription subscription);
  // Calls every callback in the order they subscribed; a callback may subscribe or unsubscribe others
  // without changing who is told this time.
  void invoke(const platform::Value& result, const std::shared_ptr<platform::Error>& error) const;
  void clear() { callbacks_.clear(); }

 private:
  std::vector<std::pair<Subscription, Callback>> callbacks_;
  Subscription nextSubscription_ = 1;
};
