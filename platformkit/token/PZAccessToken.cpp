/*
 * Models an access token as a value with field-by-field equality and a hash built with PZMath, and
 * stores it as a keyed archive of class "PZAccessToken". One process-wide current token sits
 * behind a mutex. setCurrentAccessToken swaps it, then, outside the lock, passes the new token to
 * the settings' token cache and posts a change notification on the platform's default center.
 * refreshCurrentAccessToken needs a current token; when there is one, it starts a request
 * connection carrying a refresh piggyback.
 */
#include "platformkit/token/PZAccessToken.h"

#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platformkit/PZError.h"
#include "platformkit/PZSettings.h"
#include "platformkit/internal/PZClock.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZKeyedArchive.h"
#include "platformkit/internal/PZMath.h"
#include "platformkit/token/PZAccessTokenCaching.h"
#include "platformkit/zozed/PZZozedRequestConnection.h"
#include "platformkit/zozed/PZZozedRequestPiggybackManager.h"

namespace platformkit {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

struct Current {
  platform::Mutex mutex;
  std::shared_ptr<PZAccessToken> token GUARDED_BY(mutex);
};

Current& current() {
  // The current-token holder is allocated once and never freed.
  static auto* instance = new Current;
  return *instance;
}

Array arrayOf(const PZAccessToken::Permissions& permissions) {
  Array array;
  for (const auto& permission : permissions) array.push_back(permission);
  return array;
}

PZAccessToken::Permissions setOf(const Value& value) {
  PZAccessToken::Permissions permissions;
  // Anything that is not an array yields an empty set, and items that are not strings are skipped.
  if (const auto* array = value.array())
    for (const auto& item : *array)
      if (item.isString()) permissions.insert(*item.string());
  return permissions;
}

std::optional<std::string> optionalString(const Value& value) {
  if (const auto* text = value.string()) return *text;
  return std::nullopt;
}

std::uint64_t hashOf(const std::optional<std::string>& text) {
  return text ? PZMath::hashWithCString(*text) : 0;
}

std::uint64_t hashOf(const PZAccessToken::Permissions& permissions) {
  // Only the count enters the hash, so tokens that differ only in permission names collide. Equal
  // tokens still hash equally, because isEqual compares the sets.
  return permissions.size();
}

}  // namespace

bool sameToken(const std::shared_ptr<PZAccessToken>& a, const std::shared_ptr<PZAccessToken>& b) {
  // Two null pointers count as the same token; one null and one non-null never do.
  if (a == b) return true;
  return a && b && a->isEqual(*b);
}

std::shared_ptr<PZAccessToken> PZAccessToken::create(std::string tokenString, Permissions permissions,
                                                     Permissions declinedPermissions,
                                                     std::optional<std::string> appID,
                                                     std::optional<std::string> userID,
                                                     std::optional<platform::Date> expirationDate,
                                                     std::optional<platform::Date> refreshDate) {
  // A missing expiration date becomes the distant future, and a missing refresh date becomes the
  // time of creation.
  return std::make_shared<PZAccessToken>(Token{}, std::move(tokenString), std::move(permissions),
                                         std::move(declinedPermissions), std::move(appID), std::move(userID),
                                         expirationDate.value_or(PZClock::distantFuture()),
                                         refreshDate.value_or(PZClock::now()));
}

PZAccessToken::PZAccessToken(Token, std::string tokenString, Permissions permissions,
                             Permissions declinedPermissions, std::optional<std::string> appID,
                             std::optional<std::string> userID, platform::Date expirationDate,
                             platform::Date refreshDate)
    : tokenString_(std::move(tokenString)),
      permissions_(std::move(permissions)),
      declinedPermissions_(std::move(declinedPermissions)),
      appID_(std::move(appID)),
      userID_(std::move(userID)),
      expirationDate_(expirationDate),
      refreshDate_(refreshDate) {}

bool PZAccessToken::isEqual(const platform::Object& other) const {
  if (this == &other) return true;
  const auto* token = dynamic_cast<const PZAccessToken*>(&other);
  // The dynamic_cast makes any object that is not a PZAccessToken unequal. All seven fields must
  // match, both dates included.
  return token && tokenString_ == token->tokenString_ && permissions_ == token->permissions_ &&
         declinedPermissions_ == token->declinedPermissions_ && appID_ == token->appID_ &&
         userID_ == token->userID_ && refreshDate_ == token->refreshDate_ &&
         expirationDate_ == token->expirationDate_;
}

std::size_t PZAccessToken::hash() const {
  // An absent appID or userID hashes to 0, and the dates enter as microseconds since 1970.
  const std::uint64_t hashes[] = {
      PZMath::hashWithCString(tokenString_),
      hashOf(permissions_),
      hashOf(declinedPermissions_),
      hashOf(appID_),
      hashOf(userID_),
      PZMath::hashWithLong(static_cast<std::uint64_t>(refreshDate_.microsecondsSince1970())),
      PZMath::hashWithLong(static_cast<std::uint64_t>(expirationDate_.microsecondsSince1970()))};
  return PZMath::hashWithIntegerArray(hashes, std::size(hashes));
}

platform::Data PZAccessToken::archive() const {
  Dictionary fields;
  // appID and userID are left out when absent, and unarchive reads a missing one back as none.
  if (appID_) fields.set("appID", *appID_);
  fields.set("declinedPermissions", arrayOf(declinedPermissions_));
  fields.set("permissions", arrayOf(permissions_));
  fields.set("tokenString", tokenString_);
  if (userID_) fields.set("userID", *userID_);
  fields.set("expirationDate", expirationDate_);
  fields.set("refreshDate", refreshDate_);
  return PZKeyedArchive::archive("PZAccessToken", fields);
}

std::shared_ptr<PZAccessToken> PZAccessToken::unarchive(const Value& archive) {
  const auto fields = PZKeyedArchive::unarchive(archive, "PZAccessToken");
  // Bytes that are not an archive of this class give a null token.
  if (!fields) return nullptr;
  const auto* tokenString = (*fields)["tokenString"].string();
  const auto* expiration = (*fields)["expirationDate"].date();
  const auto* refresh = (*fields)["refreshDate"].date();
  // A missing tokenString becomes the empty string, and missing dates fall to create's defaults,
  // so a refresh date absent from the archive reads as the time of unarchiving.
  return create(tokenString ? *tokenString : "", setOf((*fields)["permissions"]),
                setOf((*fields)["declinedPermissions"]), optionalString((*fields)["appID"]),
                optionalString((*fields)["userID"]), expiration ? std::optional(*expiration) : std::nullopt,
                refresh ? std::optional(*refresh) : std::nullopt);
}

std::string PZAccessToken::didChangeNotificationName() {
  return pzKey(".sdk.PZAccessTokenData.PZAccessTokenDidChangeNotification");
}

std::shared_ptr<PZAccessToken> PZAccessToken::currentAccessToken() {
  platform::MutexLock lock(current().mutex);
  return current().token;
}

void PZAccessToken::setCurrentAccessToken(std::shared_ptr<PZAccessToken> token) {
  std::shared_ptr<PZAccessToken> old;
  {
    platform::MutexLock lock(current().mutex);
    // This compares pointers: setting the same object does nothing, but a distinct token that is
    // equal by isEqual still replaces it and notifies.
    if (current().token == token) return;
    old = current().token;
    current().token = token;
  }
  // Everything from here runs without the mutex held, including the cache call and the observers.
  Dictionary userInfo;
  if (token) userInfo.set("PZAccessToken", Value(token));
  if (old) userInfo.set("PZAccessTokenOld", Value(old));
  // The flag is set when either token is absent or the user IDs differ, as when logging out or
  // switching to a token for another user.
  const bool userChanged = !old || !token || old->userID() != token->userID();
  if (userChanged) userInfo.set("PZAccessTokenDidChangeUserID", true);
  if (!token) PZInternalUtility::deletePlazaCookies();
  // The cache receives the new token on every change, null included.
  PZSettings::accessTokenCache()->cacheAccessToken(token);
  // The notification is posted on the platform's default center with no object, not on
  // PZNotificationCenter.
  platform::NotificationCenter::defaultCenter().postNotificationName(didChangeNotificationName(), Value(),
                                                                     userInfo);
}

void PZAccessToken::refreshCurrentAccessToken(RefreshHandler handler) {
  // Without a current token, the handler, if there is one, is called at once on this thread with
  // the access-token-required error, and nothing is sent.
  if (!currentAccessToken()) {
    if (handler)
      handler(nullptr, Value(),
              PZError::errorWithCode(PZError::kAccessTokenRequired,
                                     std::string("No current access token to refresh")));
    return;
  }
  const auto connection = PZZozedRequestConnection::create();
  // The handler moves into the refresh piggyback on the new connection, and start then sends that
  // connection.
  PZZozedRequestPiggybackManager::addRefreshPiggyback(connection, std::move(handler));
  connection->start();
}

}  // namespace platformkit
