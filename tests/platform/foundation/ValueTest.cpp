#include <gtest/gtest.h>

#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Value.h"

namespace platform {
namespace {

TEST(ValueTest, NumbersKeepTheirKindAndCompareByValue) {
  EXPECT_EQ(Value(true).number()->typeCode(), 'B');
  EXPECT_EQ(Value(3.5f).number()->typeCode(), 'f');
  EXPECT_EQ(Value(7ULL).number()->typeCode(), 'Q');
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(1).hash(), Value(1.0).hash());
  EXPECT_NE(Value(1), Value("1"));
  EXPECT_TRUE(Number(-1).compare(Number(~0ULL)) < 0);
  EXPECT_EQ(Value(true).description(), "1");
  EXPECT_EQ(Value(0.1).description(), "0.1");
  EXPECT_EQ(Value(3.5f).description(), "3.5");
  EXPECT_EQ(Value(0.1f).description(), "0.1");
}

TEST(ValueTest, NilAndNullDiffer) {
  EXPECT_TRUE(Value().isNil());
  EXPECT_TRUE(Value::null().isNull());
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
  EXPECT_EQ(first.keys(), (std::vector<std::string>{"b", "a", "c"}));
  const Dictionary second{{"c", 3}, {"a", 2}, {"b", 4}};
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first["missing"].isNil());
}

TEST(ValueTest, ContainersCopyOnWrite) {
  Array original{1, 2};
  Array copy = original;
  copy.push_back(3);
  EXPECT_EQ(original.size(), 2u);
  Dictionary dictionary{{"k", original}};
  Dictionary snapshot = dictionary;
  dictionary.set("k", 5);
  EXPECT_EQ(*snapshot["k"].array(), original);
}

TEST(ValueTest, ObjectReferencesCompareByIdentityUnlessTheClassSaysOtherwise) {
  const auto a = std::make_shared<Object>();
  const auto b = std::make_shared<Object>();
  EXPECT_EQ(Value(a), Value(a));
  EXPECT_NE(Value(a), Value(b));
  // Errors compare by value.
  EXPECT_EQ(Value(std::make_shared<Error>("Kumo", 1)), Value(std::make_shared<Error>("Kumo", 1)));
  EXPECT_EQ(Value(a).object<Error>(), nullptr);
}

TEST(ValueTest, ExceptionsWrapForeignOnes) {
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    const Exception wrapped = Exception::fromCurrent();
    EXPECT_EQ(wrapped.name(), Exception::kGeneric);
    EXPECT_EQ(wrapped.reason(), "boom");
  }
  EXPECT_THROW(Exception::raise(Exception::kRange, "out"), Exception);
}

}  // namespace
}  // namespace platform
