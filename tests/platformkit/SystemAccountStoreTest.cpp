// The system account store adapter without the Accounts framework, and with a double standing in for it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ZozedFixture.h"
#include "platform/foundation/Exception.h"
#include "platform/frameworks/FrameworkRegistry.h"
#include "platformkit/PZError.h"
#include "platformkit/PZSystemAccountStoreAdapter.h"
#include "platformkit/internal/PZDynamicFrameworkLoader.h"

namespace platformkit::testing {
namespace {

using platform::AccountStore;
using platform::FrameworkRegistry;

// Grants access but holds no account, answering on its own thread as the system's store does.
class EmptyAccountStore final : public AccountStore {
 public:
  // Every identifier resolves to a type, so the adapter's lookup never fails against this double.
  std::optional<AccountType> accountTypeWithAccountTypeIdentifier(const std::string& identifier) override {
    return AccountType{identifier};
  }
  bool accessGranted(const AccountType&) override { return true; }
  // Access is granted but the list is empty, which is the case the adapter must answer by renewing
  // and retrying.
  std::vector<Account> accountsWithAccountType(const AccountType&) override { return {}; }
  void requestAccessToAccountsWithType(const AccountType&, const platform::Dictionary&,
                                       AccessCompletion completion) override {
    ++accessRequests;
    // The completion is copied into a detached thread, so the adapter receives its answer
    // asynchronously and on another thread, after this call has already returned.
    std::thread([completion] { completion(true, nullptr); }).detach();
  }
  void renewCredentialsForAccount(const Account&, RenewCompletion completion) override {
    // Renewal completes synchronously, on the caller's thread, and always reports kRenewed.
    completion(kRenewed, nullptr);
  }
  // Atomic because the adapter may call requestAccess from any thread while the test body reads
  // the count.
  std::atomic<int> accessRequests{0};
};

class SystemAccountStoreTest : public KitTest {
 protected:
  void TearDown() override {
    // Dropping the Accounts registration before the base teardown means a later test never finds a
    // framework left registered by this one.
    FrameworkRegistry::unregisterFramework(FrameworkRegistry::pathForFramework("Accounts"));
    KitTest::TearDown();
  }
};

TEST_F(SystemAccountStoreTest, WithoutTheAccountsFrameworkEveryPathReportsFailure) {
  const auto adapter = PZSystemAccountStoreAdapter::sharedInstance();
  // With no framework there is no stored token to return.
  EXPECT_EQ(adapter->accessTokenString(), std::nullopt);
  long renewResult = -1;
  adapter->renewSystemAuthorization(
      [&](long result, std::shared_ptr<platform::Error>) { renewResult = result; });
  // The result is checked right after the call with no wait, so without the framework the failure
  // must be reported synchronously.
  EXPECT_EQ(renewResult, AccountStore::kFailed);
  std::shared_ptr<platform::Error> accessError;
  adapter->requestAccessToPlazaAccountStore(
      {"email"}, std::nullopt, false, std::string(kAppID),
      [&](std::optional<std::string>, std::shared_ptr<platform::Error> error) { accessError = error; });
  // The access error is likewise delivered before the call returns.
  ASSERT_NE(accessError, nullptr);
  EXPECT_EQ(accessError->code(), PZError::kUnknown);
  // A request for publish_actions with the flag set to true and a null handler throws instead of
  // reporting through a callback.
  EXPECT_THROW(adapter->requestAccessToPlazaAccountStore({"publish_actions"}, std::nullopt, true,
                                                         std::string(kAppID), nullptr),
               platform::Exception);
}

TEST_F(SystemAccountStoreTest, GrantedAccessWithoutAnAccountRenewsOnceAndRetriesOnce) {
  const auto store = std::make_shared<EmptyAccountStore>();
  // The factory returns the same store on every lookup, so the test can read its request count
  // afterwards.
  FrameworkRegistry::registerFramework(
      FrameworkRegistry::pathForFramework("Accounts"),
      {{"ACAccountStore", FrameworkRegistry::AccountStoreClass([store] { return store; })},
       {"ACPlazaAppIdKey", platform::Value("appId")},
       {"ACPlazaPermissionsKey", platform::Value("permissions")}});
  // The loader is reset after registering so that it resolves the framework registered just above.
  PZDynamicFrameworkLoader::reset();
  int calls = 0;
  // Seeded with a non-empty value so the check below proves that the handler actually delivered
  // nullopt.
  std::optional<std::string> token = "unset";
  // A fresh adapter from create() is used, so no state held by the shared instance influences this
  // test.
  PZSystemAccountStoreAdapter::create()->requestAccessToPlazaAccountStore(
      {"email"}, std::nullopt, false, std::string(kAppID),
      [&](std::optional<std::string> received, std::shared_ptr<platform::Error> error) {
        ++calls;
        token = received;
        EXPECT_EQ(error, nullptr);
      });
  ASSERT_TRUE(waitFor([&] { return calls == 1; }));
  // Pumping for a further 50 ms after the first callback gives any second, unwanted callback time
  // to arrive.
  pumpFor(std::chrono::milliseconds(50));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(token, std::nullopt);
  // Two access requests in all: the first, then exactly one retry after the single renewal.
  EXPECT_EQ(store->accessRequests, 2);
}

}  // namespace
}  // namespace platformkit::testing
