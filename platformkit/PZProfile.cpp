/*
 * Holds one current profile for the process and keeps it in step with the user defaults and the
 * access token. setCurrentProfile ignores an equal profile. Otherwise it writes the archive to the
 * defaults, swaps the pointer and posts the change notification with the old and new profiles.
 * With updates on, an access-token notification starts a "me" request unless the current profile
 * belongs to the same user and is at most a day old; the request's completion goes back through
 * setCurrentProfile. The State mutex guards the current profile, the request in flight and the
 * observer; cancels, defaults writes and notifications happen outside it.
 */
#include "platformkit/PZProfile.h"

#include <cmath>

#include "platform/foundation/Format.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platformkit/internal/PZClock.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZKeyedArchive.h"
#include "platformkit/internal/PZMath.h"
#include "platformkit/internal/PZTypeUtility.h"
#include "platformkit/token/PZAccessToken.h"
#include "platformkit/zozed/PZZozedRequest.h"
#include "platformkit/zozed/PZZozedRequestConnection.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;

namespace {

// One day in seconds; a current profile refreshed longer ago than this is reloaded even for the
// same user.
constexpr double kStaleSeconds = 86400;

struct State {
  platform::Mutex mutex;
  std::shared_ptr<PZProfile> current GUARDED_BY(mutex);
  // The "me" request in flight, kept so that a later token change or reset can cancel it.
  std::shared_ptr<PZZozedRequestConnection> loading GUARDED_BY(mutex);
  std::shared_ptr<platform::NotificationCenter::Observer> observer GUARDED_BY(mutex);
};

State& state() {
  // Never deleted, so the state stays valid for completions and notifications at any point in the
  // process.
  static auto* instance = new State;
  return *instance;
}

std::string defaultsKey() {
  return pzKey(".sdk.PZProfile.currentProfile");
}

std::optional<std::string> optionalString(const Value& value) {
  if (const auto* text = value.string()) return *text;
  return std::nullopt;
}

void setIf(Dictionary& fields, const char* key, const std::optional<std::string>& value) {
  if (value) fields.set(key, *value);
}

bool bothEqual(const std::optional<std::string>& mine, const std::optional<std::string>& theirs) {
  // A value absent on this side gives false even when the other side is also absent.
  return mine && mine == theirs;
}

}  // namespace

std::shared_ptr<PZProfile> PZProfile::create(std::optional<std::string> userID,
                                             std::optional<std::string> firstName,
                                             std::optional<std::string> middleName,
                                             std::optional<std::string> lastName,
                                             std::optional<std::string> name,
                                             std::optional<std::string> linkURL,
                                             std::optional<platform::Date> refreshDate) {
  // Token{} can only be made inside PZProfile, so callers must go through create while make_shared
  // still reaches a public constructor; a missing refresh date becomes the current clock time.
  return std::make_shared<PZProfile>(Token{}, std::move(userID), std::move(firstName), std::move(middleName),
                                     std::move(lastName), std::move(name), std::move(linkURL),
                                     refreshDate.value_or(PZClock::now()));
}

PZProfile::PZProfile(Token, std::optional<std::string> userID, std::optional<std::string> firstName,
                     std::optional<std::string> middleName, std::optional<std::string> lastName,
                     std::optional<std::string> name, std::optional<std::string> linkURL,
                     platform::Date refreshDate)
    : userID_(std::move(userID)),
      firstName_(std::move(firstName)),
      middleName_(std::move(middleName)),
      lastName_(std::move(lastName)),
      name_(std::move(name)),
      linkURL_(std::move(linkURL)),
      refreshDate_(refreshDate) {}

std::optional<std::string> PZProfile::imagePathForPictureMode(PictureMode mode, double width,
                                                              double height) const {
  // Any mode value other than Square or Normal yields no path.
  const char* modeName = mode == PictureMode::Square   ? "square"
                         : mode == PictureMode::Normal ? "normal"
                                                       : nullptr;
  if (!modeName) return std::nullopt;
  // Sizes are rounded to whole pixels: Square with width 49.6 and height 50.4 gives
  // "<userID>/picture?type=square&width=50&height=50"; a profile without a user ID gives a path
  // that starts with "/picture".
  return platform::format("%@/picture?type=%@&width=%d&height=%d", userID_.value_or(""), modeName,
                          static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

std::optional<std::string> PZProfile::imageURLForPictureMode(PictureMode mode, double width,
                                                             double height) const {
  const auto path = imagePathForPictureMode(mode, width, height);
  if (!path) return std::nullopt;
  // No path means no URL; otherwise the path goes on the host with the "zozed" prefix.
  return PZInternalUtility::plazaURLWithHostPrefix("zozed", *path, {}, std::nullopt, nullptr);
}

bool PZProfile::isEqualToProfile(const PZProfile& other) const {
  return bothEqual(userID_, other.userID_) && bothEqual(firstName_, other.firstName_) &&
         bothEqual(middleName_, other.middleName_) && bothEqual(lastName_, other.lastName_) &&
         bothEqual(name_, other.name_) && bothEqual(linkURL_, other.linkURL_) &&
         refreshDate_ == other.refreshDate_;
}

bool PZProfile::isEqual(const platform::Object& other) const {
  if (this == &other) return true;
  const auto* profile = dynamic_cast<const PZProfile*>(&other);
  return profile && isEqualToProfile(*profile);
}

std::size_t PZProfile::hash() const {
  const auto hashOf = [](const std::optional<std::string>& text) -> std::uint64_t {
    // An absent field contributes 0, and the refresh date contributes its microseconds, so seven
    // values go into hashWithIntegerArray.
    return text ? PZMath::hashWithCString(*text) : 0;
  };
  const std::uint64_t hashes[] = {
      hashOf(userID_),
      hashOf(firstName_),
      hashOf(middleName_),
      hashOf(lastName_),
      hashOf(name_),
      hashOf(linkURL_),
      PZMath::hashWithLong(static_cast<std::uint64_t>(refreshDate_.microsecondsSince1970()))};
  return PZMath::hashWithIntegerArray(hashes, std::size(hashes));
}

platform::Data PZProfile::archive() const {
  // Absent fields are left out, and unarchive reads a missing or non-string key back as an absent
  // field.
  Dictionary fields;
  setIf(fields, "userID", userID_);
  setIf(fields, "firstName", firstName_);
  setIf(fields, "middleName", middleName_);
  setIf(fields, "lastName", lastName_);
  setIf(fields, "name", name_);
  setIf(fields, "linkURL", linkURL_);
  fields.set("refreshDate", refreshDate_);
  return PZKeyedArchive::archive("PZProfile", fields);
}

std::shared_ptr<PZProfile> PZProfile::unarchive(const Value& archive) {
  const auto fields = PZKeyedArchive::unarchive(archive, "PZProfile");
  // Data that PZKeyedArchive cannot decode as a PZProfile gives no profile.
  if (!fields) return nullptr;
  const auto* refresh = (*fields)["refreshDate"].date();
  // A missing refresh date makes create stamp the profile with the current time.
  return create(optionalString((*fields)["userID"]), optionalString((*fields)["firstName"]),
                optionalString((*fields)["middleName"]), optionalString((*fields)["lastName"]),
                optionalString((*fields)["name"]), optionalString((*fields)["linkURL"]),
                refresh ? std::optional(*refresh) : std::nullopt);
}

std::string PZProfile::didChangeNotificationName() {
  return pzKey(".sdk.PZProfile.PZProfileDidChangeNotification");
}

std::shared_ptr<PZProfile> PZProfile::currentProfile() {
  platform::MutexLock lock(state().mutex);
  return state().current;
}

void PZProfile::cacheProfile(const std::shared_ptr<PZProfile>& profile) {
  const auto defaults = platform::UserDefaults::standardUserDefaults();
  if (profile)
    defaults->setObject(defaultsKey(), profile->archive());
  else
    defaults->removeObjectForKey(defaultsKey());
  (void)defaults->synchronize();  // logged by the defaults; the profile holds for this process anyway
}

std::shared_ptr<PZProfile> PZProfile::fetchCachedProfile() {
  return unarchive(platform::UserDefaults::standardUserDefaults()->objectForKey(defaultsKey()));
}

void PZProfile::setCurrentProfile(std::shared_ptr<PZProfile> profile) {
  std::shared_ptr<PZProfile> old = currentProfile();
  // The same pointer, or two profiles that are both set and equal field by field, leads to no
  // defaults write and no notification.
  if (old == profile || (old && profile && profile->isEqualToProfile(*old))) return;
  // The defaults are written before the in-memory swap, and a null profile removes the stored
  // archive.
  cacheProfile(profile);
  Dictionary userInfo;
  // Each key is present only when its profile is non-null, so a first profile carries no
  // PZProfileOld and clearing carries no PZProfileNew.
  if (profile) userInfo.set("PZProfileNew", Value(profile));
  if (old) userInfo.set("PZProfileOld", Value(old));
  {
    platform::MutexLock lock(state().mutex);
    state().current = profile;
  }
  // Posted after the lock is released, so observers can call currentProfile.
  platform::NotificationCenter::defaultCenter().postNotificationName(didChangeNotificationName(), Value(),
                                                                     userInfo);
}

void PZProfile::enableUpdatesOnAccessTokenChange(bool enable) {
  platform::MutexLock lock(state().mutex);
  // Enabling twice keeps a single observer, and disabling when none is registered does nothing.
  if (enable && !state().observer) {
    state().observer = platform::NotificationCenter::defaultCenter().addObserverForName(
        PZAccessToken::didChangeNotificationName(),
        [](const platform::NotificationCenter::Notification& note) {
          observeChangeAccessTokenChange(note.userInfo);
        });
  } else if (!enable && state().observer) {
    platform::NotificationCenter::defaultCenter().removeObserver(state().observer);
    state().observer.reset();
  }
}

void PZProfile::observeChangeAccessTokenChange(const Dictionary& userInfo) {
  // A notification without an access token leaves the profile and any load untouched.
  const auto token = userInfo["PZAccessToken"].object<PZAccessToken>();
  if (!token) return;
  std::shared_ptr<PZProfile> remembered;
  std::shared_ptr<PZZozedRequestConnection> previous;
  {
    platform::MutexLock lock(state().mutex);
    remembered = state().current;
    if (remembered) {
      // The age is in seconds, from microsecond timestamps. A profile refreshed 90000 s ago gives
      // 90000 > 86400 and is reloaded; one refreshed 3600 s ago with a matching userID returns
      // without a request.
      const double age = static_cast<double>(PZClock::now().microsecondsSince1970() -
                                             remembered->refreshDate().microsecondsSince1970()) /
                         1e6;
      if (age <= kStaleSeconds && remembered->userID() == token->userID()) return;
    }
    // Taking the connection in flight leaves only the newest request tracked; the old one is
    // cancelled after unlocking.
    previous = std::move(state().loading);
  }
  if (previous) previous->cancel();
  auto request =
      PZZozedRequest::create("me?fields=id,first_name,middle_name,last_name,name,link", Dictionary{},
                             ZozedRequestFlagKeepTokenOnError | ZozedRequestFlagNoErrorRecovery);
  // remembered is the profile seen at the start; the completion drops its result if the current
  // profile has changed in the meantime.
  auto connection = request->startWithCompletionHandler(
      [remembered](std::shared_ptr<PZZozedRequestConnection> from, const Value& result,
                   std::shared_ptr<platform::Error> error) {
        {
          platform::MutexLock lock(state().mutex);
          // Only the connection still recorded is cleared, so the completion of a replaced request
          // does not forget the newer one.
          if (state().loading == from) state().loading.reset();
          if (state().current != remembered) return;
        }
        if (error) {
          // A failed request clears the current profile and its stored archive.
          setCurrentProfile(nullptr);
          return;
        }
        const Dictionary empty;
        const auto* found = PZTypeUtility::dictionaryValue(result);
        // A result that is not a dictionary gives a profile whose fields are all absent, stamped
        // with the current time.
        const Dictionary& d = found ? *found : empty;
        setCurrentProfile(create(
            PZTypeUtility::stringValue(d["id"]), PZTypeUtility::stringValue(d["first_name"]),
            PZTypeUtility::stringValue(d["middle_name"]), PZTypeUtility::stringValue(d["last_name"]),
            PZTypeUtility::stringValue(d["name"]), PZTypeUtility::URLValue(d["link"]), PZClock::now()));
      });
  platform::MutexLock lock(state().mutex);
  // Stored after the start so that a later token change or reset can cancel this request.
  state().loading = std::move(connection);
}

void PZProfile::reset() {
  std::shared_ptr<PZZozedRequestConnection> loading;
  {
    platform::MutexLock lock(state().mutex);
    state().current = nullptr;
    loading = std::move(state().loading);
  }
  // Cancelled outside the lock; the archive in the user defaults is kept.
  if (loading) loading->cancel();
}

}  // namespace platformkit
