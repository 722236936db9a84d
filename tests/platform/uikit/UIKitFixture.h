#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/foundation/Bundle.h"
#include "platform/uikit/Storyboard.h"
#include "platform/uikit/Window.h"
#include "tests/platform/uikit/TestScreens.h"

namespace uikit_test {

// The test bundle as main bundle, the test classes registered, and a window showing a storyboard's scene.
class UIKitFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTestClasses();
    previous_ = Bundle::setMainBundle(std::make_shared<Bundle>(TAVOLIN_UIKIT_TEST_BUNDLE));
    events().clear();
    storyboard = Storyboard::storyboardWithName("Main");
  }
  void TearDown() override { Bundle::setMainBundle(previous_); }

  // Shows the scene as the key window's root and returns its controller.
  template <class T = ViewController>
  std::shared_ptr<T> show(const std::string& scene) {
    window = Responder::make<Window>(Screen::mainScreen().bounds());
    window->setRootViewController(storyboard->instantiateViewControllerWithIdentifier(scene));
    window->makeKeyAndVisible();
    return std::dynamic_pointer_cast<T>(window->rootViewController());
  }

  std::shared_ptr<Storyboard> storyboard;
  std::shared_ptr<Window> window;

 private:
  std::shared_ptr<Bundle> previous_;
};

}  // namespace uikit_test
