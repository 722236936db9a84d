// The admin hooks (reset, injected failures, delays, closed connections, the request log), the command line,
// and concurrent requests.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

class AdminTest : public DevServerTest {
 protected:
  // Installs one injection rule through the admin hook and stops the test if the server does not
  // accept it.
  void fail(const std::string& rule) const {
    const auto reply = admin("POST", "/__admin/fail", rule);
    ASSERT_EQ(reply.status, 200) << reply.body;
  }
};

// The reset reply body is exactly "{}", and afterwards both class data and users are gone.
TEST_F(AdminTest, ResetRemovesAllData) {
  create("Question", R"({"n":1})");
  signUp("zed");
  ASSERT_EQ(admin("POST", "/__admin/reset").body, "{}");
  EXPECT_EQ(request("GET", "/1/classes/Question").json["results"].Size(), 0u);
  EXPECT_EQ(request("GET", "/1/users").json["results"].Size(), 0u);
}

struct InjectedCase {
  const char* name;
  const char* rule;
  long status;
  const char* body;
  const char* contentType;
};

// Each rule is used by one create. The create right after it is real, so exactly four objects, the
// n:2 creates, exist at the end.
TEST_F(AdminTest, InjectedRepliesReplaceTheNextRepliesOfARoute) {
  const std::vector<InjectedCase> cases = {
      {"503 JSON", R"({"path":"/1/classes/Question","status":503,"body":"{\"code\":1,\"error\":\"busy\"}"})",
       503, R"({"code":1,"error":"busy"})", "application/json"},
      {"503 HTML",
       R"({"path":"/1/classes/Question","status":503,"body":"<html>down</html>","contentType":"text/html"})",
       503, "<html>down</html>", "text/html"},
      {"4xx empty", R"({"path":"/1/classes/Question","status":404})", 404, "", nullptr},
      {"array for an object", R"({"path":"/1/classes/Question","status":200,"body":"[]"})", 200, "[]",
       "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fail(c.rule);
    const auto injected = request("POST", "/1/classes/Question", R"({"n":1})");
    EXPECT_EQ(injected.status, c.status);
    EXPECT_EQ(injected.body, c.body);
    if (c.contentType != nullptr) {
      // A rule without a `contentType` leaves the header unchecked. The JSON rows show that the
      // default is application/json.
      EXPECT_EQ(injected.headers.at("content-type"), c.contentType);
    }
    EXPECT_EQ(request("POST", "/1/classes/Question", R"({"n":2})").status, 201);  // the rule is used up
  }
  // Injected replies never reached the data.
  EXPECT_EQ(request("GET", "/1/classes/Question?count=1&limit=0").json["count"].GetInt(), 4);
}

TEST_F(AdminTest, RulesCountDownAndMatchPathPrefixAndMethod) {
  // With count 2 only GET requests whose path starts with `/1/classes/Question` match. The plain
  // GET and the `/abc` GET use up the rule, and the third GET is served normally.
  fail(R"({"path":"/1/classes/Question","method":"GET","count":2,"status":503,"body":"{}"})");
  EXPECT_EQ(request("POST", "/1/classes/Question", R"({"n":1})").status, 201);  // other method
  EXPECT_EQ(request("GET", "/1/classes/Class").status, 200);                    // other path
  EXPECT_EQ(request("GET", "/1/classes/Question").status, 503);
  EXPECT_EQ(request("GET", "/1/classes/Question/abc").status, 503);
  EXPECT_EQ(request("GET", "/1/classes/Question").status, 200);

  // An empty rule, a status of 42, a count of 0 and a non-object body are each rejected with 400
  // and a positive error code.
  for (const char* bad : {R"({})", R"({"path":"/1/x","status":42})", R"({"path":"/1/x","count":0})", "[1]"}) {
    const auto reply = admin("POST", "/__admin/fail", bad);
    EXPECT_EQ(reply.status, 400) << bad;
    EXPECT_GT(reply.errorCode(), 0) << bad;
  }
  EXPECT_EQ(admin("GET", "/__admin/nothing").status, 404);
}

TEST_F(AdminTest, DelaysAndClosedConnections) {
  fail(R"({"path":"/1/classes/Slow","delayMs":300})");
  const auto start = std::chrono::steady_clock::now();
  const auto delayed = request("POST", "/1/classes/Slow", R"({"n":1})");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // The elapsed time is at least the 300 ms delay, and the create still returns 201.
  EXPECT_EQ(delayed.status, 201);  // a delay alone keeps the real reply

  fail(R"({"path":"/1/classes/Gone","close":true})");
  const auto closed = request("POST", "/1/classes/Gone", R"({"n":1})");
  // A closed connection shows up as a transport error with status 0. The follow-up query shows
  // that the create was not stored.
  EXPECT_NE(closed.transportError, 0);
  EXPECT_EQ(closed.status, 0);
  EXPECT_EQ(request("GET", "/1/classes/Gone").json["results"].Size(), 0u);
}

TEST_F(AdminTest, RequestLogRecordsMethodPathHeadersAndBody) {
  Headers headers = appHeaders("r:token-of-nobody");
  headers["X-Kumo-Installation-Id"] = "inst-1";
  headers["X-Kumo-Client-Version"] = "i1.11.0";
  request("POST", "/1/classes/Question", R"({"_method":"GET","limit":"1"})", headers);
  request("GET", "/1/users/me");
  const auto log = admin("GET", "/__admin/requests");
  ASSERT_EQ(log.status, 200);
  // The log holds the two requests in the order they were sent, with their full body and custom
  // headers.
  ASSERT_EQ(log.json.Size(), 2u) << log.body;
  const auto& first = log.json[0];
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(first["path"], "/1/classes/Question");
  EXPECT_EQ(first["body"], R"({"_method":"GET","limit":"1"})");
  EXPECT_EQ(first["headers"]["X-Kumo-Installation-Id"], "inst-1");
  EXPECT_EQ(first["headers"]["X-Kumo-Client-Version"], "i1.11.0");
  EXPECT_EQ(log.json[1]["path"], "/1/users/me");
  EXPECT_EQ(admin("DELETE", "/__admin/requests").status, 200);
  EXPECT_EQ(admin("GET", "/__admin/requests").json.Size(), 0u);
}

TEST_F(AdminTest, RequestLogRedactsSecretsMarksRefusalsAndStaysBounded) {
  // The password in the sign-up body, the body fields of the batch sub-request and the session
  // token header must all be absent from the log text.
  request("POST", "/1/users", R"({"username":"sam","password":"hunter2"})");
  request(
      "POST", "/1/batch",
      R"({"requests":[{"method":"PUT","path":"/1/users/x","body":{"password":"hunter3","sessionToken":"t"}}]})",
      appHeaders("r:secret-token"));
  // A wrong application id makes this a refused request. It is left out of the default log and
  // appears only with `refused=1`, flagged as refused.
  request("POST", "/1/classes/Question", R"({"n":1})", {{"X-Kumo-Application-Id", "someone-else"}});
  const auto log = admin("GET", "/__admin/requests");
  ASSERT_EQ(log.json.Size(), 2u) << log.body;
  EXPECT_EQ(log.body.find("hunter"), std::string::npos) << log.body;
  EXPECT_EQ(log.body.find("secret-token"), std::string::npos) << log.body;
  EXPECT_EQ(log.json[0]["body"], R"x({"username":"sam","password":"(redacted)"})x");
  EXPECT_EQ(log.json[1]["headers"]["X-Kumo-Session-Token"], "(redacted)");

  const auto withRefused = admin("GET", "/__admin/requests?refused=1");
  ASSERT_EQ(withRefused.json.Size(), 3u) << withRefused.body;
  EXPECT_TRUE(withRefused.json[2]["refused"].GetBool());
  EXPECT_EQ(withRefused.json[2]["path"], "/1/classes/Question");

  // Large refused bodies are cut and push out the oldest entries instead of growing the log.
  const std::string large = R"({"blob":")" + std::string(1536 * 1024, 'a') + R"("})";
  for (int i = 0; i < 20; ++i) request("POST", "/1/classes/Question", large, {});
  const auto bounded = admin("GET", "/__admin/requests?refused=1");
  EXPECT_LE(bounded.body.size(), 17u * 1024 * 1024);
  EXPECT_LT(bounded.json.Size(), 23u);
  EXPECT_LE(bounded.json[bounded.json.Size() - 1]["body"].GetStringLength(), 1024u * 1024);
}

// Eight threads times ten updates gives 80 increments and 80 added elements, so no concurrent
// update may be lost.
TEST_F(AdminTest, ConcurrentUpdatesAreEachApplied) {
  const auto id = create("Counter", R"({"n":0})");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        request("PUT", "/1/classes/Counter/" + id, R"({"n":{"__op":"Increment","amount":1},
                                                      "who":{"__op":"Add","objects":[1]}})");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto counter = request("GET", "/1/classes/Counter/" + id);
  EXPECT_EQ(counter.json["n"].GetInt(), 80);
  EXPECT_EQ(counter.json["who"].Size(), 80u);
}

// Each argument list is bad in one way: an unknown option, a non-numeric port, a port above 65535,
// a missing value, a zero timeout, an empty admin token or an unreachable database path. Every one
// must end the process with exit code 2.
TEST(DevServerCommandLine, BadOptionsAndUnusableDatabasesExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus", "1"},
      {"--port", "http"},
      {"--port", "70000"},
      {"--port"},
      {"--request-timeout", "0"},
      {"--admin-token", ""},
      {"--db", "/nonexistent-dir/sub/data.sqlite"},
  };
  for (const auto& arguments : cases) {
    EXPECT_EQ(DevServerProcess::runToExit(arguments), 2) << arguments.front();
  }
}

// Reads a whole file as raw bytes and returns an empty string when it cannot be opened.
std::string fileText(const std::filesystem::path& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

TEST(DevServerCommandLine, AFileDatabaseKeepsDataAcrossRestartsAndOwnKeysAreChecked) {
  const auto path =
      std::filesystem::temp_directory_path() / ("devserver-" + std::to_string(::getpid()) + ".sqlite");
  const std::vector<std::string> arguments = {"--db", path.string(),  "--app-id",
                                              "app",  "--client-key", "key"};
  const Headers headers = {{"X-Kumo-Application-Id", "app"}, {"X-Kumo-Client-Key", "key"}};
  {
    DevServerProcess server(arguments);
    EXPECT_EQ(request(server.baseUrl(), "POST", "/1/classes/Kept", R"({"n":7})", headers).status, 201);
    // The server was started with its own app id and key, so a request without those headers gets
    // 401.
    EXPECT_EQ(request(server.baseUrl(), "GET", "/1/classes/Kept").status, 401);
    const auto signedUp = request(server.baseUrl(), "POST", "/1/users",
                                  R"({"username":"kim","password":"plain-Secret-4711"})", headers);
    EXPECT_EQ(signedUp.status, 201) << signedUp.body;
  }
  // Only a salted hash of the password reaches the disk.
  const std::string stored = fileText(path);
  EXPECT_NE(stored.find("kim"), std::string::npos);
  EXPECT_EQ(stored.find("plain-Secret-4711"), std::string::npos);
  {
    // A second server on the same file finds the object written by the first, with its value 7.
    DevServerProcess server(arguments);
    const auto kept = request(server.baseUrl(), "GET", "/1/classes/Kept", "", headers);
    ASSERT_EQ(kept.json["results"].Size(), 1u) << kept.body;
    EXPECT_EQ(kept.json["results"][0]["n"].GetInt(), 7);
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace devserver::testing
