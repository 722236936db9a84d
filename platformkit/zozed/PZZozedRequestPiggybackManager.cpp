/*
 * Adds extra requests onto an outgoing connection. One is an access-token refresh, sent when the
 * current token was last refreshed more than a day ago and no attempt was made in the past hour.
 * The other is a server-configuration load, sent while only the default configuration is cached.
 * addPiggybackRequests adds nothing unless an app ID is set and every queued request uses the
 * default version and has no attachments. The refresh sends two requests whose handlers fill one
 * shared Refresh record. The second reply to arrive builds the new token and installs it only if
 * the current token is still the one seen when the refresh was queued.
 */
#include "platformkit/zozed/PZZozedRequestPiggybackManager.h"

#include <set>

#include "platform/foundation/Mutex.h"
#include "platformkit/PZServerConfiguration.h"
#include "platformkit/PZServerConfigurationManager.h"
#include "platformkit/PZSettings.h"
#include "platformkit/internal/PZClock.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZTypeUtility.h"
#include "platformkit/token/PZAccessToken.h"
#include "platformkit/zozed/PZZozedRequestConnection.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;
using ErrorPtr = std::shared_ptr<platform::Error>;

namespace {

// Seconds that must pass after one refresh attempt before another is made: one hour.
constexpr double kRetrySeconds = 3600;
// Seconds since the token's last refresh after which it counts as stale: one day.
constexpr double kStaleSeconds = 86400;

struct State {
  platform::Mutex mutex;
  platform::Date lastRefreshTry GUARDED_BY(mutex) = PZClock::distantPast();
};

// Created on first use and never destroyed, so the state outlives any static destruction at exit.
State& state() {
  static auto* instance = new State;
  return *instance;
}

// Microsecond difference turned into seconds; a date 90 minutes ago gives 5400, which is above
// kRetrySeconds.
double secondsSince(platform::Date date) {
  return static_cast<double>(PZClock::now().microsecondsSince1970() - date.microsecondsSince1970()) / 1e6;
}

// What the two refresh replies gather before the new token is built; shared by both handlers.
struct Refresh {
  std::shared_ptr<PZAccessToken> remembered;
  int awaited = 2;
  std::optional<std::string> tokenString;
  Value expiresAt;
  std::optional<std::set<std::string>> granted;
  std::optional<std::set<std::string>> declined;

  // awaited starts at 2: the first reply brings it to 1 and returns, and the second reaches 0 and
  // builds the token.
  void merge() {
    if (--awaited > 0) return;
    const auto current = PZAccessToken::currentAccessToken();
    if (!current) return;
    platform::Date expiry = current->expirationDate();
    // A nil expiry keeps the current one. A positive number becomes that date, while zero or a
    // non-number means the token never expires.
    if (!expiresAt.isNil()) {
      const double seconds = expiresAt.isNumber() ? expiresAt.doubleValue() : 0;
      expiry = seconds > 0 ? platform::Date::fromSecondsSince1970(seconds) : PZClock::distantFuture();
    }
    // Any part a reply did not supply is taken from the current token, and the refresh date is set
    // to now.
    auto refreshed = PZAccessToken::create(tokenString.value_or(current->tokenString()),
                                           granted.value_or(current->permissions()),
                                           declined.value_or(current->declinedPermissions()),
                                           current->appID(), current->userID(), expiry, PZClock::now());
    // Compares pointers, not contents: if another token became current after the refresh was
    // queued, the result is dropped rather than overwriting it.
    if (current == remembered) PZAccessToken::setCurrentAccessToken(std::move(refreshed));
  }
};

}  // namespace

void PZZozedRequestPiggybackManager::addPiggybackRequests(
    const std::shared_ptr<PZZozedRequestConnection>& connection) {
  const auto appID = PZSettings::appID();
  // No app ID, or an empty one, means nothing is added.
  if (!appID || appID->empty()) return;
  for (const auto& metadata : connection->requests())
    if (metadata.request->version() != kPZDefaultVersion || metadata.request->hasAttachments()) return;
  addRefreshPiggybackIfStale(connection);
  addServerConfigurationPiggyback(connection);
}

void PZZozedRequestPiggybackManager::addRefreshPiggybackIfStale(
    const std::shared_ptr<PZZozedRequestConnection>& connection) {
  const auto token = PZAccessToken::currentAccessToken();
  if (!token) return;
  {
    platform::MutexLock lock(state().mutex);
    // Both checks run under the lock, so two connections starting at once cannot both pass and
    // send two refreshes.
    if (secondsSince(state().lastRefreshTry) <= kRetrySeconds) return;
    if (secondsSince(token->refreshDate()) <= kStaleSeconds) return;
    // Recorded before sending, so a refresh that fails is not retried for an hour.
    state().lastRefreshTry = PZClock::now();
  }
  addRefreshPiggyback(connection, nullptr);
}

void PZZozedRequestPiggybackManager::addRefreshPiggyback(
    const std::shared_ptr<PZZozedRequestConnection>& connection,
    PZZozedRequest::CompletionHandler permissionHandler) {
  auto refresh = std::make_shared<Refresh>();
  refresh->remembered = PZAccessToken::currentAccessToken();
  // Handlers run where the connection delivers, one after the other: the shared record needs no lock.
  connection->addRequest(
      PZZozedRequest::create("oauth/access_token",
                             Dictionary{{"grant_type", "pz_extend_sso_token"}, {"fields", ""}},
                             ZozedRequestFlagNoErrorRecovery),
      [refresh](std::shared_ptr<PZZozedRequestConnection>, const Value& result, ErrorPtr) {
        // A body that is not a dictionary leaves the token string and expiry unset, and merge
        // keeps the current token's values.
        if (const auto* body = PZTypeUtility::dictionaryValue(result)) {
          refresh->tokenString = PZTypeUtility::stringValue((*body)["access_token"]);
          refresh->expiresAt = PZTypeUtility::objectValue((*body)["expires_at"]);
        }
        refresh->merge();
      });
  connection->addRequest(
      PZZozedRequest::create("me/permissions", Dictionary{{"fields", ""}}, ZozedRequestFlagNoErrorRecovery),
      [refresh, permissionHandler](std::shared_ptr<PZZozedRequestConnection> from, const Value& result,
                                   ErrorPtr error) {
        // On error the permission sets stay empty, so merge keeps the current token's permissions.
        if (!error) {
          std::set<std::string> granted;
          std::set<std::string> declined;
          PZInternalUtility::extractPermissionsFromResponse(result, granted, declined);
          refresh->granted = granted;
          refresh->declined = declined;
        }
        refresh->merge();
        // The caller's handler runs after merge, so it sees the token already updated when this
        // reply was the second.
        if (permissionHandler) permissionHandler(from, result, error);
      });
}

void PZZozedRequestPiggybackManager::addServerConfigurationPiggyback(
    const std::shared_ptr<PZZozedRequestConnection>& connection) {
  const auto configuration = PZServerConfigurationManager::cachedServerConfiguration();
  // Nothing is added without a cached configuration, or once a loaded one replaces the defaults.
  if (!configuration || !configuration->isDefaults()) return;
  // An unset app ID becomes empty here, because this method can also be called without
  // addPiggybackRequests' check.
  const std::string appID = PZSettings::appID().value_or("");
  connection->addRequest(
      PZServerConfigurationManager::requestToLoadServerConfiguration(appID),
      [appID](std::shared_ptr<PZZozedRequestConnection>, const Value& result, ErrorPtr error) {
        PZServerConfigurationManager::processLoadRequestResponse(result, error, appID);
      });
}

void PZZozedRequestPiggybackManager::reset() {
  platform::MutexLock lock(state().mutex);
  // distantPast makes the next staleness check pass the one-hour retry test.
  state().lastRefreshTry = PZClock::distantPast();
}

}  // namespace platformkit
