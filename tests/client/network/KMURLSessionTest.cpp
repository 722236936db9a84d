/*
 * Exercises a KMURLSession against the suite's dev server. Each test builds a request with
 * appRequest and, where it needs a particular reply, first asks the server through its admin
 * endpoint to answer a path with a chosen status, body and delay (failNext). It then runs a data,
 * upload or download call and waits on the returned task before checking its result, error or
 * cancellation. The RecordingSessionDelegate handed to the session in SetUp collects one line per
 * callback, so a test can check which callbacks ran and in what order. failNext has to run before
 * the request it targets is sent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "DevServerFixture.h"
#include "client/network/KMCommandResult.h"
#include "client/network/KMURLSession.h"
#include "client/runtime/TLCancellationTokenSource.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/dispatch/ThreadInfo.h"
#include "platform/foundation/JSON.h"

namespace {

using devserver::testing::DevServerTest;

// Turns the session's before and after callbacks into strings. A mutex guards the list so the test
// thread can read it while callbacks append to it.
class RecordingSessionDelegate : public KMURLSessionDelegate {
 public:
  void urlSessionWillPerformURLRequest(KMURLSession&, const platform::URLRequest& request) override {
    std::lock_guard lock(mutex_);
    events_.push_back("will " + request.url);
  }
  void urlSessionDidPerformURLRequest(KMURLSession&, const platform::URLRequest& request,
                                      const std::optional<platform::HTTPURLResponse>& response,
                                      const std::optional<std::string>&) override {
    std::lock_guard lock(mutex_);
    // A request that ends without an HTTP response, such as a cancelled or unreachable one, is
    // logged with status 0, e.g. "did <url> 0".
    events_.push_back("did " + request.url + " " + std::to_string(response ? response->statusCode : 0));
  }
  // Returns a copy taken under the lock, so the caller compares a snapshot that later appends
  // cannot change.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class KMURLSessionTest : public DevServerTest {
 protected:
  void SetUp() override {
    DevServerTest::SetUp();
    listener_ = std::make_shared<RecordingSessionDelegate>();
    // Uses the default configuration and registers the recorder as the session's delegate.
    session_ = KMURLSession::sessionWithConfiguration({}, listener_);
  }

  // Points the request at the dev server and adds the app headers plus a JSON content type. The
  // default empty body gives an empty httpBody.
  platform::URLRequest appRequest(const std::string& method, const std::string& path,
                                  const std::string& body = "") {
    platform::URLRequest request;
    request.url = server().baseUrl() + path;
    request.httpMethod = method;
    for (const auto& [name, value] : devserver::testing::appHeaders()) request.headers.set(name, value);
    request.headers.set("Content-Type", "application/json");
    request.httpBody = platform::Data(body.begin(), body.end());
    return request;
  }
  // Posts a rule to /__admin/fail so the server answers the path with this status, body and
  // content type after delayMs milliseconds. ASSERT_EQ inside a void helper only leaves the
  // helper; it does not stop the calling test.
  void failNext(const std::string& path, int status, const std::string& body, const std::string& contentType,
                int delayMs = 0) {
    platform::Dictionary rule{{"path", path},
                              {"status", status},
                              {"body", body},
                              {"contentType", contentType},
                              {"delayMs", delayMs}};
    ASSERT_EQ(admin("POST", "/__admin/fail", platform::JSON::write(rule)).status, 200);
  }
  // Blocks until the task ends and returns it, so a call can be wrapped inline.
  static std::shared_ptr<TLTask<platform::Value>> finished(std::shared_ptr<TLTask<platform::Value>> task) {
    task->waitUntilFinished();
    return task;
  }

  std::shared_ptr<RecordingSessionDelegate> listener_;
  std::shared_ptr<KMURLSession> session_;
};

TEST_F(KMURLSessionTest, RepliesBecomeResultsOrErrorsByStatusAndBody) {
  struct Case {
    std::string name;
    int status;  // injected; 0 for the server's own reply
    std::string body;
    std::string contentType;
    long long expectedCode;  // -1: a command result
    std::string expectedDomain;
    std::optional<bool> temporary;
    std::string message;
  };
  // A status of 0 lets the real server create the object. Every other case replaces the reply.
  // "server error json" should give code 1 from the body with temporary true. "server error html"
  // should fail JSON parsing and report the platform JSON domain's malformed code. "empty body"
  // should give code 1 with the generic status message.
  const Case cases[] = {
      {"created", 0, "", "", -1, "", std::nullopt, ""},
      {"backend error", 400, R"({"code":101,"error":"not here"})", "application/json", 101, "Kumo", false,
       "not here"},
      {"server error json", 502, R"({"code":1,"error":"bad gateway"})", "application/json", 1, "Kumo", true,
       "bad gateway"},
      {"server error html", 502, "<html>bad gateway</html>", "text/html", platform::JSON::kErrorCodeMalformed,
       platform::JSON::kErrorDomain, std::nullopt, ""},
      {"json array", 404, "[1,2]", "application/json", 1, "Kumo", std::nullopt, "[1,2]"},
      {"empty body", 404, "", "application/json", 1, "Kumo", std::nullopt,
       "Response status code was unacceptable: 404"},
      {"scalar", 200, "42", "application/json", -1, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only injects a reply when the case has a status, so "created" reaches the real create
    // handler.
    if (c.status) failNext("/1/classes/Thing", c.status, c.body, c.contentType);
    const auto task = finished(session_->performDataURLRequestAsync(
        appRequest("POST", "/1/classes/Thing", R"({"a":1})"), nullptr, nullptr));
    if (c.expectedCode < 0) {
      ASSERT_FALSE(task->error()) << task->error()->description();
      const auto result = task->result().object<KMCommandResult>();
      ASSERT_TRUE(result);
      // An injected 200 keeps its status; the real create answers 201.
      EXPECT_EQ(result->httpResponse().statusCode, c.status ? c.status : 201);
      // For "scalar" the parsed body 42 is itself the result; for "created" the result must be a
      // dictionary holding an objectId.
      const bool expected =
          c.status ? result->result() == platform::Value(42)
                   : result->result().dictionary() && result->result().dictionary()->contains("objectId");
      EXPECT_TRUE(expected) << result->resultString();
      continue;
    }
    ASSERT_TRUE(task->error());
    EXPECT_EQ(task->error()->domain(), c.expectedDomain);
    EXPECT_EQ(task->error()->code(), c.expectedCode);
    const auto& info = task->error()->userInfo();
    // Cases that leave temporary as nullopt skip this check.
    if (c.temporary) {
      EXPECT_EQ(info["temporary"].boolValue(), *c.temporary);
    }
    if (!c.message.empty()) {
      EXPECT_EQ(task->error()->localizedDescription(), c.message);
    }
  }
}

TEST_F(KMURLSessionTest, ATransportFailureIsATemporaryClientError) {
  platform::URLRequest request = appRequest("GET", "/1/classes/Thing");
  // Port 1 on loopback is expected to have no listener, so the request fails at the transport
  // level. The session should report that as code 100, marked temporary, with the underlying
  // platform::Error under originalError.
  request.url = "http://127.0.0.1:1/1/classes/Thing";
  const auto task = finished(session_->performDataURLRequestAsync(request, nullptr, nullptr));
  ASSERT_TRUE(task->error());
  EXPECT_EQ(task->error()->code(), 100);
  EXPECT_TRUE(task->error()->userInfo()["temporary"].boolValue());
  EXPECT_TRUE(task->error()->userInfo()["originalError"].object<platform::Error>());
}

TEST_F(KMURLSessionTest, CancellingTheTokenEndsTheTaskCancelledAndTheListenerStillHearsOfIt) {
  // The server delays this reply by 3000 ms, which leaves time to cancel while the request is in
  // flight.
  failNext("/1/classes/Slow", 200, "{}", "application/json", 3000);
  auto source = TLCancellationTokenSource::cancellationTokenSource();
  const auto request = appRequest("GET", "/1/classes/Slow");
  const auto task = session_->performDataURLRequestAsync(request, nullptr, source->token());
  // Polls for at most about one second (500 × 2 ms) until the "will" callback has been recorded,
  // so the cancel lands after the request started.
  for (int i = 0; i < 500 && listener_->events().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  source->cancel();
  task->waitUntilFinished();
  EXPECT_TRUE(task->isCancelled());
  // Even a cancelled request must reach the "did" callback, logged with status 0 because there is
  // no response.
  EXPECT_EQ(listener_->events(),
            (std::vector<std::string>{"will " + request.url, "did " + request.url + " 0"}));

  // A token that is already cancelled must give a task that is cancelled when it is returned, with
  // no waiting.
  source = TLCancellationTokenSource::cancellationTokenSource();
  source->cancel();
  EXPECT_TRUE(session_->performDataURLRequestAsync(request, nullptr, source->token())->isCancelled());
}

TEST_F(KMURLSessionTest, UploadProgressRisesToOneHundredOnTheMainQueue) {
  // The process id in the file name keeps concurrent test runs from sharing the file.
  const auto path =
      std::filesystem::temp_directory_path() / ("upload-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream file(path);
    // About 400 KB, large enough to produce several progress steps.
    file << R"({"blob":")" << std::string(400000, 'x') << R"("})";
  }
  std::vector<int> progress;
  bool onMainThread = true;
  const auto task = session_->performFileUploadURLRequestAsync(
      appRequest("POST", "/1/classes/Blob"), nullptr, path.string(), nullptr, [&](int percent) {
        // Starts true and is ANDed on every callback, so a single off-main call fails the test.
        onMainThread = onMainThread && platform::isMainThread();
        progress.push_back(percent);
      });
  // Progress is expected on the main thread, so the test pumps the main run loop instead of
  // blocking. It stops when the task is done and the last progress reported is 100, or after 20
  // seconds.
  ASSERT_TRUE(platform::MainRunLoop::pumpUntil(
      [&] { return task->isCompleted() && !progress.empty() && progress.back() == 100; },
      std::chrono::seconds(20)));
  std::filesystem::remove(path);
  EXPECT_FALSE(task->error());
  EXPECT_TRUE(onMainThread);
  // is_sorted means the percentages never went down; repeats are allowed.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(KMURLSessionTest, ADownloadStreamsTheBodyIntoTheFile) {
  // A 200 rule serves a fixed 100000-byte body, so the file's contents can be compared exactly.
  failNext("/files/report.txt", 200, std::string(100000, 'r'), "text/plain");
  const auto path = std::filesystem::temp_directory_path() / ("download-" + std::to_string(::getpid()));
  platform::URLRequest request;
  request.url = server().baseUrl() + "/files/report.txt";
  std::vector<int> progress;
  const auto task = finished(session_->performFileDownloadURLRequestAsync(
      request, path.string(), nullptr, [&](int percent) { progress.push_back(percent); }));
  ASSERT_FALSE(task->error()) << task->error()->description();
  std::ifstream file(path);
  std::stringstream body;
  body << file.rdbuf();
  EXPECT_EQ(body.str(), std::string(100000, 'r'));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);

  // No rule covers this path, so the server's own 404 should map to code 1 with the same message
  // as on the data path.
  request.url = server().baseUrl() + "/files/missing.txt";
  const auto missing =
      finished(session_->performFileDownloadURLRequestAsync(request, path.string(), nullptr, nullptr));
  ASSERT_TRUE(missing->error());
  EXPECT_EQ(missing->error()->code(), 1);
  EXPECT_EQ(missing->error()->localizedDescription(), "Response status code was unacceptable: 404");

  // A destination that cannot be written must end in an error, not in cancellation.
  const auto unwritable = finished(
      session_->performFileDownloadURLRequestAsync(request, "/nonexistent-folder/file", nullptr, nullptr));
  ASSERT_TRUE(unwritable->error());
  EXPECT_FALSE(unwritable->isCancelled());
  std::filesystem::remove(path);
}

}  // namespace
