// App events against the Zozed stand-in: batches, flushes and their triggers, persistence across
// activations, the install ping, time spent and purchases.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ZozedFixture.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/uikit/ApplicationLoop.h"
#include "platformkit/PZError.h"
#include "platformkit/PZSettings.h"
#include "platformkit/appevents/PZAppEvents.h"
#include "platformkit/appevents/PZAppEventsDeviceInfo.h"
#include "platformkit/appevents/PZAppEventsState.h"
#include "platformkit/appevents/PZAppEventsStateManager.h"
#include "platformkit/appevents/PZAppEventsUtility.h"
#include "platformkit/appevents/PZPaymentObserver.h"
#include "platformkit/appevents/PZTimeSpentData.h"

namespace platformkit::testing {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

// The activities posts the stand-in received, in order.
std::vector<Dictionary> activityPosts(const Array& requests, const std::string& event) {
  // Scans every recorded request in arrival order. A request is skipped if it is not a dictionary,
  // has no string `path` or has no `params`, so an odd recording never stops the search.
  std::vector<Dictionary> posts;
  for (const Value& request : requests) {
    const Dictionary* fields = request.dictionary();
    if (!fields || !(*fields)["path"].string() || !fields->find("params")) continue;
    // The path is compared whole against this app ID's activities endpoint, so posts for another
    // app ID or another endpoint are not counted.
    if (*(*fields)["path"].string() != std::string(kAppID) + "/activities") continue;
    const Value& params = (*fields)["params"];
    // The `event` parameter must equal the requested name exactly, and params that are not a
    // dictionary are skipped. The whole request is kept, not just its params, because callers read
    // its top-level `events` and `files`.
    if (params.dictionary() && (*params.dictionary())["event"] == Value(event)) posts.push_back(*fields);
  }
  return posts;
}

// Reads the `_eventName` of each entry in the post's `events` array, in order. A post with no
// `events` array, or one that is not an array, gives an empty list.
std::vector<std::string> eventNames(const Dictionary& post) {
  std::vector<std::string> names;
  if (const Value* events = post.find("events"); events && events->array())
    for (const Value& event : *events->array())
      names.push_back(*(*event.dictionary())["_eventName"].string());
  return names;
}

void postLifecycle(const char* name) {
  platform::NotificationCenter::defaultCenter().postNotificationName(name);
}

class AppEventsTest : public ZozedTest {
 protected:
  // Each test starts from the base fixture's state, and a server configuration is seeded before
  // the test body runs.
  void SetUp() override {
    ZozedTest::SetUp();
    seedServerConfiguration();
  }

  std::vector<Dictionary> customPosts() const {
    return activityPosts(zozed().requests(), "CUSTOM_APP_EVENTS");
  }

  // Polls with the fixture's `waitFor` until at least `count` custom-event posts have been
  // recorded. It returns what `waitFor` reports, and the tests assert on that.
  bool waitForCustomPosts(std::size_t count) {
    return waitFor([&] { return customPosts().size() >= count; });
  }
};

TEST_F(AppEventsTest, IdentifiersAreCheckedAndFailuresPostTheLoggingResult) {
  struct Case {
    std::string name;
    bool valid;
  };
  // The cases mark the edges. 40 characters pass and 41 fail. A leading underscore and an inner
  // space pass. A leading hyphen, an empty name and a dot fail.
  const Case cases[] = {{"pz_mobile_purchase", true},  {"a b", true},       {"_x", true},
                        {std::string(40, 'a'), true},  {"-x", false},       {"", false},
                        {std::string(41, 'a'), false}, {"with.stop", false}};
  for (const auto& c : cases) {
    std::vector<long long> codes;
    // The observer is added and removed around one validation at a time, so `codes` only holds
    // what that case posted. A valid name must post nothing, and an invalid one exactly one error
    // code.
    auto observer = platform::NotificationCenter::defaultCenter().addObserverForName(
        PZAppEventsUtility::loggingResultNotificationName(),
        [&](const platform::NotificationCenter::Notification& note) {
          // A notification whose object is not an error adds nothing, so only posted errors are
          // counted.
          if (auto error = note.object.object<platform::Error>()) codes.push_back(error->code());
        });
    EXPECT_EQ(PZAppEventsUtility::validateIdentifier(c.name), c.valid) << c.name;
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
    EXPECT_EQ(codes, c.valid ? std::vector<long long>{} : std::vector<long long>{5}) << c.name;
  }
}

TEST_F(AppEventsTest, ParametersCarryDeviceInfoAndTrackingFlags) {
  // With the limit flag set, `application_tracking_enabled` must come out as the string "0".
  PZSettings::setLimitEventAndDataUsage(true);
  const Dictionary parameters =
      PZAppEventsUtility::activityParametersDictionaryForEvent("CUSTOM_APP_EVENTS", false, true);
  EXPECT_EQ(parameters["application_tracking_enabled"], Value("0"));
  // No advertising framework on this device.
  EXPECT_FALSE(parameters.contains("advertiser_id"));
  EXPECT_FALSE(parameters.contains("advertiser_tracking_enabled"));
  // The anonymous ID carries an "XZ" prefix. It is the same value `anonymousID()` returns, so both
  // paths give one ID.
  EXPECT_TRUE(parameters["anon_id"].string()->starts_with("XZ"));
  EXPECT_EQ(PZAppEventsUtility::anonymousID(), *parameters["anon_id"].string());

  // `extinfo` is JSON text for a 15-entry array. Only slots 0, 1, 8 and 11 are pinned here.
  const Value info = platform::JSON::parse(*parameters["extinfo"].string());
  ASSERT_TRUE(info.array());
  ASSERT_EQ(info.array()->size(), 15u);
  EXPECT_EQ((*info.array())[0], Value("i2"));
  EXPECT_EQ((*info.array())[1], Value(kBundleIdentifier));
  EXPECT_EQ((*info.array())[8], Value("NoCarrier"));
  EXPECT_EQ((*info.array())[11], Value("2.00"));
  // Within half an hour the text is reused as it was.
  advanceClock(std::chrono::minutes(20));
  EXPECT_EQ(PZAppEventsDeviceInfo::shared().encodedDeviceInfo(), *parameters["extinfo"].string());
}

TEST_F(AppEventsTest, ABatchHoldsAThousandAndMergesWhatFits) {
  PZAppEventsState full("token", kAppID);
  // 1002 adds against a cap of 1000. The last 2 are not stored but are counted by `numSkipped`.
  for (int i = 0; i < 1002; ++i) full.addEvent(Dictionary{{"_eventName", "e"}}, false);
  EXPECT_EQ(full.eventCount(), 1000u);
  EXPECT_EQ(full.numSkipped(), 2u);

  PZAppEventsState five(std::nullopt, kAppID), six(std::nullopt, kAppID);
  for (int i = 0; i < 500; ++i) five.addEvent(Dictionary{{"n", i}}, true);
  for (int i = 0; i < 600; ++i) six.addEvent(Dictionary{{"n", i}}, true);
  // Merging 600 events into 500 fills the state to 1000. The 100 that do not fit are counted as
  // skipped.
  five.addEventsFromAppEventState(six);
  EXPECT_EQ(five.eventCount(), 1000u);
  EXPECT_EQ(five.numSkipped(), 100u);
  // Two tokenless states with the same app ID are compatible. A tokenless state does not match a
  // token string. A state with neither token nor app ID matches nothing, not even a query with
  // both absent.
  EXPECT_TRUE(five.isCompatibleWithAppEventsState(six));
  EXPECT_FALSE(five.isCompatibleWithTokenString("token", kAppID));
  EXPECT_FALSE(
      PZAppEventsState(std::nullopt, std::nullopt).isCompatibleWithTokenString(std::nullopt, std::nullopt));
}

TEST_F(AppEventsTest, PersistedBatchesAreHandedOutOnceInOrder) {
  PZAppEventsState first(std::nullopt, kAppID), second("t", kAppID), empty(std::nullopt, kAppID);
  first.addEvent(Dictionary{{"_eventName", "one"}}, false);
  second.addEvent(Dictionary{{"_eventName", "two"}}, false);
  // Each persist adds its batch. The empty state's persist still reports success, yet only the two
  // states with events come back.
  ASSERT_TRUE(PZAppEventsStateManager::persistAppEventsData(first));
  ASSERT_TRUE(PZAppEventsStateManager::persistAppEventsData(second));
  ASSERT_TRUE(PZAppEventsStateManager::persistAppEventsData(empty));
  // Retrieval returns the batches in persist order and removes the file, so a second retrieval
  // finds nothing.
  const auto states = PZAppEventsStateManager::retrievePersistedAppEventsStates();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].tokenString(), std::optional<std::string>("t"));
  EXPECT_FALSE(std::filesystem::exists(PZAppEventsStateManager::persistedEventsFilePath()));
  EXPECT_TRUE(PZAppEventsStateManager::retrievePersistedAppEventsStates().empty());
}

TEST_F(AppEventsTest, AFailedPersistKeepsWhatWasOnDisk) {
  PZAppEventsState first(std::nullopt, kAppID), second(std::nullopt, kAppID);
  first.addEvent(Dictionary{{"_eventName", "kept"}}, false);
  second.addEvent(Dictionary{{"_eventName", "late"}}, false);
  ASSERT_TRUE(PZAppEventsStateManager::persistAppEventsData(first));
  // The temporary file cannot be made: a folder stands in its place.
  const auto path = PZAppEventsStateManager::persistedEventsFilePath();
  // A directory with a child inside sits at the `.tmp` path, so the temporary file cannot be
  // written and the persist reports false.
  std::filesystem::create_directories(path.string() + ".tmp/blocker");
  EXPECT_FALSE(PZAppEventsStateManager::persistAppEventsData(second));
  // The blocker is removed and a launch simulated before reading. The single state with its one
  // event shows that the earlier file was left as it was.
  std::filesystem::remove_all(path.string() + ".tmp");
  simulateLaunch();
  const auto states = PZAppEventsStateManager::retrievePersistedAppEventsStates();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].eventCount(), 1u);
}

TEST_F(AppEventsTest, ActivationSendsTheInstallPingOncePerAppID) {
  PZAppEvents::activateApp();
  // The install ping counts as done once this app ID's last-ping key is set in user defaults.
  ASSERT_TRUE(waitFor([&] {
    return !platform::UserDefaults::standardUserDefaults()
                ->objectForKey(PZAppEvents::lastAttributionPingKey(kAppID))
                .isNil();
  }));
  // A second activation, and another after a simulated launch, must not ping again. The stored key
  // outlives the launch.
  PZAppEvents::activateApp();
  simulateLaunch();
  PZAppEvents::activateApp();
  // The main loop is pumped long enough for any extra ping to go out before the posts are counted.
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(activityPosts(zozed().requests(), "MOBILE_APP_INSTALL").size(), 1u);
}

TEST_F(AppEventsTest, AnActivationOffTheMainThreadPingsFromTheMainLoop) {
  // The activation runs on a worker thread that is joined, so it has finished before the check
  // below.
  std::thread([] { PZAppEvents::activateApp(); }).join();
  // Nothing went out yet: the ping waits for the main loop.
  EXPECT_TRUE(activityPosts(zozed().requests(), "MOBILE_APP_INSTALL").empty());
  EXPECT_TRUE(waitFor([&] { return activityPosts(zozed().requests(), "MOBILE_APP_INSTALL").size() == 1; }));
}

TEST_F(AppEventsTest, AFailedInstallPingIsTriedAgainAtTheNextActivation) {
  // Only the first activities post gets a 500 reply with an error body. Later posts are answered
  // normally.
  zozed().script(Dictionary{{"path", std::string(kAppID) + "/activities"},
                            {"status", 500},
                            {"times", 1},
                            {"json", Dictionary{{"error", Dictionary{{"message", "down"}, {"code", 1}}}}}});
  PZAppEvents::activateApp();
  ASSERT_TRUE(waitFor([&] { return activityPosts(zozed().requests(), "MOBILE_APP_INSTALL").size() == 1; }));
  // Once the failed reply has been handled, the last-ping key must still be unset. That is what
  // lets the next activation try again and bring the count to 2.
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_TRUE(platform::UserDefaults::standardUserDefaults()
                  ->objectForKey(PZAppEvents::lastAttributionPingKey(kAppID))
                  .isNil());
  PZAppEvents::activateApp();
  EXPECT_TRUE(waitFor([&] { return activityPosts(zozed().requests(), "MOBILE_APP_INSTALL").size() == 2; }));
}

TEST_F(AppEventsTest, TheHundredAndFirstEventFlushesTheBatchAsAFile) {
  // 101 events, one more than 100, send the batch with no timer and no explicit flush. All 101 go
  // in one post, which also carries a `custom_events_file` entry under `files`.
  for (int i = 0; i < 101; ++i) PZAppEvents::logEvent("tap", Dictionary{{"index", i}});
  ASSERT_TRUE(waitForCustomPosts(1));
  const auto posts = customPosts();
  ASSERT_EQ(posts.size(), 1u);
  const auto names = eventNames(posts[0]);
  EXPECT_EQ(names.size(), 101u);
  EXPECT_EQ(names.front(), "tap");
  const Dictionary& files = *(*posts[0].find("files")->array())[0].dictionary();
  EXPECT_EQ(files["name"], Value("custom_events_file"));
}

TEST_F(AppEventsTest, ExplicitOnlyModeWaitsForFlush) {
  // In explicit-only mode, neither 150 events nor a timer firing sends anything. Only `flush()`
  // does, and it sends all 150 in one post.
  PZAppEvents::setFlushBehavior(PZAppEvents::kFlushBehaviorExplicitOnly);
  for (int i = 0; i < 150; ++i) PZAppEvents::logEvent("tap");
  PZAppEvents::singleton()->flushTimerFired();
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_TRUE(customPosts().empty());
  PZAppEvents::flush();
  ASSERT_TRUE(waitForCustomPosts(1));
  EXPECT_EQ(eventNames(customPosts()[0]).size(), 150u);
}

TEST_F(AppEventsTest, TheTimerFlushesAndATokenChangeStartsANewBatch) {
  PZAppEvents::logEvent("first");
  // Calling the timer handler directly flushes "first" without waiting for a real timer.
  PZAppEvents::singleton()->flushTimerFired();
  ASSERT_TRUE(waitForCustomPosts(1));
  PZAppEvents::logEvent("second");
  // Changing the logging app ID makes the pending batch incompatible. Logging "third" therefore
  // sends "second" on its own, and "third" starts a new batch.
  PZAppEvents::setLoggingOverrideAppID(std::string("other"));
  PZAppEvents::logEvent("third");
  ASSERT_TRUE(waitForCustomPosts(2));
  EXPECT_EQ(eventNames(customPosts()[1]), std::vector<std::string>{"second"});
}

TEST_F(AppEventsTest, ARejectedPostDropsItsEventsAndAServerFailureKeepsThem) {
  const std::string path = std::string(kAppID) + "/activities";
  const Dictionary errorBody{{"error", Dictionary{{"message", "no"}, {"code", 100}}}};
  // The first post gets a 400 reply, a rejection, so the "rejected" event is dropped and not sent
  // again.
  zozed().script(Dictionary{{"path", path}, {"status", 400}, {"times", 1}, {"json", errorBody}});
  PZAppEvents::logEvent("rejected");
  PZAppEvents::flush();
  ASSERT_TRUE(waitForCustomPosts(1));
  // Pumping lets the failure reply be handled before the next event is logged.
  pumpFor(std::chrono::milliseconds(100));

  // This time the reply is a 503, a server failure, so "kept" stays queued for the next flush.
  zozed().script(Dictionary{{"path", path}, {"status", 503}, {"times", 1}, {"json", errorBody}});
  PZAppEvents::logEvent("kept");
  PZAppEvents::flush();
  ASSERT_TRUE(waitForCustomPosts(2));
  pumpFor(std::chrono::milliseconds(100));
  // The third flush carries only "kept": the 400 dropped "rejected", while the 503 kept "kept".
  PZAppEvents::flush();
  ASSERT_TRUE(waitForCustomPosts(3));
  EXPECT_EQ(eventNames(customPosts()[2]), std::vector<std::string>{"kept"});
}

TEST_F(AppEventsTest, ResignActivePersistsAndTheNextActivationSendsIt) {
  // The fixture's port is saved so it can be put back before the simulated launch.
  const std::string port = std::getenv("TAVOLIN_ZOZED_PORT");
  ::setenv("TAVOLIN_ZOZED_PORT", "1", 1);  // nothing listens there: the stand-in is down
  PZAppEvents::logEvent("offline");
  // The flush fails against the closed port. Resigning active then writes the batch, still
  // pending, to the persisted file.
  PZAppEvents::flush();
  pumpFor(std::chrono::milliseconds(300));
  postLifecycle(platform::ApplicationLoop::kWillResignActiveNotification);
  EXPECT_TRUE(std::filesystem::exists(PZAppEventsStateManager::persistedEventsFilePath()));
  ::setenv("TAVOLIN_ZOZED_PORT", port.c_str(), 1);

  // After the launch the singleton is touched before become-active is posted, so an instance
  // exists to receive it. That activation sends the persisted batch and deletes the file.
  simulateLaunch();
  PZAppEvents::singleton();
  postLifecycle(platform::ApplicationLoop::kDidBecomeActiveNotification);
  ASSERT_TRUE(waitForCustomPosts(1));
  EXPECT_EQ(eventNames(customPosts()[0]), std::vector<std::string>{"offline"});
  EXPECT_FALSE(std::filesystem::exists(PZAppEventsStateManager::persistedEventsFilePath()));
}

TEST_F(AppEventsTest, TimeSpentBucketsTheTimeAway) {
  // Away times up to 300 s fall in bucket 0, negatives included. 301 s is bucket 1, 7200 s is
  // bucket 4, and 31536001 s (one second over 365 days) is bucket 19.
  const std::pair<std::int64_t, int> buckets[] = {{-5, 0},  {0, 0},    {300, 0},
                                                  {301, 1}, {7200, 4}, {31536001, 19}};
  for (const auto& [away, index] : buckets)
    EXPECT_EQ(PZTimeSpentData::sessionQuantaIndex(away), index) << away;

  // The timeline is 5 minutes active, then absences of 60, 30 and 30 s, then a 2-hour absence. The
  // short absences count as interruptions of one session. The 2-hour gap closes that session, and
  // the post holds two activates followed by the deactivate.
  PZTimeSpentData::restore(true);  // the first activation ever
  advanceClock(std::chrono::minutes(5));
  for (int i = 0; i < 3; ++i) {
    PZTimeSpentData::suspend();
    advanceClock(std::chrono::seconds(i == 0 ? 60 : 30));
    PZTimeSpentData::restore(true);
  }
  PZTimeSpentData::suspend();
  advanceClock(std::chrono::hours(2));
  PZTimeSpentData::restore(true);
  PZAppEvents::flush();
  ASSERT_TRUE(waitForCustomPosts(1));
  const Dictionary post = customPosts()[0];
  EXPECT_EQ(eventNames(post), (std::vector<std::string>{"pz_mobile_activate_app", "pz_mobile_activate_app",
                                                        "pz_mobile_deactivate_app"}));
  const Dictionary closing = *(*post.find("events")->array())[2].dictionary();
  // 300 s is the 5 minutes of active time. The clock only moves during absences after that, so the
  // short absences add nothing to it.
  EXPECT_EQ(closing["_valueToSum"], Value(300));
  EXPECT_EQ(closing["pz_mobile_app_interruptions"], Value(3));
  // The closing gap of 7200 s maps to bucket 4, as in the table above.
  EXPECT_EQ(closing["pz_mobile_time_between_sessions"], Value("session_quanta_4"));
  // No launch source was recorded, so it reads "Unclassified".
  EXPECT_EQ(closing["pz_mobile_launch_source"], Value("Unclassified"));
}

TEST_F(AppEventsTest, StorePurchasesAreLoggedAndFlushedAtOnce) {
  auto& queue = platform::PaymentQueue::defaultQueue();
  // The product's title is 150 characters long, and the logged `pz_content_title` is cut to 100.
  queue.setProducts({{"gems", 0.99, "EUR", std::string(150, 't'), std::nullopt}});
  PZPaymentObserver::startObservingTransactions();
  platform::PaymentTransaction bought{{"gems", 2}, platform::PaymentTransaction::kPurchased, "tx-1"};
  platform::PaymentTransaction restored{{"gems", 1}, platform::PaymentTransaction::kRestored, "tx-0"};
  // Only the purchased transaction is logged; the restored one gives no event. Quantity 2 at 0.99
  // gives a `_valueToSum` of 1.98. The post arrives with no flush call.
  queue.updateTransactions({restored, bought});
  ASSERT_TRUE(waitForCustomPosts(1));
  const auto posts = customPosts();
  ASSERT_EQ(eventNames(posts[0]), std::vector<std::string>{"pz_mobile_purchase"});
  const Dictionary event = *(*posts[0].find("events")->array())[0].dictionary();
  EXPECT_DOUBLE_EQ(event["_valueToSum"].doubleValue(), 1.98);
  EXPECT_EQ(event["pz_num_items"], Value(2));
  EXPECT_EQ(event["pz_currency"], Value("EUR"));
  EXPECT_EQ(event["pz_transaction_id"], Value("tx-1"));
  EXPECT_EQ(event["pz_content_title"], Value(std::string(100, 't')));

  // After observation stops, the same purchase logs nothing more. 200 ms of pumping gives any
  // stray post time to appear.
  PZPaymentObserver::stopObservingTransactions();
  queue.updateTransactions({bought});
  pumpFor(std::chrono::milliseconds(200));
  EXPECT_EQ(customPosts().size(), 1u);
}

}  // namespace
}  // namespace platformkit::testing
