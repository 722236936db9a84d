/*
 * Exercises the value model used across the platform code. It covers numbers that keep their type
 * code yet compare across kinds, the difference between nil and null, dictionaries that keep
 * insertion order but ignore it for equality, copy-on-write containers, saturating integer
 * conversion, and identity versus value equality for object references. The last test checks that
 * foreign exceptions are wrapped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Value.h"

namespace platform {
namespace {

TEST(ValueTest, NumbersKeepTheirKindAndCompareByValue) {
  // Each number remembers the C type it was built from, while equality and hashing look only at
  // the numeric value. So true, 1 and 1.0 are all equal, and 1 and 1.0 hash alike.
  EXPECT_EQ(Value(true).number()->typeCode(), 'B');
  EXPECT_EQ(Value(3.5f).number()->typeCode(), 'f');
  EXPECT_EQ(Value(7ULL).number()->typeCode(), 'Q');
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(1).hash(), Value(1.0).hash());
  EXPECT_NE(Value(1), Value("1"));
  // -1 must order below the largest unsigned value. A comparison that converted both sides to
  // unsigned would wrap -1 to that same maximum.
  EXPECT_TRUE(Number(-1).compare(Number(~0ULL)) < 0);
  EXPECT_EQ(Value(true).description(), "1");
  EXPECT_EQ(Value(0.1).description(), "0.1");
  EXPECT_EQ(Value(3.5f).description(), "3.5");
  // The float 0.1f must print as "0.1", not as the longer digits it would gain if widened to
  // double first.
  EXPECT_EQ(Value(0.1f).description(), "0.1");
}

TEST(ValueTest, NilAndNullDiffer) {
  EXPECT_TRUE(Value().isNil());
  EXPECT_TRUE(Value::null().isNull());
  // Nil means absent and null is a stored value. Storing null keeps a dictionary key, while
  // setting nil removes it.
  EXPECT_NE(Value(), Value::null());
  Dictionary dictionary{{"a", Value::null()}};
  EXPECT_TRUE(dictionary.contains("a"));
  dictionary.set("a", Value());
  EXPECT_FALSE(dictionary.contains("a"));
}

TEST(ValueTest, DictionaryKeepsInsertionOrderAndIgnoresItForEquality) {
  Dictionary first{{"b", 1}, {"a", 2}};
  first.set("c", 3);
  first.set("b", 4);
  // Setting "b" again keeps its first position, while the new key "c" goes last.
  EXPECT_EQ(first.keys(), (std::vector<std::string>{"b", "a", "c"}));
  const Dictionary second{{"c", 3}, {"a", 2}, {"b", 4}};
  // The two dictionaries differ only in key order, which equality ignores.
  EXPECT_EQ(first, second);
  // Indexing a missing key yields nil rather than inserting or throwing.
  EXPECT_TRUE(first["missing"].isNil());
}

TEST(ValueTest, LargeDictionariesKeepOrderAndFindEveryKeyThroughRemovals) {
  Dictionary dictionary;
  for (int i = 0; i < 100; ++i) dictionary.set("k" + std::to_string(i), i);
  dictionary.set("k50", "replaced");
  EXPECT_TRUE(dictionary.remove("k10"));
  EXPECT_FALSE(dictionary.remove("k10"));
  const Dictionary snapshot = dictionary;
  dictionary.set("k99", Value());
  // 100 inserts, minus the removal of k10 and the nil set of k99, leave 98 keys. With k10 gone,
  // index 10 now holds k11.
  ASSERT_EQ(dictionary.size(), 98u);
  EXPECT_EQ(dictionary.keys()[10], "k11");
  EXPECT_EQ(dictionary["k50"], Value("replaced"));
  EXPECT_EQ(dictionary["k98"], Value(98));
  EXPECT_TRUE(dictionary["k10"].isNil());
  EXPECT_TRUE(dictionary["k99"].isNil());
  // The snapshot copied before the nil set still holds k99, so the removal did not reach the copy.
  EXPECT_EQ(snapshot["k99"], Value(99));
  dictionary.set("new", 1);
  // A key added after removals still goes to the end and can be found.
  EXPECT_EQ(dictionary.keys().back(), "new");
  EXPECT_EQ(dictionary["new"], Value(1));
}

TEST(ValueTest, ContainersCopyOnWrite) {
  Array original{1, 2};
  Array copy = original;
  // Growing the copy must leave the original's two elements untouched.
  copy.push_back(3);
  EXPECT_EQ(original.size(), 2u);
  Dictionary dictionary{{"k", original}};
  Dictionary snapshot = dictionary;
  dictionary.set("k", 5);
  // Replacing the dictionary entry must not change the array held by the earlier snapshot.
  EXPECT_EQ(*snapshot["k"].array(), original);
}

TEST(ValueTest, MovedFromContainersAreEmptyAndUsable) {
  Array array{1, 2};
  Array taken = std::move(array);
  // Moved-from containers must be empty and fully usable, not just destructible.
  EXPECT_TRUE(array.empty());
  array.push_back(3);
  EXPECT_EQ(array, (Array{3}));
  EXPECT_EQ(taken, (Array{1, 2}));

  Dictionary dictionary{{"a", 1}};
  Dictionary moved = std::move(dictionary);
  EXPECT_TRUE(dictionary["a"].isNil());
  dictionary.set("b", 2);
  EXPECT_EQ(dictionary.keys(), std::vector<std::string>{"b"});
  EXPECT_EQ(moved.size(), 1u);
}

// A copy read and dropped on another thread must be finished with before the last holder writes in place.
TEST(ValueTest, WriterAloneAfterAnotherThreadDropsItsCopyWritesSafely) {
  // The check repeats because an ordering problem between the reader's release and the in-place
  // write would only appear in some interleavings.
  for (int round = 0; round < 50; ++round) {
    Array original{std::string(32, 'x')};
    auto copy = std::make_unique<Array>(original);
    // Relaxed loads and stores give no ordering for the copy's memory. So the reader's last access
    // must be ordered before the write by the container's own sharing count.
    std::atomic<bool> dropped{false};
    std::thread reader([&] {
      EXPECT_EQ((*copy)[0].string()->size(), 32u);
      copy.reset();
      dropped.store(true, std::memory_order_relaxed);
    });
    while (!dropped.load(std::memory_order_relaxed)) std::this_thread::yield();
    // Once the copy is dropped, the original is the only holder and may write in place instead of
    // copying.
    original.set(0, "y");
    reader.join();
    EXPECT_EQ(original, (Array{"y"}));
  }
}

TEST(ValueTest, FloatingNumbersOutOfIntegerRangeSaturate) {
  constexpr long long kMax = std::numeric_limits<long long>::max();
  constexpr long long kMin = std::numeric_limits<long long>::min();
  // Doubles beyond the long long range clamp to the nearer end and NaN gives 0. In-range values
  // truncate toward zero, so -2.5 gives -2.
  EXPECT_EQ(Value(1e30).integerValue(), kMax);
  EXPECT_EQ(Value(-1e30).integerValue(), kMin);
  EXPECT_EQ(Value(std::nan("")).integerValue(), 0);
  EXPECT_EQ(Value(-2.5).integerValue(), -2);
  // 1e19 exceeds the signed maximum of about 9.22e18 but fits unsigned, so it converts exactly.
  // Negative values, like oversized ones, come out as the unsigned maximum.
  EXPECT_EQ(Number(1e19).unsignedLongLongValue(), 10000000000000000000ULL);
  EXPECT_EQ(Number(1e30).unsignedLongLongValue(), std::numeric_limits<unsigned long long>::max());
  EXPECT_EQ(Number(-1.0).unsignedLongLongValue(), std::numeric_limits<unsigned long long>::max());
}

TEST(ValueTest, ObjectReferencesCompareByIdentityUnlessTheClassSaysOtherwise) {
  const auto a = std::make_shared<Object>();
  const auto b = std::make_shared<Object>();
  EXPECT_EQ(Value(a), Value(a));
  // Two distinct plain objects are unequal even though neither holds any state.
  EXPECT_NE(Value(a), Value(b));
  // Errors compare by value.
  EXPECT_EQ(Value(std::make_shared<Error>("Kumo", 1)), Value(std::make_shared<Error>("Kumo", 1)));
  // Asking a plain object's value for an Error yields null rather than a wrong cast.
  EXPECT_EQ(Value(a).object<Error>(), nullptr);
}

TEST(ValueTest, ExceptionsWrapForeignOnes) {
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    // Inside the catch the current exception is a std::runtime_error. The wrapper takes the
    // generic name and uses the what() text as its reason.
    const Exception wrapped = Exception::fromCurrent();
    EXPECT_EQ(wrapped.name(), Exception::kGeneric);
    EXPECT_EQ(wrapped.reason(), "boom");
  }
  EXPECT_THROW(Exception::raise(Exception::kRange, "out"), Exception);
}

}  // namespace
}  // namespace platform
