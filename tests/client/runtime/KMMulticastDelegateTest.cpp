/*
 * Checks that KMMulticastDelegate calls its subscribed callbacks in subscription order with the
 * same result and error. It also checks that subscribing or unsubscribing during a call takes
 * effect only from the next call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/runtime/KMMulticastDelegate.h"

namespace {

TEST(KMMulticastDelegateTest, TellsEveryCallbackInOrderWithResultAndError) {
  KMMulticastDelegate delegate;
  std::vector<std::string> calls;
  delegate.subscribe([&](const platform::Value& result, const auto& error) {
    // A null error is printed as code 0 so the line still shows that the call carried no error.
    calls.push_back("first " + result.description() + " " + std::to_string(error ? error->code() : 0));
  });
  const auto second =
      delegate.subscribe([&](const platform::Value&, const auto&) { calls.push_back("second"); });
  delegate.subscribe([&](const platform::Value&, const auto&) { calls.push_back("third"); });

  delegate.invoke("user", std::make_shared<platform::Error>("Kumo", 7));
  EXPECT_EQ(calls, (std::vector<std::string>{"first user 7", "second", "third"}));

  calls.clear();
  delegate.unsubscribe(second);
  delegate.invoke(platform::Value(), nullptr);
  // An empty Value describes itself as (null), and the unsubscribed second callback is skipped
  // while the others keep their order.
  EXPECT_EQ(calls, (std::vector<std::string>{"first (null) 0", "third"}));

  calls.clear();
  delegate.clear();
  delegate.invoke(platform::Value(), nullptr);
  EXPECT_TRUE(calls.empty());
}

TEST(KMMulticastDelegateTest, ChangesDuringAnInvocationCountFromTheNextOne) {
  KMMulticastDelegate delegate;
  std::vector<std::string> calls;
  // self is captured by reference, so the callback sees the handle assigned below, not this zero.
  KMMulticastDelegate::Subscription self = 0;
  const auto later = [&](const platform::Value&, const auto&) { calls.push_back("later"); };
  self = delegate.subscribe([&](const platform::Value&, const auto&) {
    calls.push_back("once");
    delegate.unsubscribe(self);
    delegate.subscribe(later);
  });
  const auto removed =
      delegate.subscribe([&](const platform::Value&, const auto&) { calls.push_back("removed"); });
  // This callback unsubscribes removed on every call, so unsubscribing a handle that is already
  // gone must not fail.
  delegate.subscribe([&](const platform::Value&, const auto&) { delegate.unsubscribe(removed); });

  delegate.invoke(platform::Value(), nullptr);
  // removed still runs although the third callback dropped it, and later, added during the call,
  // does not run. The callbacks in use are those present when the call began.
  EXPECT_EQ(calls, (std::vector<std::string>{"once", "removed"}));
  calls.clear();
  delegate.invoke(platform::Value(), nullptr);
  // On the second call, once and removed are gone and later runs. The third callback runs too but
  // records nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"later"}));
}

}  // namespace
