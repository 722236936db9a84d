/*
 * Runs real commands through the URL session command runner against the development server from
 * `NetworkClientTest`, which records every request it receives. The tests cover the headers sent,
 * the method each request uses, which failures are retried and how long the waits are,
 * cancellation and runner release during a wait, the request and response notifications, and file
 * download. Most tests either stage failures with `failNext` or capture the log to count retry
 * lines.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "NetworkClientFixture.h"
#include "client/network/KMCommandResult.h"
#include "client/network/KMRESTCommand.h"
#include "client/network/KMRESTQueryCommand.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/TLCancellationTokenSource.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/LogCapture.h"

namespace {

using networktest::NetworkClientTest;
using platform::Dictionary;
using Task = std::shared_ptr<TLTask<platform::Value>>;

// Each retry writes a log line starting with this text, so the count of matching lines equals
// requests minus one.
constexpr const char* kRetryLine = "Network connection failed. Making attempt";

// Blocks until the task is done and returns the same task, so a result check can be chained.
Task finished(Task task) {
  task->waitUntilFinished();
  return task;
}

KMRESTCommand::Pointer getQuestions() {
  return KMRESTCommand::commandWithHTTPPath("classes/Question", "GET", std::nullopt, std::nullopt);
}

class KMURLSessionCommandRunnerTest : public NetworkClientTest {};

// The installation id file sits under Home/Library/Private Documents/Kumo in the sandbox. The
// header check below expects exactly the text written here.
TEST_F(KMURLSessionCommandRunnerTest, HeadersReachTheServerWithTheInstallationIdFromItsFile) {
  // A device that has run before: its installation id is already on disk.
  const auto folder = sandbox_.root() / "Home" / "Library" / "Private Documents" / "Kumo";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "installationId") << "0a1b2c3d-0000-4000-8000-00000000abcd";
  const std::string token = signUp("ann");
  // The log is cleared after sign-up so that `requests()` holds only the find.
  clearLog();

  const auto find = KMRESTQueryCommand::findCommandForClassWithName("Question", "", {{"score", 3}},
                                                                    std::nullopt, {}, 5, 0, {}, false, token);
  const auto task = finished(runner()->runCommandAsync(find, KMCommandRunningOptionRetryIfFailed));
  ASSERT_FALSE(task->isFaulted()) << task->description();
  const auto result = task->result().object<KMCommandResult>();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->httpResponse().statusCode, 200);

  const auto logged = requests();
  ASSERT_EQ(logged.size(), 1u);
  const auto& request = logged[0];
  // A find is a GET with parameters, so it travels as a POST naming its method.
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/1/classes/Question");
  const platform::Value body = platform::JSON::parse(request.body);
  EXPECT_EQ(*(*body.dictionary())["_method"].string(), "GET");
  EXPECT_EQ(*(*body.dictionary())["limit"].string(), "5");
  // Header names are matched without regard to case. A missing header yields "<absent>", while a
  // present header with a non-string value yields "", so the two cases stay distinct.
  const auto header = [&](const std::string& name) -> std::string {
    for (const auto& [key, value] : request.headers) {
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value.string() ? *value.string() : "";
    }
    return "<absent>";
  };
  EXPECT_EQ(header("X-Kumo-Application-Id"), "tavolin-dev");
  EXPECT_NE(header("X-Kumo-Client-Key"), "<absent>");
  EXPECT_NE(header("X-Kumo-Session-Token"), "<absent>");
  EXPECT_EQ(header("X-Kumo-Installation-Id"), "0a1b2c3d-0000-4000-8000-00000000abcd");
  EXPECT_EQ(header("X-Kumo-Client-Version"), "i1.11.0");
  EXPECT_NE(header("X-Kumo-OS-Version"), "<absent>");
  EXPECT_EQ(header("Content-Type"), "application/json; charset=utf-8");
}

// A GET with no parameters is sent as a real GET with an empty body, and a DELETE keeps its
// method, in contrast to the POST-wrapped find above.
TEST_F(KMURLSessionCommandRunnerTest, BodilessCommandsKeepTheirMethod) {
  clearLog();
  ASSERT_FALSE(finished(runner()->runCommandAsync(getQuestions(), 0))->isFaulted());
  const auto deleted =
      KMRESTCommand::commandWithHTTPPath("classes/Question/nope", "DELETE", std::nullopt, std::nullopt);
  (void)finished(runner()->runCommandAsync(deleted, 0));
  const auto logged = requests();
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].method, "GET");
  EXPECT_TRUE(logged[0].body.empty());
  EXPECT_EQ(logged[1].method, "DELETE");
}

// In each case `failNext` fails one request. Only a 502 with a JSON body is retried, and the retry
// reaches the real server. An HTML 502 and a JSON 404 stop after one request. With the retry
// option off, a 503 is not retried, and its error is marked "temporary" in userInfo.
TEST_F(KMURLSessionCommandRunnerTest, RetriesOnlyTemporaryFailuresAndOnlyWithTheOption) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string contentType;
    unsigned options;
    std::size_t requests;
    bool temporary;
  };
  const std::vector<Case> cases = {
      {"502 JSON is retried", 502, R"({"code":1,"error":"busy"})", "application/json", 1, 2, false},
      {"502 HTML is a parse error", 502, "<html>bad gateway</html>", "text/html", 1, 1, false},
      {"404 JSON is final", 404, R"({"code":101,"error":"gone"})", "application/json", 1, 1, false},
      {"503 without the option", 503, R"({"code":1,"error":"busy"})", "application/json", 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clearLog();
    failNext("/1/classes/Question", c.status, c.body, 1, "", c.contentType);
    testsupport::LogCapture log;
    const auto task = finished(runner()->runCommandAsync(getQuestions(), c.options));
    EXPECT_EQ(requests().size(), c.requests);
    EXPECT_EQ(log.count(kRetryLine), c.requests - 1);
    if (c.requests == 2) {
      EXPECT_FALSE(task->isFaulted());  // the retry met the real reply
    } else {
      ASSERT_TRUE(task->error());
      const platform::Value* temporary = task->error()->userInfo().find("temporary");
      EXPECT_EQ(temporary && temporary->boolValue(), c.temporary);
    }
  }
}

// Ten staged failures outlast five attempts. With the random source returning 0 there is no
// jitter, so the four logged waits are exactly 0.01, 0.02, 0.04 and 0.08 s. The error code is the
// 1 from the last reply.
TEST_F(KMURLSessionCommandRunnerTest, AnAlwaysBusyServerGetsFiveRequestsWithDoublingWaits) {
  failNext("/1/classes/Question", 503, R"({"code":1,"error":"busy"})", 10);
  runner()->setRandomSource([] { return 0u; });  // the first wait is exactly the initial delay
  testsupport::LogCapture log;
  const auto task = finished(runner()->runCommandAsync(getQuestions(), KMCommandRunningOptionRetryIfFailed));
  ASSERT_TRUE(task->error());
  EXPECT_EQ(task->error()->code(), 1);
  EXPECT_EQ(requests().size(), 5u);
  std::vector<std::pair<int, double>> waits;
  const std::regex line(R"(Making attempt (\d+) after sleeping for ([0-9.]+) seconds)");
  for (const auto& text : log.lines()) {
    std::smatch match;
    if (std::regex_search(text, match, line)) waits.emplace_back(std::stoi(match[1]), std::stod(match[2]));
  }
  ASSERT_EQ(waits.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(waits[i].first, i + 1);
    EXPECT_NEAR(waits[i].second, 0.01 * (1 << i), 1e-6);
  }
}

// Connection refused counts as a retryable failure, giving 4 retry lines and thus 5 attempts, the
// same as a busy server.
TEST_F(KMURLSessionCommandRunnerTest, RefusedConnectionsAreRetried) {
  // A port that nothing listens on: bind one, note it, close it.
  const auto closedPort = [] {
    devserver::testing::DevServerProcess probe;
    const int port = probe.port();
    probe.kill();
    return port;
  }();
  KMInternalUtils::setKumoServer("http://127.0.0.1:" + std::to_string(closedPort));
  testsupport::LogCapture log;
  const auto task = finished(runner()->runCommandAsync(getQuestions(), KMCommandRunningOptionRetryIfFailed));
  ASSERT_TRUE(task->error());
  EXPECT_EQ(log.count(kRetryLine), 4u);
}

TEST_F(KMURLSessionCommandRunnerTest, CancellingDuringAWaitSendsNothingMore) {
  failNext("/1/classes/Question", 503, R"({"code":1,"error":"busy"})", 10);
  // A 0.3 s first wait leaves time to cancel between attempts. The loop below polls for up to
  // about 1 s until the first request has been recorded.
  runner()->setInitialRetryDelay(0.3);
  auto source = TLCancellationTokenSource::cancellationTokenSource();
  const auto task =
      runner()->runCommandAsync(getQuestions(), KMCommandRunningOptionRetryIfFailed, source->token());
  // Wait until the first reply is in, then cancel during the wait before the second attempt.
  for (int i = 0; i < 200 && requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  source->cancel();
  task->waitUntilFinished();
  EXPECT_TRUE(task->isCancelled());
  // The extra 100 ms gives a late second attempt time to arrive, so a count of 1 shows that
  // nothing more was sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(KMURLSessionCommandRunnerTest, ACommandWhoseRunnerIsReleasedFailsInsteadOfEndingWithoutAResult) {
  failNext("/1/classes/Question", 503, R"({"code":1,"error":"busy"})", 10);
  runner()->setInitialRetryDelay(0.2);
  testsupport::LogCapture log;
  const auto task = runner()->runCommandAsync(getQuestions(), KMCommandRunningOptionRetryIfFailed);
  // Released only once the first attempt has failed and the wait has begun: a request still in flight
  // would end cancelled with its session instead.
  for (int i = 0; i < 2000 && log.count(kRetryLine) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Kumo::_clearCurrentManager();  // the only owner of the runner lets it go during the wait
  task->waitUntilFinished();
  // The task must end with an error in the "Kumo" domain rather than stay unfinished or finish
  // without a result.
  ASSERT_TRUE(task->error()) << task->description();
  EXPECT_EQ(task->error()->domain(), "Kumo");
}

}  // namespace

namespace {

// Observes both request notifications at log levels 3 and 4. Both notifications arrive at each
// level, but their userInfo is non-empty only at level 4. The previous level and both observers
// are restored at the end.
TEST_F(KMURLSessionCommandRunnerTest, PostsBothNotificationsWithDetailsOnlyAtDebugLevel) {
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::size_t>> notes;
  };
  auto seen = std::make_shared<Seen>();
  auto& center = platform::NotificationCenter::defaultCenter();
  const auto record = [seen](const platform::NotificationCenter::Notification& note) {
    std::lock_guard lock(seen->mutex);
    seen->notes.emplace_back(note.name, note.userInfo.size());
  };
  const auto will = center.addObserverForName(KMNetworkWillSendURLRequestNotification, record);
  const auto did = center.addObserverForName(KMNetworkDidReceiveURLResponseNotification, record);
  // Notifications can arrive after the task finishes, so this polls for up to about 2 s for both
  // notifications.
  const auto waitForTwo = [&] {
    for (int i = 0; i < 400; ++i) {
      {
        std::lock_guard lock(seen->mutex);
        if (seen->notes.size() >= 2) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  const auto previousLevel = Kumo::logLevel();
  for (const std::uint8_t level : {3, 4}) {
    Kumo::setLogLevel(level);
    {
      std::lock_guard lock(seen->mutex);
      seen->notes.clear();
    }
    ASSERT_FALSE(finished(runner()->runCommandAsync(getQuestions(), 0))->isFaulted());
    waitForTwo();
    std::lock_guard lock(seen->mutex);
    ASSERT_EQ(seen->notes.size(), 2u);
    for (const auto& [name, details] : seen->notes) {
      EXPECT_EQ(details > 0, level == 4) << name;
    }
  }
  Kumo::setLogLevel(previousLevel);
  center.removeObserver(will);
  center.removeObserver(did);
}

// The object is created first, then its JSON is fetched straight from the server URL into a file
// in the sandbox. The file must contain the saved text.
TEST_F(KMURLSessionCommandRunnerTest, DownloadsAFileIntoPlace) {
  const std::string id = create("Question", R"({"text":"hello"})");
  const auto target = sandbox_.root() / "download.json";
  const auto task = finished(runner()->runFileDownloadCommandAsyncWithFileURL(
      server().baseUrl() + "/1/classes/Question/" + id, target.string(), nullptr, nullptr));
  ASSERT_FALSE(task->isFaulted()) << task->description();
  std::ifstream in(target);
  const std::string body((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(body.find("hello"), std::string::npos) << body;
}

}  // namespace
