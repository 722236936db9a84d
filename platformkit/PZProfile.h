#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platformkit {

class PZZozedRequestConnection;

// The public profile of the person whose token is current. One current profile per process, stored in the
// user defaults and announced on each change; with updates on, reloaded when the token changes to another
// user or the profile is a day old.
class PZProfile final : public platform::Object {
  struct Token {};

 public:
  enum class PictureMode { Square = 0, Normal = 1 };

  static std::shared_ptr<PZProfile> create(std::optional<std::string> userID,
                                           std::optional<std::string> firstName,
                                           std::optional<std::string> middleName,
                                           std::optional<std::string> lastName,
                                           std::optional<std::string> name,
                                           std::optional<std::string> linkURL,
                                           std::optional<platform::Date> refreshDate);
  PZProfile(Token, std::optional<std::string> userID, std::optional<std::string> firstName,
            std::optional<std::string> middleName, std::optional<std::string> lastName,
            std::optional<std::string> name, std::optional<std::string> linkURL, platform::Date refreshDate);

  const std::optional<std::string>& userID() const { return userID_; }
  const std::optional<std::string>& firstName() const { return firstName_; }
  const std::optional<std::string>& middleName() const { return middleName_; }
  const std::optional<std::string>& lastName() const { return lastName_; }
  const std::optional<std::string>& name() const { return name_; }
  const std::optional<std::string>& linkURL() const { return linkURL_; }
  platform::Date refreshDate() const { return refreshDate_; }

  std::optional<std::string> imagePathForPictureMode(PictureMode mode, double width, double height) const;
  std::optional<std::string> imageURLForPictureMode(PictureMode mode, double width, double height) const;
  // A field absent on this profile never compares equal.
  bool isEqualToProfile(const PZProfile& other) const;
  bool isEqual(const platform::Object& other) const override;
  std::size_t hash() const override;
  std::string className() const override { return "PZProfile"; }

  platform::Data archive() const;
  static std::shared_ptr<PZProfile> unarchive(const platform::Value& archive);

  static std::shared_ptr<PZProfile> currentProfile();
  static void setCurrentProfile(std::shared_ptr<PZProfile> profile);
  static void enableUpdatesOnAccessTokenChange(bool enable);
  static void observeChangeAccessTokenChange(const platform::Dictionary& userInfo);
  static std::shared_ptr<PZProfile> fetchCachedProfile();
  static std::string didChangeNotificationName();
  // Forgets the in-memory profile and any load in flight, as a new process would.
  static void reset();

 private:
  static void cacheProfile(const std::shared_ptr<PZProfile>& profile);

  const std::optional<std::string> userID_;
  const std::optional<std::string> firstName_;
  const std::optional<std::string> middleName_;
  const std::optional<std::string> lastName_;
  const std::optional<std::string> name_;
  const std::optional<std::string> linkURL_;
  const platform::Date refreshDate_;
};

}  // namespace platformkit
