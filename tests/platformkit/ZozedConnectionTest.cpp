// Requests, batches and replies of the kit's connection, as the stand-in saw and answered them.
#include <gtest/gtest.h>

#include "ZozedFixture.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"
#include "platformkit/PZError.h"
#include "platformkit/PZSettings.h"
#include "platformkit/token/PZAccessToken.h"
#include "platformkit/zozed/PZZozedRequest.h"
#include "platformkit/zozed/PZZozedRequestConnection.h"
#include "platformkit/zozed/PZZozedRequestDataAttachment.h"

namespace platformkit::testing {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using ErrorPtr = std::shared_ptr<platform::Error>;

// Result of one completion handler: the call count lets tests catch double or missing calls, and
// later calls overwrite result and error.
struct Outcome {
  int calls = 0;
  Value result;
  ErrorPtr error;
};

// Captures the Outcome by reference, so the Outcome must outlive every completion the connection
// can still deliver.
PZZozedRequest::CompletionHandler recordInto(Outcome& outcome) {
  return [&outcome](std::shared_ptr<PZZozedRequestConnection>, const Value& result, ErrorPtr error) {
    ++outcome.calls;
    outcome.result = result;
    outcome.error = std::move(error);
  };
}

class Delegate final : public PZZozedRequestConnectionDelegate {
 public:
  void requestConnectionDidFinishLoading(PZZozedRequestConnection&) override { ++finished; }
  void requestConnectionDidFailWithError(PZZozedRequestConnection&, ErrorPtr error) override {
    failure = error;
  }
  int finished = 0;
  ErrorPtr failure;
};

const Dictionary& params(const Value& logged) {
  // Returns the parsed parameters of one request from the log of requests zozed() received.
  return *logged.dictionary()->find("params")->dictionary();
}

// The stand-in's log entries for one path (the batch itself is "").
Array requestsFor(const Array& log, const std::string& path) {
  Array found;
  for (const auto& entry : log)
    if ((*entry.dictionary())["path"] == Value(path)) found.push_back(entry);
  return found;
}

class ZozedConnectionTest : public ZozedTest {
 protected:
  void SetUp() override {
    ZozedTest::SetUp();
    // The server configuration is seeded before any test body runs.
    seedServerConfiguration();
  }

  std::shared_ptr<PZZozedRequestConnection> startOne(std::shared_ptr<PZZozedRequest> request,
                                                     Outcome& outcome) {
    // The connection is returned, so a caller can go on to check its state or call it again.
    auto connection = PZZozedRequestConnection::create();
    connection->addRequest(std::move(request), recordInto(outcome));
    connection->start();
    return connection;
  }
};

TEST_F(ZozedConnectionTest, SingleGetFallsBackToTheClientTokenAndHandsTheBodyOver) {
  Outcome outcome;
  auto delegate = std::make_shared<Delegate>();
  auto connection = PZZozedRequestConnection::create();
  connection->setDelegate(delegate);
  connection->addRequest(PZZozedRequest::create("me", Dictionary{{"fields", "id,name"}}),
                         recordInto(outcome));
  connection->start();
  // Waits until the handler has run once, since the reply arrives asynchronously.
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));

  EXPECT_EQ(outcome.error, nullptr);
  EXPECT_EQ((*outcome.result.dictionary())["id"], Value("42"));
  EXPECT_EQ(delegate->finished, 1);
  const auto log = zozed().requests();
  ASSERT_EQ(log.size(), 1u);
  const auto& sent = params(log[0]);
  // There is no current user token, so the app ID and the client token joined by '|' are sent
  // instead.
  EXPECT_EQ(sent["access_token"], Value(std::string(kAppID) + "|" + kClientToken));
  EXPECT_EQ(sent["format"], Value("json"));
  EXPECT_EQ(sent["sdk"], Value("ios"));
  // format, sdk and include_headers are added to every request, next to the caller's own fields.
  EXPECT_EQ(sent["include_headers"], Value("false"));
  EXPECT_EQ(sent["fields"], Value("id,name"));
}

TEST_F(ZozedConnectionTest, NoClientTokenFlagSendsNoToken) {
  Outcome outcome;
  startOne(PZZozedRequest::create("me", Dictionary{{"fields", "id"}}, ZozedRequestFlagNoClientToken),
           outcome);
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  // With this flag no access_token parameter is sent at all, not even the client-token fallback.
  EXPECT_FALSE(params(zozed().requests()[0]).contains("access_token"));
}

TEST_F(ZozedConnectionTest, PostSendsFormFieldsAndAnImagePartAsTheStandInParsedThem) {
  const platform::Data jpeg{0xFF, 0xD8, 0xFF, 0xE0, 'J', 'F', 'I', 'F'};
  Outcome outcome;
  startOne(PZZozedRequest::create(std::string(kAppID) + "/activities",
                                  Dictionary{{"event", "CUSTOM_APP_EVENTS"},
                                             {"count", 3},
                                             {"photo", Value(std::make_shared<PZZozedRequestDataAttachment>(
                                                           jpeg, "photo.jpg", "image/jpeg"))}},
                                  std::string("POST")),
           outcome);
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  EXPECT_EQ(outcome.error, nullptr);

  const auto log = zozed().requests();
  ASSERT_EQ(log.size(), 1u) << outcome.result.description();
  EXPECT_EQ(params(log[0])["event"], Value("CUSTOM_APP_EVENTS"));
  // The number 3 arrives as the form string 3.
  EXPECT_EQ(params(log[0])["count"], Value("3"));
  // The attachment is sent as a file part, not as a form field; its name is the parameter key and
  // its size is the 8 data bytes.
  const auto* files = (*log[0].dictionary())["files"].array();
  ASSERT_EQ(files->size(), 1u);
  const auto& file = *(*files)[0].dictionary();
  EXPECT_EQ(file["name"], Value("photo"));
  EXPECT_EQ(file["filename"], Value("photo.jpg"));
  EXPECT_EQ(file["contentType"], Value("image/jpeg"));
  EXPECT_EQ(file["size"], Value(jpeg.size()));
}

TEST_F(ZozedConnectionTest, BatchOfTwoCarriesEachRequestsFilePart) {
  Outcome first;
  Outcome second;
  auto connection = PZZozedRequestConnection::create();
  const std::string path = std::string(kAppID) + "/activities";
  connection->addRequest(
      PZZozedRequest::create(path, Dictionary{{"file", platform::Data{'a', 'b'}}}, std::string("POST")),
      recordInto(first), std::string("first"));
  connection->addRequest(
      PZZozedRequest::create(path, Dictionary{{"file", platform::Data{'c', 'd', 'e'}}}, std::string("POST")),
      recordInto(second));
  connection->start();
  ASSERT_TRUE(waitFor([&] { return first.calls == 1 && second.calls == 1; }));
  EXPECT_EQ(first.error, nullptr);
  EXPECT_EQ(second.error, nullptr);
  EXPECT_EQ((*first.result.dictionary())["success"], Value(true));

  const auto log = zozed().requests();
  // Two requests are sent as one batch on the empty path, with the batch_app_id and a JSON-encoded
  // batch parameter.
  const auto batch = requestsFor(log, "");
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(params(batch[0])["batch_app_id"], Value(kAppID));
  const Value entries = platform::JSON::parse(*params(batch[0])["batch"].string());
  EXPECT_EQ((*(*entries.array())[0].dictionary())["name"], Value("first"));
  // Each request's raw Data goes into a file part numbered by its position in the batch, file0
  // then file1, and attached_files in the batch entry names that part.
  EXPECT_EQ((*(*entries.array())[0].dictionary())["attached_files"], Value("file0"));
  EXPECT_EQ((*(*entries.array())[1].dictionary())["attached_files"], Value("file1"));
  const auto posts = requestsFor(log, path);
  ASSERT_EQ(posts.size(), 2u);
  // Expected name and byte count per request: 2 bytes for the first, 3 for the second.
  const std::vector<std::pair<std::string, std::size_t>> expected = {{"file0", 2}, {"file1", 3}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& files = *(*posts[i].dictionary())["files"].array();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ((*files[0].dictionary())["name"], Value(expected[i].first));
    EXPECT_EQ((*files[0].dictionary())["size"], Value(expected[i].second));
    // Raw Data with no attachment type is sent as content/unknown.
    EXPECT_EQ((*files[0].dictionary())["contentType"], Value("content/unknown"));
  }
}

TEST_F(ZozedConnectionTest, UserAgentNamesTheKitAndTheSuffix) {
  PZSettings::setUserAgentSuffix("tavolin");
  Outcome outcome;
  startOne(PZZozedRequest::create("me", Dictionary{{"fields", "id"}}), outcome);
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  // The user agent is the kit's own string, then '/', then the suffix.
  EXPECT_EQ((*zozed().requests()[0].dictionary())["userAgent"], Value("DIvURARU.4.7.1/tavolin"));
}

TEST_F(ZozedConnectionTest, CancelBeforeTheResponseCallsNoHandler) {
  // The reply is delayed by 400 ms, so cancel runs while the request is still in flight.
  zozed().script(Dictionary{{"path", "me"}, {"delayMs", 400}});
  Outcome outcome;
  auto delegate = std::make_shared<Delegate>();
  auto connection = PZZozedRequestConnection::create();
  connection->setDelegate(delegate);
  connection->addRequest(PZZozedRequest::create("me", Dictionary{{"fields", "id"}}), recordInto(outcome));
  connection->start();
  connection->cancel();
  // Pumping for 800 ms, twice the delay, lets a late reply arrive if cancel had failed to stop it.
  pumpFor(std::chrono::milliseconds(800));
  EXPECT_EQ(outcome.calls, 0);
  EXPECT_EQ(delegate->finished, 0);
  EXPECT_EQ(connection->state(), PZZozedRequestConnection::State::Cancelled);
}

TEST_F(ZozedConnectionTest, TokenErrorClearsTheCurrentTokenUnlessTheRequestKeepsIt) {
  const Dictionary tokenError{
      {"error", Dictionary{{"message", "expired"}, {"type", "OAuthException"}, {"code", 190}}}};
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping" : "clearing");
    // The script is set again on each pass, so both passes get the same token error with code 190.
    zozed().script(Dictionary{{"path", "me"}, {"status", 400}, {"json", tokenError}});
    const auto token =
        PZAccessToken::create("user-token", {}, {}, std::string(kAppID), std::string("42"), {}, {});
    PZAccessToken::setCurrentAccessToken(token);
    Outcome outcome;
    startOne(PZZozedRequest::create("me", Dictionary{{"fields", "id"}},
                                    keep ? ZozedRequestFlagKeepTokenOnError : ZozedRequestFlagNone),
             outcome);
    ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
    ASSERT_NE(outcome.error, nullptr);
    EXPECT_EQ(outcome.error->code(), PZError::kZozedRequestZozedAPI);
    EXPECT_EQ(outcome.error->userInfo()[PZError::zozedErrorCodeKey()], Value(190));
    // Pointer comparison: with the keep flag the same token is still current, without it the token
    // has been cleared.
    EXPECT_EQ(PZAccessToken::currentAccessToken() == token, keep);
  }
}

TEST_F(ZozedConnectionTest, TransientErrorIsRetriedOnceAndTheHandlerSeesOnlyTheSecondResult) {
  // times 1 makes only the first attempt fail with the transient error, so the retry succeeds.
  zozed().script(Dictionary{
      {"path", "me"},
      {"status", 500},
      {"times", 1},
      {"json", Dictionary{{"error", Dictionary{{"message", "busy"}, {"code", 2}, {"is_transient", true}}}}}});
  Outcome outcome;
  startOne(PZZozedRequest::create("me", Dictionary{{"fields", "id"}}), outcome);
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  // The extra wait would catch a second handler call, which must not come from the failed first
  // attempt.
  pumpFor(std::chrono::milliseconds(100));
  EXPECT_EQ(outcome.calls, 1);
  EXPECT_EQ(outcome.error, nullptr);
  EXPECT_EQ((*outcome.result.dictionary())["id"], Value("42"));
  // Two requests on me reached the server, the failed one and its retry.
  EXPECT_EQ(requestsFor(zozed().requests(), "me").size(), 2u);
}

TEST_F(ZozedConnectionTest, ReplyShapesTable) {
  struct Case {
    const char* name;
    Dictionary script;
    // For code 0 no error is expected; otherwise the error must carry this code.
    long long code;  // 0 for no error
    Value body;
  };
  const std::vector<Case> cases = {
      {"a non-JSON body is a result",
       Dictionary{{"path", "me"}, {"text", "<html>hi</html>"}, {"contentType", "text/html"}}, 0,
       Dictionary{{"PLAZA_NON_JSON_RESULT", "<html>hi</html>"}}},
      {"an image content type", Dictionary{{"path", "me"}, {"text", "PNG"}, {"contentType", "image/png"}},
       PZError::kNonTextMimeTypeReturned, Value()},
      {"a top-level array is no body", Dictionary{{"path", "me"}, {"json", Array{1, 2}}}, 0, Value()},
      {"an error that is not an object", Dictionary{{"path", "me"}, {"json", Dictionary{{"error", "nope"}}}},
       PZError::kZozedRequestZozedAPI, Value()},
      {"an error of the wrong types",
       Dictionary{{"path", "me"},
                  {"json", Dictionary{{"error", Dictionary{{"code", "x"}, {"error_subcode", Array{}}}}}}},
       PZError::kZozedRequestZozedAPI, Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zozed().script(c.script);
    Outcome outcome;
    startOne(PZZozedRequest::create("me", Dictionary{{"fields", "id"}}), outcome);
    ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
    if (c.code == 0) {
      EXPECT_EQ(outcome.error, nullptr);
    } else {
      ASSERT_NE(outcome.error, nullptr);
      EXPECT_EQ(outcome.error->code(), c.code);
    }
    EXPECT_EQ(outcome.result, c.body);
  }
}

TEST_F(ZozedConnectionTest, BatchFailuresReachEveryRequest) {
  struct Case {
    const char* name;
    Dictionary script;
    long long code;
  };
  const std::vector<Case> cases = {
      {"an OAuth error for the whole batch",
       Dictionary{{"path", "batch"},
                  {"status", 400},
                  {"json", Dictionary{{"error", Dictionary{{"type", "OAuthException"},
                                                           {"message", "bad token"},
                                                           {"code", 190}}}}}},
       PZError::kZozedRequestZozedAPI},
      {"a wrong batch count", Dictionary{{"path", "batch"}, {"batchCount", 1}}, PZError::kProtocolMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zozed().script(c.script);
    Outcome first;
    Outcome second;
    auto delegate = std::make_shared<Delegate>();
    auto connection = PZZozedRequestConnection::create();
    connection->setDelegate(delegate);
    connection->addRequest(PZZozedRequest::create("me", Dictionary{{"fields", "id"}}), recordInto(first));
    connection->addRequest(PZZozedRequest::create("me/permissions", Dictionary{{"fields", ""}}),
                           recordInto(second));
    connection->start();
    ASSERT_TRUE(waitFor([&] { return first.calls == 1 && second.calls == 1; }));
    // Every request in the batch receives the batch's error, not only the first.
    for (const auto* outcome : {&first, &second}) {
      ASSERT_NE(outcome->error, nullptr);
      EXPECT_EQ(outcome->error->code(), c.code);
    }
    if (c.code == PZError::kProtocolMismatch) {
      EXPECT_EQ(first.error->userInfo()[PZError::developerMessageKey()],
                Value("Unexpected number of results returned from server."));
      // The count mismatch also reaches the delegate as a failure of the whole connection.
      EXPECT_NE(delegate->failure, nullptr);
    } else {
      // For the OAuth case each request's error carries the server's code 190.
      EXPECT_EQ(first.error->userInfo()[PZError::zozedErrorCodeKey()], Value(190));
    }
  }
}

TEST_F(ZozedConnectionTest, AddingAfterStartAndStartingAgainAreRefused) {
  Outcome outcome;
  auto connection = startOne(PZZozedRequest::create("me", Dictionary{{"fields", "id"}}), outcome);
  // Adding a request once the connection has started throws.
  EXPECT_THROW(connection->addRequest(PZZozedRequest::create("me"), nullptr), platform::Exception);
  connection->start();  // logs and sends nothing more
  ASSERT_TRUE(waitFor([&] { return outcome.calls == 1; }));
  // Only the first start sent anything, so exactly one request was logged.
  EXPECT_EQ(zozed().requests().size(), 1u);
}

}  // namespace
}  // namespace platformkit::testing
