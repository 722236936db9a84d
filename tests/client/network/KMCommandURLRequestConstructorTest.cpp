/*
 * Checks how KMCommandURLRequestConstructor turns REST commands into URL requests: the URL built
 * against the server base, the HTTP method sent, the JSON body, and the headers. SetUp points the
 * client at a test server whose base URL has its own path and query, registers an application, and
 * builds the constructor. TearDown restores the previous server. build runs the asynchronous
 * construction to completion. The last test also checks the static header and URL helpers
 * directly.
 */
#include <gtest/gtest.h>

#include <functional>

#include "client/network/KMCommandURLRequestConstructor.h"
#include "client/network/KMHTTPURLRequestConstructor.h"
#include "client/network/KMRESTCommand.h"
#include "client/network/KMURLConstructor.h"
#include "client/runtime/KMInternalUtils.h"
#include "client/runtime/Kumo.h"
#include "client/runtime/KumoManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"
#include "tests/support/TemporarySandbox.h"

namespace {

using platform::Dictionary;

class KMCommandURLRequestConstructorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous server is saved so TearDown can restore it for later tests.
    previousServer_ = KMInternalUtils::kumoServerURLString();
    // The base URL has a path and a query, so the tests can see the path replaced and the query
    // kept.
    KMInternalUtils::setKumoServer("https://api.example.test/parse/v9?x=1");
    // The application id must be set before the constructor is built, because the constructor
    // takes the current manager as its installation-id source.
    Kumo::setApplicationId("app", "key");
    constructor_ = KMCommandURLRequestConstructor::constructorWithDataSource(
        std::weak_ptr<KMInstallationIdentifierStoreProvider>(Kumo::_currentManager()));
  }
  void TearDown() override {
    // The manager is cleared first, so the next test's SetUp creates a fresh one.
    Kumo::_clearCurrentManager();
    KMInternalUtils::setKumoServer(previousServer_);
  }

  platform::URLRequest build(const KMRESTCommand::Pointer& command) {
    // The method waits for the task to finish. A faulted task fails the test, but its result is
    // still returned.
    const auto task = constructor_->getDataURLRequestAsyncForCommand(command);
    task->waitUntilFinished();
    EXPECT_FALSE(task->isFaulted()) << task->description();
    return task->result();
  }
  static std::string body(const platform::URLRequest& request) {
    // The body bytes are read as text so they can be compared with the expected JSON.
    return std::string(request.httpBody.begin(), request.httpBody.end());
  }

  testsupport::TemporarySandbox sandbox_;
  std::shared_ptr<KMCommandURLRequestConstructor> constructor_;
  std::string previousServer_;
};

TEST_F(KMCommandURLRequestConstructorTest, MethodsAreTunnelledOnlyWhenTheyCarryParameters) {
  struct Case {
    std::string method;
    std::optional<Dictionary> parameters;
    std::string sentMethod;
    std::string body;
  };
  // GET and DELETE that carry parameters go as POST, with the original method under "_method".
  // Without parameters they keep their method and send no body. PUT keeps PUT and sends the
  // parameters as a plain body.
  const std::vector<Case> cases = {
      {"GET", Dictionary{{"limit", "5"}}, "POST", R"({"limit":"5","_method":"GET"})"},
      {"GET", std::nullopt, "GET", ""},
      {"DELETE", std::nullopt, "DELETE", ""},
      {"DELETE", Dictionary{{"a", 1}}, "POST", R"({"a":1,"_method":"DELETE"})"},
      {"PUT", Dictionary{{"a", 1}}, "PUT", R"({"a":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    const auto request =
        build(KMRESTCommand::commandWithHTTPPath("classes/Question", c.method, c.parameters, std::nullopt));
    // The base URL's own path is replaced, not extended.
    EXPECT_EQ(request.url, "https://api.example.test/1/classes/Question?x=1");
    EXPECT_EQ(request.httpMethod, c.sentMethod);
    EXPECT_EQ(body(request), c.body);
    // A Content-Type header is expected exactly when there is a body.
    EXPECT_EQ(request.headers.contains("Content-Type"), !c.body.empty());
  }
}

TEST_F(KMCommandURLRequestConstructorTest,
       TheCommandsOwnTokenWinsOverAnExtraHeaderAndTheInstallationIdIsAlwaysSent) {
  // The command's own token "r:mine" must beat "r:other" from the extra headers. Other extra
  // headers pass through unchanged.
  auto command = KMRESTCommand::commandWithHTTPPath("users/me", "GET", std::nullopt, "r:mine");
  command->setAdditionalRequestHeaders({{"X-Kumo-Session-Token", "r:other"}, {"X-Extra", "1"}});
  const auto request = build(command);
  EXPECT_EQ(request.headers.get("X-Kumo-Session-Token"), "r:mine");
  EXPECT_EQ(request.headers.get("X-Extra"), "1");
  EXPECT_TRUE(request.headers.get("X-Kumo-Installation-Id").has_value());
  const auto anonymous =
      build(KMRESTCommand::commandWithHTTPPath("users/me", "GET", std::nullopt, std::nullopt));
  // A command without a token sends no session header at all.
  EXPECT_FALSE(anonymous.headers.contains("X-Kumo-Session-Token"));
}

TEST_F(KMCommandURLRequestConstructorTest, BodiesOnlyWithPostOrPutAndVersionHeadersOnlyWhenTheBundleHasThem) {
  try {
    (void)KMHTTPURLRequestConstructor::urlRequestWithURL("http://h/1/x", "GET", {},
                                                         platform::Value(Dictionary{}));
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& exception) {
    EXPECT_EQ(exception.reason(), "Can't create GET request with json body.");
  }
  // The bundle has only a build version, so only the build header is expected.
  const platform::Bundle withBuild("/nonexistent", Dictionary{{"CFBundleVersion", "42"}});
  const auto headers =
      KMCommandURLRequestConstructor::defaultURLRequestHeadersForApplicationId("app", "key", withBuild);
  EXPECT_EQ(headers.get("X-Kumo-App-Build-Version"), "42");
  EXPECT_FALSE(headers.contains("X-Kumo-App-Display-Version"));
  EXPECT_EQ(headers.get("X-Kumo-Client-Version"), "i1.11.0");
  // The host and port are kept, the base path /a/b is replaced by /1/c, and the query is appended.
  EXPECT_EQ(KMURLConstructor::URLFromAbsoluteString("http://h:8/a/b", "/1/c", "q=1"), "http://h:8/1/c?q=1");
}

}  // namespace
