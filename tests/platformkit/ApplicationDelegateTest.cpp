// The kit's application hooks: launch restores the cached token, open-URL logs app-link arrivals and
// ignores malformed app-link data, become-active follows the kit's app switches.
#include <gtest/gtest.h>

#include "ZozedFixture.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/ApplicationLoop.h"
#include "platformkit/PZApplicationDelegate.h"
#include "platformkit/appevents/PZAppEvents.h"
#include "platformkit/appevents/PZTaskletsMeasurementEventListener.h"
#include "platformkit/appevents/PZTimeSpentData.h"
#include "platformkit/internal/PZUtility.h"
#include "platformkit/token/PZAccessToken.h"

namespace platformkit::testing {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

class ApplicationDelegateTest : public ZozedTest {
 protected:
  platform::Application& application() { return *platform::Application::sharedApplication(); }

  static std::string appLinkURL(const std::string& data) {
    return "tavolin://open?al_applink_data=" + PZUtility::URLEncode(data);
  }

  // The "pz_al_inbound" events the stand-in received.
  std::vector<Dictionary> inboundEvents() const {
    // Requests with no `events` array are skipped, and matches are kept in request order.
    std::vector<Dictionary> found;
    for (const Value& request : zozed().requests())
      if (const Value* events = request.dictionary()->find("events"); events && events->array())
        for (const Value& event : *events->array())
          if ((*event.dictionary())["_eventName"] == Value("pz_al_inbound"))
            found.push_back(*event.dictionary());
    return found;
  }
};

TEST_F(ApplicationDelegateTest, LaunchRestoresTheTokenFromTheKeychainAndAnswersNo) {
  // The token is set before a simulated launch, and the launch clears the current token.
  // `applicationDidFinishLaunchingWithOptions` must bring it back from storage, while itself
  // returning false.
  PZAccessToken::setCurrentAccessToken(
      PZAccessToken::create("kept-token", {}, {}, std::string(kAppID), std::string("42"), {}, {}));
  simulateLaunch();
  ASSERT_EQ(PZAccessToken::currentAccessToken(), nullptr);
  const auto kit = PZApplicationDelegate::sharedInstance();
  EXPECT_FALSE(kit->applicationDidFinishLaunchingWithOptions(application(), std::nullopt));
  ASSERT_NE(PZAccessToken::currentAccessToken(), nullptr);
  EXPECT_EQ(PZAccessToken::currentAccessToken()->tokenString(), "kept-token");

  // The launch notification records where the launch came from, once.
  platform::NotificationCenter::defaultCenter().postNotificationName(
      platform::ApplicationLoop::kDidFinishLaunchingNotification, Value(),
      Dictionary{{platform::ApplicationLoop::kLaunchOptionsSourceApplicationKey, "net.tavolin.other"}});
  // The source application is wrapped as "Unclassified(...)" after the launch notification.
  // Entering the background resets it to plain "Unclassified".
  EXPECT_EQ(PZTimeSpentData::getSourceApplication(), "Unclassified(net.tavolin.other)");
  platform::NotificationCenter::defaultCenter().postNotificationName(
      platform::ApplicationLoop::kDidEnterBackgroundNotification);
  EXPECT_EQ(PZTimeSpentData::getSourceApplication(), "Unclassified");
}

TEST_F(ApplicationDelegateTest, AnAppLinkIsLoggedAndReachesTheStandInOnTheNextFlush) {
  const auto kit = PZApplicationDelegate::sharedInstance();
  const std::string data =
      R"({"target_url":"https://tavolin.net/q/7","referer_data":{"app_name":"Notes","url":"notes://x"}})";
  // Opening an app-link URL returns false, yet it logs a `pz_al_inbound` event and tags the source
  // as "AppLink(...)". The event reaches the server only after a flush.
  EXPECT_FALSE(kit->applicationOpenURL(application(), appLinkURL(data), Value("net.tavolin.notes"), Value()));
  EXPECT_EQ(PZTimeSpentData::getSourceApplication(), "AppLink(net.tavolin.notes)");
  PZAppEvents::flush();
  ASSERT_TRUE(waitFor([&] { return !inboundEvents().empty(); }));
  const Dictionary event = inboundEvents()[0];
  EXPECT_EQ(event["targetURL"], Value("https://tavolin.net/q/7"));
  EXPECT_EQ(event["targetURLHost"], Value("tavolin.net"));
  EXPECT_EQ(event["referralAppName"], Value("Notes"));
  EXPECT_EQ(event["referralURL"], Value("notes://x"));
  // The referer data has no `target_url`, so no `referralTargetURL` key is made. The host and
  // scheme come from the target URL and the opened URL.
  EXPECT_FALSE(event.contains("referralTargetURL"));
  EXPECT_EQ(event["inputURLScheme"], Value("tavolin"));
  EXPECT_EQ(event["_implicitlyLogged"], Value("1"));
}

TEST_F(ApplicationDelegateTest, MalformedAppLinkDataIsIgnored) {
  const auto kit = PZApplicationDelegate::sharedInstance();
  // Each payload is malformed in a different way: a JSON array, text that is not JSON, values of
  // the wrong type, and referer data that is an array. None of them may log an inbound event.
  for (const std::string data : {R"(["target_url","x"])", "not json",
                                 R"({"target_url":7,"referer_data":"x"})", R"({"referer_data":[1,2]})"})
    EXPECT_FALSE(kit->applicationOpenURL(application(), appLinkURL(data), Value(), Value())) << data;
  // A URL with no app-link data is answered false as well.
  EXPECT_FALSE(kit->applicationOpenURL(application(), "tavolin://open?x=1", Value(), Value()));
  // A marker event and a flush make sure some events post arrives. The empty inbound list below
  // then means no inbound event was logged, not that a batch was still waiting.
  PZAppEvents::logEvent("marker");
  PZAppEvents::flush();
  ASSERT_TRUE(waitFor([&] {
    for (const Value& request : zozed().requests())
      if (request.dictionary()->find("events")) return true;
    return false;
  }));
  EXPECT_TRUE(inboundEvents().empty());
  // A source application that is a number rather than a string throws `platform::Exception`.
  EXPECT_THROW(kit->applicationOpenURL(application(), "tavolin://x", Value(3), Value()), platform::Exception);
}

TEST_F(ApplicationDelegateTest, BecomingActiveAfterTheKitsOwnAppSwitchPostsNothing) {
  const auto kit = PZApplicationDelegate::sharedInstance();
  int posted = 0;
  auto observer = platform::NotificationCenter::defaultCenter().addObserverForName(
      PZApplicationDelegate::didBecomeActiveNotificationName(),
      [&](const platform::NotificationCenter::Notification&) { ++posted; });
  // The application is scripted to accept every open, so the completion reports true.
  application().setOpenURLAnswer([](const std::string&) { return true; });
  bool opened = false;
  kit->openURL("other://switch", [&](bool answer) { opened = answer; });
  ASSERT_TRUE(waitFor([&] { return opened; }));
  EXPECT_EQ(application().openedURLs(), std::vector<std::string>{"other://switch"});
  auto& center = platform::NotificationCenter::defaultCenter();
  // The first become-active after the kit's own switch posts nothing and leaves the kit inactive.
  // Only after entering the background and becoming active again does the kit post once and report
  // active.
  center.postNotificationName(platform::ApplicationLoop::kDidBecomeActiveNotification);
  EXPECT_EQ(posted, 0);
  EXPECT_FALSE(kit->isActive());
  center.postNotificationName(platform::ApplicationLoop::kDidEnterBackgroundNotification);
  center.postNotificationName(platform::ApplicationLoop::kDidBecomeActiveNotification);
  EXPECT_EQ(posted, 1);
  EXPECT_TRUE(kit->isActive());
  center.removeObserver(observer);
}

TEST_F(ApplicationDelegateTest, MeasurementEventsBecomeImplicitAppEvents) {
  // As these cases show, a trailing "!" vanishes, an inner dot becomes a hyphen, and leading or
  // trailing spaces and hyphens are trimmed, while an inner space stays.
  EXPECT_EQ(PZTaskletsMeasurementEventListener::cleanedKey("tap link!"), "tap link");
  EXPECT_EQ(PZTaskletsMeasurementEventListener::cleanedKey(" -a.b- "), "a-b");
  // The default listener is created before the notifications below are posted, so it receives
  // them.
  PZTaskletsMeasurementEventListener::defaultListener();
  auto& center = platform::NotificationCenter::defaultCenter();
  center.postNotificationName(
      PZTaskletsMeasurementEventListener::kNotificationName, Value(),
      Dictionary{{"event_name", "al_nav_in"},
                 {"event_args", Dictionary{{"sourceApplication", "net.tavolin.mail"}, {"tap link!", "x"}}}});
  center.postNotificationName(PZTaskletsMeasurementEventListener::kNotificationName, Value(),
                              Dictionary{{"event_name", "bare"}});
  // The `sourceApplication` argument of the first notification sets the source as "AppLink(...)".
  EXPECT_EQ(PZTimeSpentData::getSourceApplication(), "AppLink(net.tavolin.mail)");
  PZAppEvents::flush();
  ASSERT_TRUE(waitFor([&] {
    for (const Value& request : zozed().requests())
      if (request.dictionary()->find("events")) return true;
    return false;
  }));
  std::vector<Dictionary> events;
  for (const Value& request : zozed().requests())
    if (const Value* found = request.dictionary()->find("events"))
      for (const Value& event : *found->array()) events.push_back(*event.dictionary());
  // Both notifications become events with a "tl_" prefix on their names, and their argument keys
  // are cleaned. An event with no arguments is still logged.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["_eventName"], Value("tl_al_nav_in"));
  EXPECT_EQ(events[0]["tap link"], Value("x"));
  EXPECT_EQ(events[1]["_eventName"], Value("tl_bare"));
}

}  // namespace
}  // namespace platformkit::testing
