/*
 * Drives the URL session against a local HTTP server started for each test. A recording delegate
 * collects every callback by task identifier, so tests can check event order, bodies, headers,
 * cancellation, error codes, upload progress and concurrency. The fixture binds the server to a
 * free loopback port, runs it on its own thread, and waits until it is running. Each test then
 * creates suspended tasks, resumes them, and blocks on the delegate's condition variable until
 * that task's completion arrives.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Records each task's events in arrival order.
class RecordingDelegate : public URLSessionDelegate {
 public:
  // A per-task log. Consecutive data callbacks count as one "data" entry in order, so the number
  // of chunks never changes the expected sequence.
  struct Events {
    std::vector<std::string> order;
    std::optional<HTTPURLResponse> response;
    std::string body;
    std::vector<std::int64_t> totalSent;
    // Left empty when the task completed without error.
    std::optional<Error> error;
    // Counts completion callbacks, so tests can check that exactly one arrived.
    int completions = 0;
  };

  void didReceiveResponse(URLSession&, const std::shared_ptr<URLSessionTask>& task,
                          const HTTPURLResponse& response) override {
    std::lock_guard lock(mutex_);
    // Indexing the map creates a task's entry on its first event.
    auto& events = events_[task->taskIdentifier()];
    events.order.push_back("response");
    events.response = response;
  }
  void didReceiveData(URLSession&, const std::shared_ptr<URLSessionTask>& task, const Data& data) override {
    std::lock_guard lock(mutex_);
    auto& events = events_[task->taskIdentifier()];
    // Only a new run of data adds to the order, but every chunk is appended to the body.
    if (events.order.empty() || events.order.back() != "data") events.order.push_back("data");
    events.body.append(data.begin(), data.end());
  }
  void didSendBodyData(URLSession&, const std::shared_ptr<URLSessionTask>& task, std::int64_t,
                       std::int64_t totalBytesSent, std::int64_t) override {
    std::lock_guard lock(mutex_);
    // Only the running total is kept, so tests can check that it never falls and that it ends at
    // the file size.
    events_[task->taskIdentifier()].totalSent.push_back(totalBytesSent);
  }
  void didCompleteWithError(URLSession&, const std::shared_ptr<URLSessionTask>& task,
                            const std::optional<Error>& error) override {
    std::lock_guard lock(mutex_);
    auto& events = events_[task->taskIdentifier()];
    events.order.push_back("complete");
    events.error = error;
    ++events.completions;
    // notify_all wakes every waiter. Each waiter rechecks the predicate for its own task.
    changed_.notify_all();
  }

  // Blocks for up to 20 seconds until the task has a completion. On timeout it records a failure
  // but still returns whatever was gathered, so later expectations show what is missing.
  Events waitForCompletion(const std::shared_ptr<URLSessionTask>& task) {
    std::unique_lock lock(mutex_);
    const bool done =
        changed_.wait_for(lock, 20s, [&] { return events_[task->taskIdentifier()].completions > 0; });
    EXPECT_TRUE(done) << "task " << task->taskIdentifier() << " never completed";
    return events_[task->taskIdentifier()];
  }
  // Returns a snapshot without waiting, used for polling while a task is still running.
  Events eventsOf(const std::shared_ptr<URLSessionTask>& task) {
    std::lock_guard lock(mutex_);
    return events_[task->taskIdentifier()];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::uint64_t, Events> events_;
};

class URLSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& response) {
      // The cookie lets a later test check that the session never sends it back.
      response.set_header("Set-Cookie", "session=1");
      response.set_content("hello world", "text/plain");
    });
    server_.Get("/echo-headers", [](const httplib::Request& request, httplib::Response& response) {
      // Echoes each header's value, or empty when absent, so a test can see which value won and
      // whether a cookie was sent.
      std::string text;
      for (const char* name : {"X-One", "X-Two", "Cookie"})
        text += std::string(name) + "=" + request.get_header_value(name) + ";";
      response.set_content(text, "text/plain");
    });
    server_.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
      // Status 201 distinguishes the POST reply from the default 200.
      response.status = 201;
      response.set_content(request.method + " " + request.body, "text/plain");
    });
    server_.Put("/echo", [](const httplib::Request& request, httplib::Response& response) {
      // PUT replies with only the body length, which the upload test compares with the file size.
      response.set_content(request.method + " " + std::to_string(request.body.size()), "text/plain");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
      // Sends "first" at once, then stalls three seconds before "late". This gives tests a window
      // to cancel, or to hit a one-second timeout, after data has started.
      response.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset == 0) {
          sink.write("first", 5);
          return true;
        }
        std::this_thread::sleep_for(3s);
        sink.write("late", 4);
        sink.done();
        return true;
      });
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/hello");
    });
    // A one-second keep-alive limit bounds how long the server waits on an idle connection.
    server_.set_keep_alive_timeout(1);
    // The OS picks a free port, which url() then builds every address from.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    delegate_ = std::make_shared<RecordingDelegate>();
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }

  static URLRequest request(std::string url, std::string method = "GET") {
    URLRequest request;
    request.url = std::move(url);
    request.httpMethod = std::move(method);
    return request;
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::shared_ptr<URLSession> session(URLSessionConfiguration configuration = {}) {
    return URLSession::create(std::move(configuration), delegate_);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::shared_ptr<RecordingDelegate> delegate_;
};

TEST_F(URLSessionTest, AnExchangeReportsResponseThenDataThenOneCompletion) {
  // A new task is suspended, and nothing is sent until resume.
  const auto task = session()->dataTaskWithRequest(request(url("/hello")));
  EXPECT_EQ(task->state(), URLSessionTask::State::Suspended);
  task->resume();
  const auto events = delegate_->waitForCompletion(task);
  EXPECT_EQ(events.order, (std::vector<std::string>{"response", "data", "complete"}));
  ASSERT_TRUE(events.response);
  EXPECT_EQ(events.response->statusCode, 200);
  // 11 is the length of "hello world", taken from the server's Content-Length.
  EXPECT_EQ(events.response->expectedContentLength, 11);
  // The server sends "Content-Type", so this lower-case lookup expects header names to match
  // regardless of case.
  EXPECT_EQ(events.response->headers.get("content-type"), "text/plain");
  EXPECT_EQ(events.body, "hello world");
  EXPECT_FALSE(events.error);
  EXPECT_EQ(task->state(), URLSessionTask::State::Completed);
}

TEST_F(URLSessionTest, BodiesMethodsAndRedirectsReachTheServer) {
  const auto s = session();
  URLRequest post = request(url("/echo"), "POST");
  post.httpBody = Data{'a', 'b', 'c'};
  const auto posted = s->dataTaskWithRequest(post);
  const auto put = s->dataTaskWithRequest(request(url("/echo"), "PUT"));
  const auto redirected = s->dataTaskWithRequest(request(url("/redirect")));
  // All three tasks run at once, so their completions may arrive in any order. The waits below
  // handle each task on its own.
  for (const auto& task : {posted, put, redirected}) task->resume();

  auto events = delegate_->waitForCompletion(posted);
  EXPECT_EQ(events.response->statusCode, 201);
  EXPECT_EQ(events.body, "POST abc");
  // The PUT carries no body, so the server echoes length 0.
  EXPECT_EQ(delegate_->waitForCompletion(put).body, "PUT 0");
  events = delegate_->waitForCompletion(redirected);
  // The redirect is followed, so the delegate sees the final 200 and its body, not the redirect
  // response.
  EXPECT_EQ(events.response->statusCode, 200);
  EXPECT_EQ(events.body, "hello world");
  // Identifiers rise in the order tasks are created.
  EXPECT_LT(posted->taskIdentifier(), put->taskIdentifier());
}

TEST_F(URLSessionTest, AdditionalHeadersGoUnderTheRequestsOwnAndNoCookieIsKept) {
  URLSessionConfiguration configuration;
  configuration.additionalHeaders.set("X-One", "session");
  configuration.additionalHeaders.set("X-Two", "session");
  const auto s = session(configuration);
  const auto first = s->dataTaskWithRequest(request(url("/hello")));
  first->resume();
  delegate_->waitForCompletion(first);

  URLRequest echo = request(url("/echo-headers"));
  // The request's own value, set under a lower-case name, replaces the session's X-Two. X-One
  // comes only from the session.
  echo.headers.set("x-two", "request");
  const auto task = s->dataTaskWithRequest(echo);
  task->resume();
  // The Cookie value is empty although /hello set one on this session, so no cookie is stored.
  EXPECT_EQ(delegate_->waitForCompletion(task).body, "X-One=session;X-Two=request;Cookie=;");
}

TEST_F(URLSessionTest, CancelEndsATaskOnceAsCancelledWithNothingAfter) {
  const auto s = session();
  const auto running = s->dataTaskWithRequest(request(url("/slow")));
  running->resume();
  // Polls for up to two seconds (200 × 10 ms) for the first chunk, so the cancel lands during the
  // server's three-second stall.
  for (int i = 0; i < 200 && delegate_->eventsOf(running).body.empty(); ++i)
    std::this_thread::sleep_for(10ms);
  running->cancel();
  // A repeated cancel must not produce a second completion.
  running->cancel();
  auto events = delegate_->waitForCompletion(running);
  ASSERT_TRUE(events.error);
  EXPECT_EQ(events.error->domain(), URLError::kDomain);
  EXPECT_EQ(events.error->code(), URLError::kCancelled);
  // Data received before the cancel is kept, and "late" never arrives.
  EXPECT_EQ(events.body, "first");
  EXPECT_EQ(events.order.back(), "complete");

  const auto neverStarted = s->dataTaskWithRequest(request(url("/hello")));
  // Cancelling before resume still completes the task once with the cancelled code. The later
  // resume produces no response or data.
  neverStarted->cancel();
  neverStarted->resume();
  events = delegate_->waitForCompletion(neverStarted);
  EXPECT_EQ(events.error->code(), URLError::kCancelled);
  EXPECT_EQ(events.order, std::vector<std::string>{"complete"});
  EXPECT_EQ(events.completions, 1);
}

TEST_F(URLSessionTest, TransportFailuresMapToThePlatformsCodes) {
  URLSessionConfiguration impatient;
  // One second is shorter than the /slow stall, so that case must end with the timeout code.
  impatient.timeoutIntervalForRequest = 1;
  // Port 1 on loopback is expected to refuse the connection. The .invalid suffix is a reserved
  // name that never resolves, and /slow stalls past the timeout.
  struct Case {
    std::string url;
    long long code;
  } cases[] = {
      {"http://127.0.0.1:1/", URLError::kCannotConnectToHost},
      {"http://no-such-host.invalid/", URLError::kCannotFindHost},
      {url("/slow"), URLError::kTimedOut},
  };
  const auto s = session(impatient);
  for (const auto& c : cases) {
    const auto task = s->dataTaskWithRequest(request(c.url));
    task->resume();
    const auto events = delegate_->waitForCompletion(task);
    ASSERT_TRUE(events.error) << c.url;
    EXPECT_EQ(events.error->code(), c.code) << c.url;
    // Every mapped error must also carry a readable description.
    EXPECT_FALSE(events.error->localizedDescription().empty());
  }
}

TEST_F(URLSessionTest, AnUploadSendsTheFileAndReportsRisingProgress) {
  // The process id in the file name keeps parallel runs from sharing a file.
  const auto path = std::filesystem::temp_directory_path() / ("upload-" + std::to_string(::getpid()));
  {
    std::ofstream file(path, std::ios::binary);
    // The server echoes the received length, so the body check below confirms that all 300000
    // bytes arrived.
    file << std::string(300000, 'x');
  }
  const auto task = session()->uploadTaskWithRequest(request(url("/echo"), "PUT"), path.string());
  task->resume();
  const auto events = delegate_->waitForCompletion(task);
  std::filesystem::remove(path);
  EXPECT_EQ(events.body, "PUT 300000");
  ASSERT_FALSE(events.totalSent.empty());
  // Reported totals must never decrease and must end at the full file size.
  EXPECT_TRUE(std::is_sorted(events.totalSent.begin(), events.totalSent.end()));
  EXPECT_EQ(events.totalSent.back(), 300000);
}

TEST_F(URLSessionTest, ConcurrentTasksKeepTheirOwnEvents) {
  const auto s = session();
  std::vector<std::shared_ptr<URLSessionTask>> tasks;
  // Sixteen tasks with distinct bodies are in flight together. Each echo must come back under its
  // own task, showing that events are not crossed between tasks.
  for (int i = 0; i < 16; ++i) {
    URLRequest post = request(url("/echo"), "POST");
    const std::string body = "body-" + std::to_string(i);
    post.httpBody = Data(body.begin(), body.end());
    tasks.push_back(s->dataTaskWithRequest(post));
  }
  for (const auto& task : tasks) task->resume();
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(delegate_->waitForCompletion(tasks[i]).body, "POST body-" + std::to_string(i));
}

TEST_F(URLSessionTest, InvalidateAndCancelEndsEveryTaskInFlight) {
  const auto s = session();
  const auto slow = s->dataTaskWithRequest(request(url("/slow")));
  slow->resume();
  // The session is invalidated right after resume, while the slow task is still running, so that
  // task ends cancelled.
  s->invalidateAndCancel();
  EXPECT_EQ(delegate_->waitForCompletion(slow).error->code(), URLError::kCancelled);
  // A task made after invalidation still completes once, with the cancelled code, even though
  // /hello would otherwise succeed.
  const auto late = s->dataTaskWithRequest(request(url("/hello")));
  late->resume();
  EXPECT_EQ(delegate_->waitForCompletion(late).error->code(), URLError::kCancelled);
}

}  // namespace
}  // namespace platform
