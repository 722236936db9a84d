#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/runtime/KMAsyncTaskQueue.h"
#include "client/runtime/KMCurrentUserControlling.h"
#include "platform/dispatch/DispatchQueue.h"

class KMCoreManager;
class KMCoreManagerDataSource;
class KMUser;

// Where the current object lives on the device.
enum KMCurrentObjectStorageType : std::uint64_t {
  KMCurrentObjectStorageTypeFile = 1,
  KMCurrentObjectStorageTypeOfflineStore = 2,
};

using KMCurrentUserLoadingOptions = std::uint8_t;
// Asks for an automatic anonymous user when there is no current user.
inline constexpr KMCurrentUserLoadingOptions KMCurrentUserLoadingOptionCreateLazyUser = 1 << 0;

// The one keeper of the process's current user: in memory, on the device (an object file, or a pin of the
// local datastore) and, for its session token and authentication data, in the keychain. It loads the user on
// first demand, logs the previous user out when another one becomes current, and clears everything at
// log-out. Its public operations run one after another.
class KMCurrentUserController : public KMCurrentUserControlling,
                                public std::enable_shared_from_this<KMCurrentUserController> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using UserPointer = std::shared_ptr<KMUser>;

  // The common data source offers the keychain store and the offline store; the core one the object file
  // persistence controller. Both are held weakly.
  KMCurrentUserController(Passkey, KMCurrentObjectStorageType storageType,
                          std::weak_ptr<KMCoreManagerDataSource> commonDataSource,
                          std::weak_ptr<KMCoreManager> coreDataSource);
  static std::shared_ptr<KMCurrentUserController> controllerWithStorageType(
      KMCurrentObjectStorageType storageType, std::weak_ptr<KMCoreManagerDataSource> commonDataSource,
      std::weak_ptr<KMCoreManager> coreDataSource);

  KMCurrentObjectStorageType storageType() const { return storageType_; }
  bool automaticUsersEnabled() const { return automaticUsersEnabled_.load(); }
  void setAutomaticUsersEnabled(bool enabled) { automaticUsersEnabled_.store(enabled); }

  // The current user, or nil; with automatic users on, a lazy user when there is none.
  Task getCurrentObjectAsync() override;
  // Makes the user current and stores it; the result is the user.
  Task saveCurrentObjectAsync(const platform::Value& user) override;
  Task getCurrentUserAsyncWithOptions(KMCurrentUserLoadingOptions options);
  // The current user's session token (options 0), nil without a user.
  Task getCurrentUserSessionTokenAsync() override;
  // Logs the user out and clears every stored form; memory is cleared even when removing a form fails.
  Task logOutCurrentUserAsync();

 private:
  Task _getCurrentUserAsyncWithOptions(KMCurrentUserLoadingOptions options);
  Task _loadCurrentUserFromDiskAsync();
  Task _loadSensitiveUserDataAsync(const UserPointer& user, const std::string& itemName);
  Task _saveSensitiveUserDataAsync(const UserPointer& user, const std::string& itemName);
  void _deleteSensitiveUserDataFromKeychainWithItemName(const std::string& itemName);
  Task _saveCurrentUserToDiskAsync(const UserPointer& user);
  Task _saveCurrentUserAsync(const UserPointer& user);
  Task _lazyLogInUser();

  // The two fields, read together under one read block and written together under one barrier.
  struct Current {
    UserPointer user;
    bool matchesDisk = false;
  };
  Current readCurrent() const;
  void writeCurrent(UserPointer user, bool matchesDisk);

  // Constant after construction.
  const KMCurrentObjectStorageType storageType_;
  const std::weak_ptr<KMCoreManagerDataSource> commonDataSource_;
  const std::weak_ptr<KMCoreManager> coreDataSource_;
  const std::shared_ptr<platform::DispatchQueue> dataQueue_;
  const std::shared_ptr<KMAsyncTaskQueue> dataTaskQueue_;

  std::atomic<bool> automaticUsersEnabled_{false};
  // Touched only on dataQueue_.
  UserPointer currentUser_;
  bool currentUserMatchesDisk_ = false;
};
