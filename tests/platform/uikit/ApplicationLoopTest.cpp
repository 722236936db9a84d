/*
 * Runs the application loop through a full life cycle with a delegate class named by string. It
 * checks the ordered stream of delegate calls and application notifications collected in the
 * fixture's shared events list. An observer added under an empty name records notifications whose
 * names start with UIApplication. Afterwards, entries logged by the list, status and home
 * controllers are filtered out, leaving only life-cycle entries.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "tests/platform/uikit/UIKitFixture.h"

namespace uikit_test {
namespace {

using ::testing::ElementsAre;

class ApplicationLoopTest : public UIKitFixture {};

TEST_F(ApplicationLoopTest, LaunchesFromTheMainStoryboardAndPostsTheLifeCycleInOrder) {
  auto& center = NotificationCenter::defaultCenter();
  auto observer = center.addObserverForName("", [](const NotificationCenter::Notification& note) {
    if (note.name.starts_with("UIApplication")) events().push_back(note.name);
  });
  ApplicationLoop loop("Test.AppDelegate");
  EXPECT_FALSE(loop.launch());  // the hook's NO is not a failed launch
  ASSERT_TRUE(loop.window());
  EXPECT_TRUE(std::dynamic_pointer_cast<HomeController>(loop.window()->rootViewController()));
  EXPECT_TRUE(loop.window()->rootViewController()->isVisible());
  loop.becomeActive();
  EXPECT_TRUE(loop.openURL("tavolin://class"));
  // The delegate still hears an unknown scheme together with its source, yet openURL reports
  // false.
  EXPECT_FALSE(loop.openURL("other://x", "com.example"));
  loop.enterBackground();
  loop.enterForeground();
  loop.becomeActive();
  // Terminating while active first resigns and enters the background, as the expected list shows.
  loop.terminate();
  // The observer is removed before events are read, so later notifications cannot join the list.
  center.removeObserver(observer);

  std::vector<std::string> lifeCycle;
  for (const auto& event : events()) {
    // Controller entries depend on the storyboard, not on the life cycle, so they are left out of
    // the comparison.
    if (!event.starts_with("list.") && !event.starts_with("status.") && !event.starts_with("home.")) {
      lifeCycle.push_back(event);
    }
  }
  EXPECT_THAT(
      lifeCycle,
      ElementsAre("delegate.launch window=yes options=no", "UIApplicationDidFinishLaunchingNotification",
                  "delegate.active", "UIApplicationDidBecomeActiveNotification",
                  "delegate.open tavolin://class from nil", "delegate.open other://x from com.example",
                  "delegate.resign", "UIApplicationWillResignActiveNotification", "delegate.background",
                  "UIApplicationDidEnterBackgroundNotification", "delegate.foreground",
                  "UIApplicationWillEnterForegroundNotification", "delegate.active",
                  "UIApplicationDidBecomeActiveNotification", "delegate.resign",
                  "UIApplicationWillResignActiveNotification", "delegate.background",
                  "UIApplicationDidEnterBackgroundNotification", "delegate.terminate",
                  "UIApplicationWillTerminateNotification"));
}

TEST_F(ApplicationLoopTest, AnUnknownDelegateClassRaises) {
  // An unknown delegate class name throws at construction, before any launch.
  EXPECT_THROW(ApplicationLoop("No.Such.Delegate"), Exception);
}

}  // namespace
}  // namespace uikit_test
