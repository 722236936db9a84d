/*
 * Checks the REST command layer without a network, covering factory output, argument refusals, the
 * batch size limit, query parameter building, the stored dictionary form, cache keys and local id
 * resolution. Each test builds commands through static factories and reads back `httpMethod`,
 * `httpPath`, `parameters`, `sessionToken` and headers. Expected parameter bodies are compared as
 * the JSON text that `platform::JSON::write` produces, so key order is part of each expectation.
 * The local id tests install a per-test `KMObjectLocalIdStore` as the current store, because
 * `resolveLocalIds` looks ids up there.
 */
#include <gtest/gtest.h>

#include <functional>

#include "client/network/KMRESTAnalyticsCommand.h"
#include "client/network/KMRESTCloudCommand.h"
#include "client/network/KMRESTConfigCommand.h"
#include "client/network/KMRESTFileCommand.h"
#include "client/network/KMRESTObjectBatchCommand.h"
#include "client/network/KMRESTObjectCommand.h"
#include "client/network/KMRESTQueryCommand.h"
#include "client/network/KMRESTSessionCommand.h"
#include "client/network/KMRESTUserCommand.h"
#include "client/object/KMObject.h"
#include "client/object/KMObjectLocalIdStore.h"
#include "client/object/KMObjectState.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"
#include "tests/support/TemporarySandbox.h"

namespace {

using platform::Dictionary;
using platform::Value;

// Turns a thrown `platform::Exception` into "name: reason" so a refusal can be compared as one
// string. A call that returns normally yields "no exception". Any other exception type is not
// caught and escapes to the test.
std::string reasonOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const platform::Exception& exception) {
    return exception.name() + ": " + exception.reason();
  }
  return "no exception";
}

// An absent dictionary prints as "none" and an empty one as "{}", so a table entry can tell a
// command without parameters from one with empty parameters.
std::string json(const std::optional<Dictionary>& dictionary) {
  return dictionary ? platform::JSON::write(Value(*dictionary)) : "none";
}

// Each row is checked in the loop below. "saved" has object id q1 and "fresh" has none, so
// deleting the fresh state goes to the bare class path. The user, session, config and file
// commands show how a token or `std::nullopt` passes through unchanged.
TEST(KMRESTCommandTest, FactoriesMakeTheirPathsMethodsParametersAndTokens) {
  const auto saved = KMObjectState::stateWithKumoClassName("Question", "q1");
  const auto fresh = KMObjectState::stateWithKumoClassName("Question");
  struct Case {
    std::string name;
    KMRESTCommand::Pointer command;
    std::string method, path, parameters;
    std::optional<std::string> token;
  };
  const std::vector<Case> cases = {
      {"fetch", KMRESTObjectCommand::fetchObjectCommandForObjectState(*saved, "t"), "GET",
       "classes/Question/q1", "none", "t"},
      {"create", KMRESTObjectCommand::createObjectCommandForObjectState(*fresh, {{"a", 1}}, "u", "t"), "POST",
       "classes/Question", R"({"a":1})", "t"},
      {"update",
       KMRESTObjectCommand::updateObjectCommandForObjectState(*saved, {{"a", 1}}, "u", std::nullopt), "PUT",
       "classes/Question/q1", R"({"a":1})", std::nullopt},
      {"delete saved", KMRESTObjectCommand::deleteObjectCommandForObjectState(*saved, "t"), "DELETE",
       "classes/Question/q1", "none", "t"},
      {"delete new", KMRESTObjectCommand::deleteObjectCommandForObjectState(*fresh, "t"), "DELETE",
       "classes/Question", "none", "t"},
      {"log in", KMRESTUserCommand::logInUserCommandWithUsername("ann", "pw", true), "GET", "login",
       R"({"username":"ann","password":"pw"})", std::nullopt},
      {"service log in",
       KMRESTUserCommand::serviceLoginUserCommandWithAuthenticationType("anonymous", {{"id", "x"}}, false),
       "POST", "users", R"({"authData":{"anonymous":{"id":"x"}}})", std::nullopt},
      {"sign up", KMRESTUserCommand::signUpUserCommandWithParameters({{"username", "ann"}}, false, "t"),
       "POST", "users", R"({"username":"ann"})", "t"},
      {"me", KMRESTUserCommand::getCurrentUserCommandWithSessionToken("t"), "GET", "users/me", "none", "t"},
      {"upgrade", KMRESTUserCommand::upgradeToRevocableSessionCommandWithSessionToken("t"), "POST",
       "upgradeToRevocableSession", "none", "t"},
      {"log out", KMRESTUserCommand::logOutUserCommandWithSessionToken("t"), "POST", "logout", "none", "t"},
      {"reset", KMRESTUserCommand::resetPasswordCommandForUserWithEmail("a@b.c"), "POST",
       "requestPasswordReset", R"({"email":"a@b.c"})", std::nullopt},
      {"session", KMRESTSessionCommand::getCurrentSessionCommandWithSessionToken("t"), "GET", "sessions/me",
       "none", "t"},
      {"cloud", KMRESTCloudCommand::commandForFunction("hello", {{"x", 1}}, "t"), "POST", "functions/hello",
       R"({"x":1})", "t"},
      {"config fetch", KMRESTConfigCommand::configFetchCommandWithSessionToken("t"), "GET", "config", "none",
       "t"},
      {"config update", KMRESTConfigCommand::configUpdateCommandWithConfigParameters({{"k", "v"}}, "t"),
       "PUT", "config", R"({"params":{"k":"v"}})", "t"},
      {"file", KMRESTFileCommand::uploadCommandForFileWithName("a.txt", "t"), "POST", "files/a.txt", "none",
       "t"},
      {"file without name", KMRESTFileCommand::uploadCommandForFileWithName(std::nullopt, "t"), "POST",
       "files/", "none", "t"},
      {"event with at",
       KMRESTAnalyticsCommand::trackEventCommandWithEventName("Open", Dictionary{{"at", "now"}}, "t"), "POST",
       "events/Open", R"({"dimensions":{"at":"now"},"at":)", "t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.command->httpMethod(), c.method);
    EXPECT_EQ(c.command->httpPath(), c.path);
    // The analytics row is checked only for the presence of "at", so its parameters string in the
    // table is never compared.
    if (c.name == "event with at") {
      EXPECT_TRUE(c.command->parameters()->contains("at"));
    } else {
      EXPECT_EQ(json(c.command->parameters()), c.parameters);
    }
    EXPECT_EQ(c.command->sessionToken(), c.token);
  }
  // Logging in with the revocable flag set adds `X-Kumo-Revocable-Session: 1`. A command built
  // without it, such as the current-user fetch, has no extra headers at all.
  const auto logIn = KMRESTUserCommand::logInUserCommandWithUsername("ann", "pw", true);
  EXPECT_TRUE(logIn->revocableSessionEnabled());
  EXPECT_EQ(logIn->additionalRequestHeaders(), (Dictionary{{"X-Kumo-Revocable-Session", "1"}}));
  EXPECT_TRUE(
      KMRESTUserCommand::getCurrentUserCommandWithSessionToken("t")->additionalRequestHeaders().empty());
  // The app-opened event is given an "at" value holding a date even when no push hash is passed.
  const auto opened = KMRESTAnalyticsCommand::trackAppOpenedEventCommandWithPushHash(std::nullopt, "t");
  EXPECT_EQ(opened->httpPath(), "events/AppOpened");
  EXPECT_NE(opened->parameters()->find("at")->date(), nullptr);
}

// Each factory reports the first missing piece it checks. Create and update name the class name.
// Fetch names the object id.
TEST(KMRESTCommandTest, ObjectFactoriesRefuseMissingNamesAndIds) {
  const auto noId = KMObjectState::stateWithKumoClassName("Question");
  const auto noName = KMObjectState::stateWithKumoClassName("");
  EXPECT_EQ(
      reasonOf([&] { (void)KMRESTObjectCommand::fetchObjectCommandForObjectState(*noId, std::nullopt); }),
      "NSInvalidArgumentException: objectId should be non nil");
  EXPECT_EQ(
      reasonOf([&] { (void)KMRESTObjectCommand::createObjectCommandForObjectState(*noName, {}, {}, {}); }),
      "NSInvalidArgumentException: Class name should be non nil");
  // Update tests the class name first, fetch the object id.
  EXPECT_EQ(
      reasonOf([&] { (void)KMRESTObjectCommand::updateObjectCommandForObjectState(*noName, {}, {}, {}); }),
      "NSInvalidArgumentException: Class name should be non nil");
  // `noName` lacks both a class name and an object id, so fetch reporting the id rather than the
  // name shows which check fetch makes first.
  EXPECT_EQ(reasonOf([&] { (void)KMRESTObjectCommand::fetchObjectCommandForObjectState(*noName, {}); }),
            "NSInvalidArgumentException: objectId should be non nil");
}

// Fifty commands is the limit, and it is accepted. The batch takes the outer token and drops each
// inner command's token from the requests it builds.
TEST(KMRESTCommandTest, BatchesHoldAtMostFiftyCommandsAndCarryOnlyTheirOwnToken) {
  const auto state = KMObjectState::stateWithKumoClassName("Question", "q1");
  std::vector<KMRESTCommand::Pointer> commands(
      50, KMRESTObjectCommand::updateObjectCommandForObjectState(*state, {{"a", 1}}, "u", "inner"));
  commands.front() = KMRESTObjectCommand::deleteObjectCommandForObjectState(*state, "inner");
  const auto batch = KMRESTObjectBatchCommand::batchCommandWithCommands(commands, "outer");
  EXPECT_EQ(batch->httpPath(), "batch");
  EXPECT_EQ(batch->httpMethod(), "POST");
  EXPECT_EQ(batch->sessionToken(), "outer");
  const auto& requests = *batch->parameters()->find("requests")->array();
  ASSERT_EQ(requests.size(), 50u);
  // Each sub-request gets a "/1/" prefix on its path. A delete, which has no parameters, gets no
  // "body" key.
  EXPECT_EQ(platform::JSON::write(requests[0]), R"({"method":"DELETE","path":"/1/classes/Question/q1"})");
  EXPECT_EQ(platform::JSON::write(requests[1]),
            R"({"method":"PUT","path":"/1/classes/Question/q1","body":{"a":1}})");
  // Adding a 51st command trips the limit, and the exception is raised even with no session token.
  commands.push_back(commands.back());
  EXPECT_EQ(
      reasonOf([&] { (void)KMRESTObjectBatchCommand::batchCommandWithCommands(commands, std::nullopt); }),
      "NSInvalidArgumentException: Max of 50 commands are allowed in a single batch command");
}

// Absent or default arguments leave no key behind. An empty order, empty includes, limit -1, skip
// 0 and trace false add nothing, so the first call yields an empty dictionary.
TEST(KMRESTCommandTest, FindParametersAndTheCountDerivedFromThem) {
  EXPECT_TRUE(
      KMRESTQueryCommand::findCommandParametersWithOrder("", {}, std::nullopt, {}, -1, 0, {}, false).empty());
  const auto find = KMRESTQueryCommand::findCommandForClassWithName(
      "Question", "-createdAt", {{"score", Dictionary{{"$gt", 3}}}}, std::set<std::string>{"b", "a"},
      {"author"}, 10, 20, {{"extra", "1"}}, true, "t");
  // The output shows the building rules. Keys come out sorted and comma-joined ("a,b" from
  // {"b","a"}), and numbers become strings. Trace true becomes "1", extra parameters are merged
  // in, and "where" is written last.
  EXPECT_EQ(json(find->parameters()),
            R"({"order":"-createdAt","keys":"a,b","include":"author","limit":"10","skip":"20","trace":"1",)"
            R"("extra":"1","where":{"score":{"$gt":3}}})");
  // An empty key set still yields `"keys":""`, and limit 0 is sent as "0", unlike limit -1, which
  // is left out.
  EXPECT_EQ(json(KMRESTQueryCommand::findCommandParametersWithOrder("", {}, std::set<std::string>{}, {}, 0, 0,
                                                                    {}, false)),
            R"({"keys":"","limit":"0"})");
  // The derived count command keeps the find's token. It sets count "1" and limit "0" and removes
  // skip.
  const auto count = KMRESTQueryCommand::countCommandFromFindCommand(*find);
  EXPECT_EQ(*count->parameters()->find("count")->string(), "1");
  EXPECT_EQ(*count->parameters()->find("limit")->string(), "0");
  EXPECT_FALSE(count->parameters()->contains("skip"));
  EXPECT_EQ(count->sessionToken(), "t");
}

// Only the path, method, parameters, session token and local id go into the stored form. The
// operation set UUID ("uuid") and the extra headers are left out.
TEST(KMRESTCommandTest, StoredFormKeepsOnlyWhatIsSetAndComesBack) {
  auto command =
      KMRESTCommand::commandWithHTTPPath("classes/Question", "POST", Dictionary{{"a", 1}}, "uuid", "t");
  command->setLocalId("local_0123456789abcdef");
  command->setAdditionalRequestHeaders({{"X-Extra", "1"}});
  const Dictionary stored = command->dictionaryRepresentation();
  EXPECT_EQ(platform::JSON::write(Value(stored)),
            R"({"httpPath":"classes/Question","httpMethod":"POST","parameters":{"a":1},"sessionToken":"t",)"
            R"("localId":"local_0123456789abcdef"})");
  // Rebuilding from the stored form gives an equal stored form, but the UUID and headers stay
  // empty because they were never stored.
  const auto back = KMRESTCommand::commandFromDictionaryRepresentation(stored);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dictionaryRepresentation(), stored);
  EXPECT_FALSE(back->operationSetUUID());
  EXPECT_TRUE(back->additionalRequestHeaders().empty());

  // A stored form without "httpPath" yields no command. One without "httpMethod" is accepted,
  // keeps the method absent and writes no method key back.
  EXPECT_FALSE(KMRESTCommand::commandFromDictionaryRepresentation({{"httpMethod", "GET"}}));
  const auto noMethod = KMRESTCommand::commandFromDictionaryRepresentation({{"httpPath", "config"}});
  ASSERT_TRUE(noMethod);
  EXPECT_FALSE(noMethod->httpMethod());
  EXPECT_EQ(noMethod->dictionaryRepresentation(), (Dictionary{{"httpPath", "config"}}));
}

// Parameter dictionaries that differ only in key order, including nested ones, must give the same
// key. A different session token must give a different key. The key starts with "KMRESTCommand.1."
// followed by the method.
TEST(KMRESTCommandTest, CacheKeysIgnoreKeyOrderButNotTheToken) {
  const auto make = [](Dictionary parameters, std::optional<std::string> token) {
    return KMRESTCommand::commandWithHTTPPath("classes/Q", "GET", std::move(parameters), std::move(token));
  };
  const auto a = make({{"x", 1}, {"y", Dictionary{{"p", 1}, {"q", 2}}}}, "t");
  const auto b = make({{"y", Dictionary{{"q", 2}, {"p", 1}}}, {"x", 1}}, "t");
  EXPECT_EQ(a->cacheKey(), b->cacheKey());
  EXPECT_NE(a->cacheKey(), make({{"x", 1}, {"y", Dictionary{{"p", 1}, {"q", 2}}}}, "other")->cacheKey());
  EXPECT_TRUE(a->cacheKey().starts_with("KMRESTCommand.1.GET.")) << a->cacheKey();
}

// Each test gets a fresh local id store under its own sandbox, made current in `SetUp`. `TearDown`
// clears the current store so a later test does not resolve against a deleted directory.
class LocalIdResolutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = KMObjectLocalIdStore::storeWithDirectory((sandbox_.root() / "LocalId").string());
    KMObjectLocalIdStore::setCurrentStore(store_);
  }
  void TearDown() override { KMObjectLocalIdStore::setCurrentStore(nullptr); }

  testsupport::TemporarySandbox sandbox_;
  std::shared_ptr<KMObjectLocalIdStore> store_;
};

// "known" maps to object id "abc". The same pointer is placed at the top level, inside an Add, an
// AddRelation, and a RemoveRelation nested in a Batch, so one resolve must rewrite every level.
TEST_F(LocalIdResolutionTest, SavedLocalIdsBecomeObjectIdsAlsoInsideRelationAndArrayOperations) {
  const std::string known = store_->createLocalId();
  store_->setObjectId("abc", known);
  const Value pointer(Dictionary{{"__type", "Pointer"}, {"className", "Q"}, {"localId", known}});
  const Dictionary parameters{
      {"author", pointer},
      {"tags", Dictionary{{"__op", "Add"}, {"objects", platform::Array{pointer}}}},
      {"friends", Dictionary{{"__op", "AddRelation"}, {"objects", platform::Array{pointer}}}},
      {"both", Dictionary{{"__op", "Batch"},
                          {"ops", platform::Array{Dictionary{{"__op", "RemoveRelation"},
                                                             {"objects", platform::Array{pointer}}}}}}}};
  const auto command = KMRESTCommand::commandWithHTTPPath("classes/Q", "POST", parameters, std::nullopt);
  command->setLocalId(known);
  // The command's own local id also resolves. A POST to "classes/Q" becomes a PUT to
  // "classes/Q/abc", and the local id is cleared, which is why the second resolve leaves the path
  // alone.
  command->resolveLocalIds();
  const std::string body = json(command->parameters());
  EXPECT_EQ(body.find("local_"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("objectId":"abc")"), std::string::npos) << body;
  // The command itself now updates the saved object.
  EXPECT_EQ(command->httpMethod(), "PUT");
  EXPECT_EQ(command->httpPath(), "classes/Q/abc");
  EXPECT_FALSE(command->localId());
  command->resolveLocalIds();
  EXPECT_EQ(command->httpPath(), "classes/Q/abc");

  // A path that already has three segments keeps its path, but the method still becomes PUT.
  const auto threeParts =
      KMRESTCommand::commandWithHTTPPath("classes/Q/x", "POST", std::nullopt, std::nullopt);
  threeParts->setLocalId(known);
  threeParts->resolveLocalIds();
  EXPECT_EQ(threeParts->httpPath(), "classes/Q/x");
  EXPECT_EQ(threeParts->httpMethod(), "PUT");

  // A fresh local id that was never given an object id cannot be resolved for a DELETE, so
  // resolving it throws instead of sending a delete for an object that does not exist.
  const auto doomed = KMRESTCommand::commandWithHTTPPath("classes/Q", "DELETE", std::nullopt, std::nullopt);
  doomed->setLocalId(store_->createLocalId());
  EXPECT_EQ(reasonOf([&] { doomed->resolveLocalIds(); }),
            "NSInternalInconsistencyException: Attempt to delete non-existent object.");
}

}  // namespace
