/*
 * Declares an immutable access token: a token string, granted and declined permission sets,
 * optional app and user IDs, and expiry and refresh dates fixed at construction. Instances come
 * from create, which fills in absent dates, or from unarchive, which rebuilds one from the bytes
 * that archive produces. The static members hold and replace the process's current token, refresh
 * it through a request connection that reports to a RefreshHandler, and name the notification sent
 * when the token changes.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platformkit {

class PZZozedRequestConnection;

// The signed-in user's immutable access token with its permissions and dates; the class keeps the
// process's current token, stores every change through the settings' token cache and announces it.
class PZAccessToken final : public platform::Object {
  // Private tag type that only the class's own members can name, so outside code cannot call the
  // public constructor, while std::make_shared can still reach it from inside the class.
  struct Token {};

 public:
  using Permissions = std::set<std::string>;
  using RefreshHandler = std::function<void(std::shared_ptr<PZZozedRequestConnection>, const platform::Value&,
                                            std::shared_ptr<platform::Error>)>;

  // Absent dates become the distant future (expiry) and now (refresh).
  static std::shared_ptr<PZAccessToken> create(std::string tokenString, Permissions permissions,
                                               Permissions declinedPermissions,
                                               std::optional<std::string> appID,
                                               std::optional<std::string> userID,
                                               std::optional<platform::Date> expirationDate,
                                               std::optional<platform::Date> refreshDate);
  // Takes dates that are already resolved; create is the place that turns absent dates into
  // defaults.
  PZAccessToken(Token, std::string tokenString, Permissions permissions, Permissions declinedPermissions,
                std::optional<std::string> appID, std::optional<std::string> userID,
                platform::Date expirationDate, platform::Date refreshDate);

  const std::string& tokenString() const { return tokenString_; }
  const Permissions& permissions() const { return permissions_; }
  const Permissions& declinedPermissions() const { return declinedPermissions_; }
  const std::optional<std::string>& appID() const { return appID_; }
  const std::optional<std::string>& userID() const { return userID_; }
  platform::Date expirationDate() const { return expirationDate_; }
  platform::Date refreshDate() const { return refreshDate_; }
  // Looks only at the granted set, so a permission listed in declinedPermissions, or one never
  // mentioned, yields false.
  bool hasGranted(const std::string& permission) const { return permissions_.contains(permission); }

  bool isEqual(const platform::Object& other) const override;
  std::size_t hash() const override;
  std::string className() const override { return "PZAccessToken"; }

  // Gives the bytes that unarchive reads back; the keychain cache stores them as its encoded token
  // entry.
  platform::Data archive() const;
  // None when the bytes are not an archive of a token.
  static std::shared_ptr<PZAccessToken> unarchive(const platform::Value& archive);

  static std::shared_ptr<PZAccessToken> currentAccessToken();
  static void setCurrentAccessToken(std::shared_ptr<PZAccessToken> token);
  static void refreshCurrentAccessToken(RefreshHandler handler);
  static std::string didChangeNotificationName();

 private:
  // Every field is const, so a token never changes after construction; any change means a new
  // token object.
  const std::string tokenString_;
  const Permissions permissions_;
  const Permissions declinedPermissions_;
  const std::optional<std::string> appID_;
  const std::optional<std::string> userID_;
  const platform::Date expirationDate_;
  const platform::Date refreshDate_;
};

bool sameToken(const std::shared_ptr<PZAccessToken>& a, const std::shared_ptr<PZAccessToken>& b);

}  // namespace platformkit
