/*
 * Connects the kit to the Plaza account entered on the device through the system account store. An
 * access request first checks its arguments and builds an options dictionary. If the
 * force-blocking-renew flag is set and an account exists, it renews credentials before asking the
 * store. The outcome reaches the handler on the main queue. When access brings neither a token nor
 * an error, the adapter renews once and asks again. The store and account type are loaded lazily,
 * once per adapter, under mutex_. The flag is mirrored into the user defaults so the next adapter
 * starts with it.
 */
#include "platformkit/PZSystemAccountStoreAdapter.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/UserDefaults.h"
#include "platformkit/PZError.h"
#include "platformkit/PZLogger.h"
#include "platformkit/internal/PZClock.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZDynamicFrameworkLoader.h"
#include "platformkit/token/PZAccessToken.h"

namespace platformkit {

using platform::AccountStore;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// The user defaults key that carries the force-blocking-renew flag across processes.
std::string forceRenewKey() {
  return pzKey(".sdk:ForceBlockingRenewKey");
}

struct Shared {
  platform::Mutex mutex;
  std::shared_ptr<PZSystemAccountStoreAdapter> adapter GUARDED_BY(mutex);
};

Shared& shared() {
  static auto* instance = new Shared;
  return *instance;
}

// Asynchronous, so handlers posted here never run inside the caller's stack.
void onMain(std::function<void()> work) {
  platform::DispatchQueue::main()->async(std::move(work));
}

}  // namespace

// make_shared is needed because callbacks capture shared_from_this(); the private Token keeps
// other code from constructing adapters directly.
std::shared_ptr<PZSystemAccountStoreAdapter> PZSystemAccountStoreAdapter::create() {
  return std::make_shared<PZSystemAccountStoreAdapter>(Token{});
}

// The first call creates the adapter, and so does the first call after setSharedInstance(nullptr).
std::shared_ptr<PZSystemAccountStoreAdapter> PZSystemAccountStoreAdapter::sharedInstance() {
  platform::MutexLock lock(shared().mutex);
  if (!shared().adapter) shared().adapter = create();
  return shared().adapter;
}

void PZSystemAccountStoreAdapter::setSharedInstance(std::shared_ptr<PZSystemAccountStoreAdapter> adapter) {
  platform::MutexLock lock(shared().mutex);
  shared().adapter = std::move(adapter);
}

PZSystemAccountStoreAdapter::PZSystemAccountStoreAdapter(Token)
    : forceBlockingRenew_(platform::UserDefaults::standardUserDefaults()->boolForKey(forceRenewKey())) {}

bool PZSystemAccountStoreAdapter::forceBlockingRenew() const {
  platform::MutexLock lock(mutex_);
  return forceBlockingRenew_;
}

// Returns early without touching the user defaults when the value is unchanged. The lock is
// released before the defaults are written.
void PZSystemAccountStoreAdapter::setForceBlockingRenew(bool force) {
  {
    platform::MutexLock lock(mutex_);
    if (forceBlockingRenew_ == force) return;
    forceBlockingRenew_ = force;
  }
  const auto defaults = platform::UserDefaults::standardUserDefaults();
  defaults->setObject(forceRenewKey(), force);
  (void)defaults->synchronize();  // logged by the defaults; the value holds for this process anyway
}

std::shared_ptr<AccountStore> PZSystemAccountStoreAdapter::accountStore() {
  platform::MutexLock lock(mutex_);
  // storeLoaded_ is set before the attempt, so when the framework is absent the load is tried once
  // and store_ stays null for this adapter.
  if (!storeLoaded_) {
    storeLoaded_ = true;
    if (const auto makeStore = PZDynamicFrameworkLoader::ACAccountStore()) store_ = makeStore();
  }
  return store_;
}

// The store is queried outside mutex_. Two threads may both look up the type, and the later write
// wins. An absent type is not cached, so later calls ask again.
std::optional<AccountStore::AccountType> PZSystemAccountStoreAdapter::accountType() {
  const auto store = accountStore();
  if (!store) return std::nullopt;
  {
    platform::MutexLock lock(mutex_);
    if (type_) return type_;
  }
  auto type = store->accountTypeWithAccountTypeIdentifier("com.apple.plaza");
  platform::MutexLock lock(mutex_);
  type_ = type;
  return type_;
}

// Uses only the first account. Missing store, type, access or accounts all yield nullopt.
std::optional<std::string> PZSystemAccountStoreAdapter::accessTokenString() {
  const auto store = accountStore();
  const auto type = accountType();
  if (!store || !type || !store->accessGranted(*type)) return std::nullopt;
  const auto accounts = store->accountsWithAccountType(*type);
  if (accounts.empty()) return std::nullopt;
  return accounts.front().oauthToken;
}

void PZSystemAccountStoreAdapter::requestAccessToPlazaAccountStore(
    const std::set<std::string>& permissions, const std::optional<std::string>& defaultAudience,
    bool isReauthorize, const std::optional<std::string>& appID, AccessHandler handler) {
  // This check runs before anything else, so a missing appID raises even when the store is
  // unavailable.
  if (!appID) platform::Exception::raise(platform::Exception::kInvalidArgument, "appID cannot be nil");
  // Only a reauthorization without an audience is checked. For example, permissions {"email",
  // "publish_actions"} raise here.
  if (!defaultAudience && isReauthorize) {
    for (const auto& permission : permissions)
      if (permission.starts_with("publish"))
        platform::Exception::raise(
            platform::Exception::kInvalidArgument,
            "PZLoginManager: One or more publish permission was requested without specifying an audience; "
            "use "
            "PZDefaultAudienceOnlyMe, PZDefaultAudienceFriends, or PZDefaultAudienceEveryone");
  }
  Dictionary options;
  // The keys come from the dynamically loaded framework; a key that is not a string is skipped,
  // which leaves that option out.
  const auto setOption = [&options](const Value& key, Value value) {
    if (const auto* name = key.string()) options.set(*name, std::move(value));
  };
  setOption(PZDynamicFrameworkLoader::ACPlazaAppIdKey(), *appID);
  Array list;
  for (const auto& permission : permissions) list.push_back(permission);
  setOption(PZDynamicFrameworkLoader::ACPlazaPermissionsKey(), list);
  if (defaultAudience) setOption(PZDynamicFrameworkLoader::ACPlazaAudienceKey(), *defaultAudience);

  const auto store = accountStore();
  const auto type = accountType();
  // Renewal runs first only if the flag is set and the store already holds an account. Only a
  // kRenewed result clears the flag and goes on to the request. Any other result hands the handler
  // no token and the error on the main queue.
  if (forceBlockingRenew() && store && type && !store->accountsWithAccountType(*type).empty()) {
    renewSystemAuthorization(
        [self = shared_from_this(), options, handler](long result, std::shared_ptr<platform::Error> error) {
          if (result != AccountStore::kRenewed) {
            if (handler) onMain([handler, error] { handler(std::nullopt, error); });
            return;
          }
          self->setForceBlockingRenew(false);
          // retrying is false, so this request may still renew and retry once more.
          self->requestAccessToPlazaAccountStore(options, false, handler);
        });
    return;
  }
  requestAccessToPlazaAccountStore(options, false, std::move(handler));
}

void PZSystemAccountStoreAdapter::requestAccessToPlazaAccountStore(const Dictionary& options, bool retrying,
                                                                   AccessHandler handler) {
  const auto store = accountStore();
  const auto type = accountType();
  // Unlike every other outcome, this failure calls the handler synchronously on the caller's
  // thread.
  if (!store || !type) {
    if (handler)
      handler(std::nullopt,
              PZError::errorWithCode(PZError::kUnknown, std::string("Invalid request to account store")));
    return;
  }
  store->requestAccessToAccountsWithType(
      *type, options,
      [self = shared_from_this(), store, type = *type, options, retrying, handler](
          bool granted, std::shared_ptr<platform::Error> error) {
        // Logged once per process entry, and only for a denial whose error has this code and
        // description.
        if (!granted && error && error->code() == 7 &&
            error->localizedDescription().find("remote_app_id does not match stored id") != std::string::npos)
          PZLogger::singleShotLogEntry("developer_errors",
                                       "System authorization failed:'" + error->localizedDescription() +
                                           "'. This may be caused by a mismatch between the bundle "
                                           "identifier and your app configuration "
                                           "on the server at https://developers.plazakit.net/apps/.");
        onMain([self, store, type, options, retrying, handler, granted, error] {
          std::optional<std::string> token;
          if (granted) {
            const auto accounts = store->accountsWithAccountType(type);
            if (!accounts.empty()) token = accounts.front().oauthToken;
            // A grant clears the flag even when no account is found.
            self->setForceBlockingRenew(false);
          }
          // A grant without an account, or a denial without an error, leads to one renewal and
          // then a request with retrying true. The renewal's own result is ignored, and the second
          // request's outcome goes to the handler whatever it is.
          if (!error && !token && !retrying) {
            self->renewSystemAuthorization([self, options, handler](long, std::shared_ptr<platform::Error>) {
              self->requestAccessToPlazaAccountStore(options, true, handler);
            });
            return;
          }
          if (handler) handler(token, error);
        });
      });
}

// With no access or no accounts, the handler gets kFailed and a null error synchronously.
void PZSystemAccountStoreAdapter::renewSystemAuthorization(RenewHandler handler) {
  const auto store = accountStore();
  const auto type = accountType();
  std::vector<AccountStore::Account> accounts;
  if (store && type && store->accessGranted(*type)) accounts = store->accountsWithAccountType(*type);
  if (accounts.empty()) {
    if (handler) handler(AccountStore::kFailed, nullptr);
    return;
  }
  std::shared_ptr<PZAccessToken> remembered = PZAccessToken::currentAccessToken();
  // The current token is kept only when it equals the store's token, so only a token that came
  // from the store is refreshed.
  if (remembered && std::optional(remembered->tokenString()) != accessTokenString()) remembered = nullptr;
  store->renewCredentialsForAccount(accounts.front(), [self = shared_from_this(), remembered, handler](
                                                          long result,
                                                          std::shared_ptr<platform::Error> error) {
    if (error)
      PZLogger::singleShotLogEntryFormat(
          "include_access_tokens", "renewCredentialsForAccount result:%ld, error: %@", result, Value(error));
    const auto current = PZAccessToken::currentAccessToken();
    // The token is refreshed only if it was not replaced while renewal ran. The copy keeps its
    // permissions and ids, and passes PZClock::distantFuture() and PZClock::now() as the two
    // dates.
    if (result == AccountStore::kRenewed && remembered && current && remembered->isEqual(*current)) {
      PZAccessToken::setCurrentAccessToken(
          PZAccessToken::create(self->accessTokenString().value_or(""), remembered->permissions(),
                                remembered->declinedPermissions(), remembered->appID(), remembered->userID(),
                                PZClock::distantFuture(), PZClock::now()));
    }
    // Called on whatever thread the store calls back on; nothing here moves it to the main queue.
    if (handler) handler(result, error);
  });
}

}  // namespace platformkit
