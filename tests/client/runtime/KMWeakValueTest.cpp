/*
 * Checks that a KMWeakValue returns its object only while some shared owner keeps it alive, and
 * that setWeakObject switches the object it tracks.
 */
#include <gtest/gtest.h>

#include <string>

#include "client/runtime/KMWeakValue.h"

namespace {

TEST(KMWeakValueTest, HoldsTheObjectOnlyWhileOthersDo) {
  auto object = std::make_shared<std::string>("pin");
  const auto value = KMWeakValue<std::string>::valueWithWeakObject(object);
  EXPECT_EQ(value->weakObject(), object);

  auto other = std::make_shared<std::string>("other");
  value->setWeakObject(other);
  EXPECT_EQ(value->weakObject(), other);
  other.reset();
  EXPECT_EQ(value->weakObject(), nullptr);
}

}  // namespace
