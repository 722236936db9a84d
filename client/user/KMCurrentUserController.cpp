/*
 * Keeps the current user in memory behind a concurrent dispatch queue (reads in sync blocks,
 * writes in barrier blocks) and on the device in an object file plus a keychain item of secrets.
 * Public operations are queued one after another on an async task queue, and each queued body then
 * moves to a background executor. Getting the user returns the cached one, or else loads it from
 * disk, records whether memory matches disk, and may make a lazy anonymous user. Saving logs out a
 * different previous user, writes the keychain item and then the file, and caches the user;
 * log-out clears the file, the keychain and memory.
 */
#include "client/user/KMCurrentUserController.h"

#include "client/object/KMObjectFilePersistenceController.h"
#include "client/runtime/KMConstants.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMCoreManagerDataSource.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/KMKeychainStore.h"
#include "client/runtime/TLExecutor.h"
#include "client/user/KMAnonymousUtils.h"
#include "client/user/KMUser.h"
#include "platform/foundation/Exception.h"

using platform::Dictionary;
using platform::Exception;
using platform::Value;
using Task = KMCurrentUserController::Task;

namespace {

constexpr const char* kCurrentUserKey = "currentUser";
constexpr const char* kAnonymousAuthType = "anonymous";

// An already finished task with a nil result, used where a step has nothing to do.
Task completed() {
  return TLTask<Value>::taskWithResult({});
}

// The pin of the current user lives in the local datastore, which this client does not have yet.
Task localDatastoreOff() {
  return TLTask<Value>::taskWithError(
      KMErrorUtilities::errorWithCode(KMErrorCode::kInternalServer, "The local datastore is off."));
}

Task clientReleased() {
  return TLTask<Value>::taskWithError(KMErrorUtilities::errorWithCode(
      KMErrorCode::kInternalServer, "The client was released before the current user was stored."));
}

// Counts both failure and cancellation as giving no result; callers then treat the user as absent.
bool endedBadly(const TLTaskBase& task) {
  return task.isFaulted() || task.isCancelled();
}

// The first of the keys that holds a value of the wanted kind.
const Value* firstOf(const Dictionary& dictionary, const char* key, const char* olderKey) {
  // A key that is present but nil or null falls through to the older key: {"sessionToken": null,
  // "session_token": "abc"} yields the older entry, which may itself be missing.
  const Value* value = dictionary.find(key);
  if (value && !value->isNil() && !value->isNull()) return value;
  return dictionary.find(olderKey);
}

}  // namespace

KMCurrentUserController::KMCurrentUserController(Passkey, KMCurrentObjectStorageType storageType,
                                                 std::weak_ptr<KMCoreManagerDataSource> commonDataSource,
                                                 std::weak_ptr<KMCoreManager> coreDataSource)
    : storageType_(storageType),
      commonDataSource_(std::move(commonDataSource)),
      coreDataSource_(std::move(coreDataSource)),
      dataQueue_(
          platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) + ".currentUser.controller",
                                          platform::DispatchQueue::Kind::Concurrent)),
      dataTaskQueue_(KMAsyncTaskQueue::taskQueue()) {}

std::shared_ptr<KMCurrentUserController> KMCurrentUserController::controllerWithStorageType(
    KMCurrentObjectStorageType storageType, std::weak_ptr<KMCoreManagerDataSource> commonDataSource,
    std::weak_ptr<KMCoreManager> coreDataSource) {
  return std::make_shared<KMCurrentUserController>(Passkey{}, storageType, std::move(commonDataSource),
                                                   std::move(coreDataSource));
}

KMCurrentUserController::Current KMCurrentUserController::readCurrent() const {
  Current current;
  // Both fields are copied in one sync block, so a concurrent barrier write is never seen half
  // done.
  dataQueue_->sync([&] { current = Current{currentUser_, currentUserMatchesDisk_}; });
  return current;
}

void KMCurrentUserController::writeCurrent(UserPointer user, bool matchesDisk) {
  UserPointer replaced;
  // The barrier excludes concurrent readers; the old pointer is moved out rather than released
  // inside the block.
  dataQueue_->barrierSync([&] {
    replaced = std::move(currentUser_);
    currentUser_ = std::move(user);
    currentUserMatchesDisk_ = matchesDisk;
  });
  // The replaced user may go with its last reference here, outside the queue.
}

// Public operations, one after another on the task queue

Task KMCurrentUserController::getCurrentObjectAsync() {
  // With automatic users on, asks for a lazy user when none exists; otherwise, with option 0, the
  // result is nil when there is no user.
  return getCurrentUserAsyncWithOptions(automaticUsersEnabled() ? KMCurrentUserLoadingOptionCreateLazyUser
                                                                : 0);
}

Task KMCurrentUserController::getCurrentUserAsyncWithOptions(KMCurrentUserLoadingOptions options) {
  auto self = shared_from_this();
  // Queued so a get never overlaps a save or a log-out; the captured self keeps the controller
  // alive until the body runs.
  return dataTaskQueue_->enqueue(
      [self, options](const auto&) { return self->_getCurrentUserAsyncWithOptions(options); });
}

Task KMCurrentUserController::saveCurrentObjectAsync(const Value& object) {
  const auto user = object.object<KMUser>();
  // Checked before queueing, so a value that is not a user raises at once on the caller's thread.
  if (!user) Exception::raise(Exception::kInvalidArgument, "The current user must be a KMUser.");
  auto self = shared_from_this();
  return dataTaskQueue_->enqueue([self, user](const auto&) { return self->_saveCurrentUserAsync(user); });
}

Task KMCurrentUserController::getCurrentUserSessionTokenAsync() {
  // Options 0, so asking for the token never creates a lazy user.
  return getCurrentUserAsyncWithOptions(0)->continueWithSuccessBlock([](const Task& task) {
    const auto user = task->result().object<KMUser>();
    // A user with no token and no user at all both give nil.
    const auto token = user ? user->sessionToken() : std::nullopt;
    return token ? Value(*token) : Value();
  });
}

Task KMCurrentUserController::logOutCurrentUserAsync() {
  auto self = shared_from_this();
  return dataTaskQueue_->enqueue([self](const auto&) {
    return self->_getCurrentUserAsyncWithOptions(0)->continueWithBlock([self](const Task& got) -> Task {
      // A failed or cancelled lookup still goes on, clearing storage with no user to log out.
      const auto user = endedBadly(*got) ? nullptr : got->result().object<KMUser>();
      const Task userLoggedOut = user ? user->_logOutAsync() : completed();
      const auto core = self->coreDataSource_.lock();
      const Task fileRemoved =
          core ? core->objectFilePersistenceController()->removePersistentObjectAsyncForKey(kCurrentUserKey)
               : completed();
      const Task unpinned =
          self->storageType_ == KMCurrentObjectStorageTypeOfflineStore ? localDatastoreOff() : completed();
      // The keychain item is removed at once, before either task finishes, and the outcome of the
      // removal is ignored.
      self->_deleteSensitiveUserDataFromKeychainWithItemName(kCurrentUserKey);
      // Memory is cleared whatever removing the stored forms gave.
      const Task cleared = TLTaskBase::taskForCompletionOfAllTasks({fileRemoved, unpinned})
                               ->continueWithBlock([self](const Task&) {
                                 self->writeCurrent(nullptr, true);
                                 return Value();
                               });
      // The result waits for both the user's own log-out and the clearing of memory.
      return TLTaskBase::taskForCompletionOfAllTasks({userLoggedOut, cleared});
    });
  });
}

// Getting the current user

Task KMCurrentUserController::_getCurrentUserAsyncWithOptions(KMCurrentUserLoadingOptions options) {
  auto self = shared_from_this();
  // Only the lazy-user bit is read; any other bits in options are ignored.
  const bool createLazyUser = (options & KMCurrentUserLoadingOptionCreateLazyUser) != 0;
  return TLTask<Value>::taskFromExecutor(
      TLExecutor::defaultPriorityBackgroundExecutor(), [self, createLazyUser]() -> Task {
        const Current current = self->readCurrent();
        // A cached user wins without touching disk.
        if (current.user) return TLTask<Value>::taskWithResult(Value(current.user));
        // No user while matching disk means disk was read or cleared and held nothing, so it is
        // not read again.
        if (current.matchesDisk) return createLazyUser ? self->_lazyLogInUser() : completed();
        return self->_loadCurrentUserFromDiskAsync()->continueWithBlock(
            [self, createLazyUser](const Task& loaded) -> Task {
              const auto user = endedBadly(*loaded) ? nullptr : loaded->result().object<KMUser>();
              // An anonymous user the backend never saw stays lazy across launches.
              if (user && !user->objectId() && user->isLinkedWithAuthType(std::string(kAnonymousAuthType))) {
                user->setIsLazy(true);
                user->_setDirty(true);
              }
              // Only an error or an exception leaves matchesDisk false, so the next get reads disk
              // again; an empty file gives nil and true.
              self->writeCurrent(user, !loaded->error() && !loaded->exception());
              // Otherwise the load task itself is returned, so a load error still reaches the
              // caller after memory has been updated.
              if (!user && createLazyUser) return self->_lazyLogInUser();
              return loaded;
            });
      });
}

Task KMCurrentUserController::_loadCurrentUserFromDiskAsync() {
  if (storageType_ == KMCurrentObjectStorageTypeOfflineStore) return localDatastoreOff();
  const auto core = coreDataSource_.lock();
  // A released core manager fails the load instead of reporting that there is no user.
  if (!core) return clientReleased();
  auto self = shared_from_this();
  return core->objectFilePersistenceController()
      ->loadPersistentObjectAsyncForKey(kCurrentUserKey)
      ->continueWithSuccessBlock([self](const Task& loaded) -> Task {
        const auto user = loaded->result().object<KMUser>();
        // No stored user is a successful nil result, not an error.
        if (!user) return completed();
        // Marked current before its secrets are applied; the result becomes the user only after
        // the keychain read succeeds.
        user->setIsCurrentUser(true);
        return self->_loadSensitiveUserDataAsync(user, kCurrentUserKey)
            ->continueWithSuccessResult(Value(user));
      });
}

// The keychain item of the user's secrets

Task KMCurrentUserController::_loadSensitiveUserDataAsync(const UserPointer& user,
                                                          const std::string& itemName) {
  auto self = shared_from_this();
  return TLTask<Value>::taskFromExecutor(
      TLExecutor::defaultPriorityBackgroundExecutor(), [self, user, itemName] {
        const auto common = self->commonDataSource_.lock();
        // A released common source, or a missing or non-dictionary item, leaves the user's secrets
        // untouched and still succeeds.
        if (!common) return Value();
        const Value stored = common->keychainStore()->objectForKey(itemName);
        const Dictionary* secrets = stored.dictionary();
        if (!secrets) return Value();
        // The item prefers the newer keys, unlike the user file.
        if (const Value* token = firstOf(*secrets, "sessionToken", "session_token"); token && token->string())
          user->_setSessionToken(*token->string());
        if (const Value* authData = firstOf(*secrets, "authData", "auth_data");
            authData && authData->dictionary())
          user->_applyAuthDataEntries(*authData->dictionary(), false);
        return Value();
      });
}

Task KMCurrentUserController::_saveSensitiveUserDataAsync(const UserPointer& user,
                                                          const std::string& itemName) {
  auto self = shared_from_this();
  return TLTask<Value>::taskFromExecutor(
      TLExecutor::defaultPriorityBackgroundExecutor(), [self, user, itemName]() -> Task {
        Dictionary secrets;
        // Only present values are written: a user with a token and empty authData gives
        // {"sessionToken": token}.
        if (const auto token = user->sessionToken()) secrets.set("sessionToken", *token);
        if (const Dictionary authData = user->authData(); !authData.empty())
          secrets.set("authData", authData);
        const auto common = self->commonDataSource_.lock();
        if (!common) return clientReleased();
        // Written even when empty, so an older item never outlives the user it belonged to.
        if (!common->keychainStore()->setObject(secrets, itemName))
          return TLTask<Value>::taskWithError(KMErrorUtilities::errorWithCode(
              KMErrorCode::kInternalServer, "The current user's secrets could not be written."));
        return completed();
      });
}

void KMCurrentUserController::_deleteSensitiveUserDataFromKeychainWithItemName(const std::string& itemName) {
  // Does nothing when the common source is gone; the result of the removal is dropped.
  if (const auto common = commonDataSource_.lock())
    (void)common->keychainStore()->removeObjectForKey(itemName);
}

// Saving the current user

Task KMCurrentUserController::_saveCurrentUserToDiskAsync(const UserPointer& user) {
  if (storageType_ == KMCurrentObjectStorageTypeOfflineStore) return localDatastoreOff();
  auto self = shared_from_this();
  // A failed keychain write does not stop the file write.
  return _saveSensitiveUserDataAsync(user, kCurrentUserKey)
      ->continueWithBlock([self, user](const Task&) -> Task {
        const auto core = self->coreDataSource_.lock();
        if (!core) return clientReleased();
        return core->objectFilePersistenceController()->persistObjectAsync(user, kCurrentUserKey);
      });
}

Task KMCurrentUserController::_saveCurrentUserAsync(const UserPointer& user) {
  auto self = shared_from_this();
  return TLTask<Value>::taskFromExecutor(TLExecutor::defaultPriorityBackgroundExecutor(), [self, user] {
    const UserPointer old = self->readCurrent().user;
    Task oldLoggedOut = completed();
    // The same object becoming current again logs nothing out.
    if (old && old != user) {
      const auto oldId = old->objectId();
      const auto newId = user->objectId();
      // Differing ids, or a missing id on either side, log the old user out: two objects both with
      // id "a" keep the old session, while a new unsaved user replaces any old one.
      if (!oldId || !newId || *oldId != *newId) oldLoggedOut = old->_logOutAsync();
    }
    // The save goes on even if the old user's log-out failed.
    return oldLoggedOut->continueWithBlock([self, user](const Task&) {
      user->setIsCurrentUser(true);
      user->synchronizeAllAuthData();
      return self->_saveCurrentUserToDiskAsync(user)->continueWithBlock([self, user](const Task& saved) {
        // The user becomes current in memory even when storing failed, and the result is the user
        // either way.
        self->writeCurrent(user, !endedBadly(*saved));
        return Value(user);
      });
    });
  });
}

Task KMCurrentUserController::_lazyLogInUser() {
  auto self = shared_from_this();
  return TLTask<Value>::taskFromExecutor(TLExecutor::defaultPriorityBackgroundExecutor(), [self]() -> Task {
    const auto user = KMAnonymousUtils::_lazyLogIn();
    if (self->storageType_ == KMCurrentObjectStorageTypeOfflineStore)
      return self->_saveCurrentUserAsync(user);
    // Not written to the device until it is saved.
    self->writeCurrent(user, true);
    // Skips the executor hop of a save; the result is the new lazy user.
    return TLTask<Value>::taskWithResult(Value(user));
  });
}
