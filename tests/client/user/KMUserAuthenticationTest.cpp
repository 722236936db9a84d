/*
 * Tests the authentication-provider registry on the user client fixture: the anonymous provider's
 * generated identities, how the controller refuses misuse and routes restore and deauthenticate
 * calls, and how naming a saved anonymous user drops its anonymous link. RecordingProvider stands
 * in for a provider: it answers every restore with a fixed value and logs each auth data it is
 * handed. That log lets a test see which calls reached it, in order, including the nullopt passed
 * when a link is removed. raisedReason turns a raised platform::Exception into its reason string
 * so refusals can be compared as text.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <mutex>

#include "UserClientFixture.h"
#include "client/network/KMObjectSync.h"
#include "client/user/KMAnonymousAuthenticationProvider.h"
#include "client/user/KMUserAuthenticationController.h"
#include "client/user/KMUserAuthenticationDelegate.h"
#include "platform/foundation/Exception.h"

namespace {

using platform::Dictionary;
using platform::Value;
using usertest::UserClientTest;

// Answers as told and keeps what it was handed.
class RecordingProvider : public KMUserAuthenticationDelegate {
 public:
  explicit RecordingProvider(bool answer = true) : answer_(answer) {}
  // The mutex guards calls_, so calls() can copy the log while restores are being recorded.
  bool restoreAuthenticationWithAuthData(const std::optional<Dictionary>& authData) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(authData);
    return answer_;
  }
  std::vector<std::optional<Dictionary>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  const bool answer_;
  mutable std::mutex mutex_;
  std::vector<std::optional<Dictionary>> calls_;
};

// Only platform::Exception is caught; any other exception passes through. When nothing is raised,
// the sentinel text makes a comparison against an expected reason fail visibly.
std::string raisedReason(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::Exception& exception) {
    return exception.reason();
  }
  return "(nothing raised)";
}

using KMUserAuthenticationTest = UserClientTest;

TEST_F(KMUserAuthenticationTest, TheAnonymousProviderMakesANewLowerCaseIdentityEachTime) {
  const auto provider = KMAnonymousAuthenticationProvider::provider();
  const Dictionary first = provider->authData();
  const Dictionary second = provider->authData();
  ASSERT_NE(first["id"].string(), nullptr);
  EXPECT_NE(first["id"], second["id"]);
  const std::string& id = *first["id"].string();
  // Each call yields a fresh 36-character id with no upper-case letter, and restoring with no data
  // is accepted.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_TRUE(std::none_of(id.begin(), id.end(), [](unsigned char c) { return std::isupper(c); })) << id;
  EXPECT_TRUE(provider->restoreAuthenticationWithAuthData(std::nullopt));
}

TEST_F(KMUserAuthenticationTest, TheRegistryRefusesMisuseAndAsksOnlyRegisteredProviders) {
  const auto controller = KMUser::authenticationController();
  const auto refusing = std::make_shared<RecordingProvider>(false);
  // The controller refuses three kinds of misuse, each with its own reason: a null delegate, a
  // missing auth type, and a second registration for the same type. isLinkedWithAuthType also
  // refuses a missing type.
  EXPECT_EQ(raisedReason([&] { controller->registerAuthenticationDelegate(nullptr, std::string("x")); }),
            "Authentication delegate can't be `nil`.");
  EXPECT_EQ(raisedReason([&] { controller->registerAuthenticationDelegate(refusing, std::nullopt); }),
            "`authType` can't be `nil`.");
  controller->registerAuthenticationDelegate(refusing, std::string("x"));
  EXPECT_EQ(raisedReason([&] { controller->registerAuthenticationDelegate(refusing, std::string("x")); }),
            "Authentication delegate already registered for authType `x`.");
  EXPECT_EQ(raisedReason([] { (void)KMUser::user()->isLinkedWithAuthType(std::nullopt); }),
            "Authentication type can't be `nil`.");

  // A registered provider's answer is passed through, here false, while an unregistered type
  // ("nobody") restores as true without asking anyone. Deauthenticating asks the provider with
  // nullopt. The recorded calls show only the two that reached "x", in that order.
  EXPECT_EQ(wait(controller->restoreAuthenticationAsyncWithAuthData(Dictionary{{"id", "1"}}, "x")),
            Value(false));
  EXPECT_EQ(wait(controller->restoreAuthenticationAsyncWithAuthData(Dictionary{{"id", "1"}}, "nobody")),
            Value(true));
  EXPECT_EQ(wait(controller->deauthenticateAsyncWithAuthType("x")), Value(false));
  EXPECT_EQ(refusing->calls(),
            (std::vector<std::optional<Dictionary>>{Dictionary{{"id", "1"}}, std::nullopt}));

  // Unregistering a type that was never registered is quietly accepted, and after unregistering,
  // lookup of "x" gives nullptr.
  controller->unregisterAuthenticationDelegateForAuthType(std::string("x"));
  controller->unregisterAuthenticationDelegateForAuthType(std::string("never registered"));
  EXPECT_EQ(controller->authenticationDelegateForAuthType(std::string("x")), nullptr);
}

TEST_F(KMUserAuthenticationTest, NamingASavedAnonymousUserUnlinksItOnTheNextSave) {
  const auto provider = std::make_shared<RecordingProvider>();
  KMUser::registerAuthenticationDelegate(provider, std::string("anonymous"));
  const Dictionary identity{{"id", "9f0c6f9e-4f1e-4c55-9d7d-3f3c1b2a0e11"}};
  // The anonymous user is created straight on the backend and turned into a client object from the
  // reply; its auth data is then applied locally before it becomes current.
  const auto reply =
      request("POST", "/1/users",
              platform::JSON::write(Dictionary{{"authData", Dictionary{{"anonymous", identity}}}}));
  ASSERT_EQ(reply.status, 201) << reply.body;
  const auto user = std::dynamic_pointer_cast<KMUser>(
      KMObject::_objectFromDictionary(*platform::JSON::parse(reply.body).dictionary(), "_User", true));
  user->_applyAuthDataEntries(Dictionary{{"anonymous", identity}}, false);
  makeCurrent(user);
  // Becoming current hands the provider the user's data.
  EXPECT_EQ(provider->calls(), (std::vector<std::optional<Dictionary>>{identity}));

  // Setting a username replaces the local anonymous entry with null, so the user stops counting as
  // linked before anything is saved.
  user->setUsername("ann");
  EXPECT_EQ(user->authData(), (Dictionary{{"anonymous", Value::null()}}));
  EXPECT_FALSE(user->isLinkedWithAuthType(std::string("anonymous")));
  clearLog();
  ASSERT_TRUE(KMObjectSync::save(user));

  const auto logged = requests();
  ASSERT_EQ(logged.size(), 1u);
  const Value body = platform::JSON::parse(logged[0].body);
  // The save sends the null anonymous entry to the backend. Afterwards the local authData is
  // empty, and the provider's last call is nullopt.
  EXPECT_EQ((*body.dictionary())["authData"], Value(Dictionary{{"anonymous", Value::null()}}));
  EXPECT_TRUE(user->authData().empty());
  EXPECT_EQ(provider->calls().back(), std::nullopt);
  const auto me = request("GET", "/1/users/me", "", devserver::testing::appHeaders(*user->sessionToken()));
  EXPECT_EQ(me.string("username"), "ann");
  // The check passes whether the backend's reply lacks authData altogether or only its anonymous
  // entry.
  EXPECT_FALSE(me.json.HasMember("authData") && me.json["authData"].HasMember("anonymous")) << me.body;
}

}  // namespace
