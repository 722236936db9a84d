#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/object/KMACL.h"
#include "client/object/KMObjectLocalIdStore.h"
#include "client/object/KMObjectSubclassingController.h"
#include "platform/foundation/Exception.h"

namespace objecttest {

// Each test gets its own device folder and local-id store, and an empty subclass registry.
class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavolin-object-XXXXXX";
    root_ = mkdtemp(pattern);
    setenv("TAVOLIN_HOME", root_.c_str(), 1);
    KMObjectLocalIdStore::setCurrentStore(KMObjectLocalIdStore::storeWithDirectory(localIdPath()));
    KMObjectSubclassingController::clearDefaultController();
    KMACL::setDefaultACLProvider({});
  }
  void TearDown() override {
    KMObjectLocalIdStore::setCurrentStore(nullptr);
    KMObjectSubclassingController::clearDefaultController();
    KMACL::setDefaultACLProvider({});
    std::filesystem::remove_all(root_);
  }

  std::string localIdPath() const { return root_ + "/LocalId"; }

  std::string root_;
};

// The reason of the platform exception the block raises, or "" when it raises none.
template <class F>
std::string reasonOf(F&& block) {
  try {
    block();
  } catch (const platform::Exception& exception) {
    return exception.reason();
  }
  return "";
}

template <class F>
std::string nameOf(F&& block) {
  try {
    block();
  } catch (const platform::Exception& exception) {
    return exception.name();
  }
  return "";
}

}  // namespace objecttest
