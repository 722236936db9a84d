/*
 * Implements the "_User" class. Its local state (session token, new flag, auth data, linked
 * providers, current and lazy flags) is kept under the object lock. It also supplies the hooks
 * that KMObject's save, fetch and merge flows call, plus sign-up, log-in, log-out, revocable
 * sessions and provider links. Most operations go to controllers fetched afresh from the
 * configured manager's core manager, and their results come back as TLTask chains. The user's own
 * task queue orders sign-up, linking and the revocable-session upgrade. After fetch, save
 * handling, sign-up and service log-in, a current user is stored again through the current-user
 * controller.
 */
#include "client/user/KMUser.h"

#include <typeinfo>
#include <utility>

#include "client/network/KMCommandResult.h"
#include "client/network/KMCommandRunning.h"
#include "client/network/KMObjectSaveFlow.h"
#include "client/network/KMObjectSync.h"
#include "client/network/KMRESTUserCommand.h"
#include "client/object/KMDecoder.h"
#include "client/object/KMKnownKumoObjectDecoder.h"
#include "client/object/KMObjectSubclassingController.h"
#include "client/object/KMOperationSet.h"
#include "client/object/KMPointerObjectEncoder.h"
#include "client/runtime/KMConstants.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/KMInternalUtils.h"
#include "client/runtime/Kumo.h"
#include "client/runtime/KumoManager.h"
#include "client/runtime/TLExecutor.h"
#include "client/user/KMCurrentUserController.h"
#include "client/user/KMDefaultACLController.h"
#include "client/user/KMRole.h"
#include "client/user/KMSession.h"
#include "client/user/KMSessionUtilities.h"
#include "client/user/KMUserAuthenticationController.h"
#include "client/user/KMUserController.h"
#include "client/user/KMUserFileCodingLogic.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NoDestructor.h"

using platform::Dictionary;
using platform::Exception;
using platform::Value;

namespace {

// The provider key under which an anonymous user keeps its auth data. Sign-up, linking and the
// anonymity helpers all test it.
constexpr const char* kAnonymousAuthType = "anonymous";

// Fetched from the configured manager on each call.
std::shared_ptr<KMCoreManager> coreManager() {
  return Kumo::_configuredManager()->coreManager();
}

// Anything but a string, null included, maps to an empty optional.
std::optional<std::string> stringOf(const Value& value) {
  if (const std::string* text = value.string()) return *text;
  return std::nullopt;
}

}  // namespace

// Class description and start-up

const KMObjectClassDescriptor& KMUser::descriptor() {
  // Unlike role and session, the user supplies its own object-state factory, so its state is a
  // KMUserState carrying the token and new flag. It also supplies its own file-coding logic.
  static const KMObjectClassDescriptor descriptor{
      .name = "KMUser",
      .parent = &KMObject::descriptor(),
      .ownKumoClassName = "_User",
      .make = [] { return std::make_shared<KMUser>(passkey()); },
      .assertValidInstanceClassName = &KMUser::_assertValidInstanceClassName,
      .newObjectState =
          [](const std::string& className, const std::optional<std::string>& objectId, bool complete) {
            return std::shared_ptr<KMObjectState>(
                _newObjectStateWithKumoClassName(className, objectId, complete));
          },
      .objectFileCodingLogic =
          [] { return std::shared_ptr<KMObjectFileCodingLogic>(objectFileCodingLogic()); },
      .properties = {{"username", "@\"NSString\"", false},
                     {"password", "@\"NSString\"", false},
                     {"email", "@\"NSString\"", false}},
  };
  return descriptor;
}

namespace {

std::shared_ptr<KMCurrentUserControlling> currentUserAccess(KMCoreManager& manager) {
  return manager.currentUserController();
}

// Runs as a configuration step. It registers the three built-in subclasses and points KMACL's
// default-ACL entry points at the default-ACL controller.
void registerBuiltInClasses() {
  KMObject::registerSubclass<KMUser>();
  KMObject::registerSubclass<KMSession>();
  KMObject::registerSubclass<KMRole>();
  KMDefaultACLController::_installIntoACL();
}

// Linking the users layer in is what sets it up: the layers below then reach the current user, and every
// configuration registers the built-in classes of users, sessions and roles.
[[maybe_unused]] const bool usersLayerInstalled = [] {
  // The lambda runs once, during static initialization of this translation unit.
  KMCoreManager::setCurrentUserAccessGetter(&currentUserAccess);
  Kumo::_addConfigurationStep(&registerBuiltInClasses);
  return true;
}();

}  // namespace

// An absent class name raises as well.
void KMUser::_assertValidInstanceClassName(const std::optional<std::string>& className) {
  if (className != "_User")
    Exception::raise(Exception::kInvalidArgument, "Cannot initialize a KMUser with a custom class name.");
}

KMUser::Pointer KMUser::user() {
  return KMObject::object<KMUser>();
}

std::shared_ptr<KMUserState> KMUser::_newObjectStateWithKumoClassName(
    const std::string& className, const std::optional<std::string>& objectId, bool complete) {
  return KMUserState::stateWithKumoClassName(className, objectId, complete);
}

std::shared_ptr<KMObjectFileCodingLogic> KMUser::objectFileCodingLogic() {
  return KMUserFileCodingLogic::codingLogic();
}

std::shared_ptr<KMUserAuthenticationController> KMUser::authenticationController() {
  return coreManager()->userAuthenticationController();
}

std::shared_ptr<KMUserController> KMUser::userController() {
  return coreManager()->userController();
}

std::shared_ptr<KMCurrentUserController> KMUser::currentUserController() {
  return coreManager()->currentUserController();
}

// Fields

KMUserState::Pointer KMUser::userState() const {
  // A state that is not yet a KMUserState is converted into one, so callers always get a user
  // state. The converted state is not stored back here.
  const auto state = _state();
  if (auto user = std::dynamic_pointer_cast<const KMUserState>(state)) return user;
  return KMUserState::stateWithState(*state);
}

std::optional<std::string> KMUser::sessionToken() const {
  return userState()->sessionToken();
}

bool KMUser::isNew() const {
  return userState()->isNew();
}

void KMUser::_setSessionToken(const std::optional<std::string>& sessionToken) {
  // States are replaced, not edited. The lock keeps the read of the old state and the install of
  // the new one together, so a concurrent change is not lost.
  platform::RecursiveMutexLock lock(objectLock());
  set_state(
      userState()->copyByMutatingWithBlock([&](KMUserState& state) { state.setSessionToken(sessionToken); }));
}

void KMUser::_setIsNew(bool isNew) {
  platform::RecursiveMutexLock lock(objectLock());
  set_state(userState()->copyByMutatingWithBlock([&](KMUserState& state) { state.setIsNew(isNew); }));
}

bool KMUser::isCurrentUser() const {
  platform::RecursiveMutexLock lock(objectLock());
  return isCurrentUser_;
}

void KMUser::setIsCurrentUser(bool isCurrentUser) {
  platform::RecursiveMutexLock lock(objectLock());
  isCurrentUser_ = isCurrentUser;
}

Dictionary KMUser::authData() const {
  platform::RecursiveMutexLock lock(objectLock());
  return authData_;
}

void KMUser::_setAuthDataForType(const std::string& authType, const Value& authData) {
  platform::RecursiveMutexLock lock(objectLock());
  authData_.set(authType, authData);
}

void KMUser::_removeAuthDataForType(const std::string& authType) {
  platform::RecursiveMutexLock lock(objectLock());
  authData_.remove(authType);
}

std::set<std::string> KMUser::linkedServiceNames() const {
  platform::RecursiveMutexLock lock(objectLock());
  return linkedServiceNames_;
}

void KMUser::_addLinkedServiceName(const std::string& authType) {
  platform::RecursiveMutexLock lock(objectLock());
  linkedServiceNames_.insert(authType);
}

void KMUser::_removeLinkedServiceName(const std::string& authType) {
  platform::RecursiveMutexLock lock(objectLock());
  linkedServiceNames_.erase(authType);
}

bool KMUser::isLazy() const {
  platform::RecursiveMutexLock lock(objectLock());
  return isLazy_;
}

void KMUser::setIsLazy(bool isLazy) {
  platform::RecursiveMutexLock lock(objectLock());
  isLazy_ = isLazy;
}

// currentUser() waits for the current-user controller, so this call can block while the current
// user loads.
bool KMUser::isAuthenticated() const {
  return _isAuthenticatedWithCurrentUser(currentUser());
}

bool KMUser::_isAuthenticatedWithCurrentUser(const Pointer& currentUser) const {
  // Read before this user's lock is taken: the current user may be another object with a lock of its own.
  const auto currentId = currentUser ? currentUser->objectId() : std::nullopt;
  platform::RecursiveMutexLock lock(objectLock());
  // A user that is not lazy, holds no token of its own, and has a current user is authenticated
  // only when its object id matches the current user's. For example, "a1" matches "a1", but two
  // unsaved users never match. Every other case is decided by the current-user flag.
  if (!isLazy_ && !userState()->sessionToken() && currentUser) {
    const auto ownId = objectId();
    return ownId && currentId && *ownId == *currentId;
  }
  return isCurrentUser_;
}

// Hooks of the object: key guards, validations and the save

std::string KMUser::displayClassName() const {
  // Exactly KMUser shows as "KMUser"; a subclass shows its descriptor's name.
  if (typeid(*this) == typeid(KMUser)) return "KMUser";
  return classDescriptor().name;
}

void KMUser::setObject(const Value& object, const std::string& key) {
  // Writing the token as an ordinary field raises. The token changes only through _setSessionToken
  // and the merges.
  if (key == "sessionToken")
    Exception::raise(Exception::kInvalidArgument,
                     platform::format("Can't remove the '%@' field of a KMUser.", key));
  platform::RecursiveMutexLock lock(objectLock());
  // Setting a name ends anonymity. When the user was anonymous, stripAnonymity also marks it
  // dirty, so the next save drops the anonymous link.
  if (key == "username") stripAnonymity();
  KMObject::setObject(object, key);
}

void KMUser::removeObjectForKey(const std::string& key) {
  // Unlike in setObject, "username" cannot be removed at all.
  if (key == "sessionToken" || key == "username")
    Exception::raise(Exception::kInvalidArgument,
                     platform::format("Can't remove the '%@' field of a KMUser.", key));
  KMObject::removeObjectForKey(key);
}

std::shared_ptr<TLTask<Value>> KMUser::_validateDeleteAsync() {
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  // This runs only after the base checks pass. The authentication test happens when the task
  // continues, not when it is created.
  return KMObject::_validateDeleteAsync()->continueWithSuccessBlock([self](const Task&) -> Task {
    if (!self->isAuthenticated())
      return TLTask<Value>::taskWithError(
          KMErrorUtilities::errorWithCode(KMErrorCode::kUserCannotBeAlteredWithoutSession,
                                          "User cannot be deleted unless they have been authenticated."));
    return TLTask<Value>::taskWithResult({});
  });
}

std::shared_ptr<TLTask<Value>> KMUser::_validateSaveEventuallyAsync() {
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  return KMObject::_validateSaveEventuallyAsync()->continueWithSuccessBlock([self](const Task&) -> Task {
    // Any pending change to "password" makes the whole saveEventually fail with
    // kOperationForbidden.
    if (self->isDirtyForKey("password"))
      return TLTask<Value>::taskWithError(KMErrorUtilities::errorWithCode(
          KMErrorCode::kOperationForbidden, "Unable to saveEventually a KMUser with dirty password."));
    return TLTask<Value>::taskWithResult({});
  });
}

void KMUser::_checkSaveParametersWithCurrentUser(const KMObject::Pointer& currentUser) {
  // Each user's fields are read under its own lock, one lock at a time, so two users never wait on each
  // other.
  const auto current = std::dynamic_pointer_cast<KMUser>(currentUser);
  const auto currentId = current ? current->objectId() : std::nullopt;
  const bool authenticated = _isAuthenticatedWithCurrentUser(current);
  const auto ownId = objectId();
  // A new user may be saved this way only while lazy. Any other new user has to go through
  // sign-up.
  if (!ownId && !isLazy())
    Exception::raise(Exception::kInternalInconsistency,
                     "User cannot be saved unless they are already signed up. Call signUp first.");
  // A user that is not authenticated still passes when its id equals the current user's. Two empty
  // ids also compare equal, as for a lazy new user with no current user.
  if (!authenticated && ownId != currentId)
    Exception::raise(Exception::kInternalInconsistency,
                     "User cannot be saved unless they have been authenticated via logIn or signUp");
}

Value KMUser::_convertToDictionaryForSaving(const KMOperationSet& operationSet,
                                            const KMEncoder& encoder) const {
  Value body = KMObject::_convertToDictionaryForSaving(operationSet, encoder);
  const Dictionary authData = this->authData();
  // With no auth data, the base body goes out unchanged. Otherwise the whole auth data, not just
  // the changed entries, is added under "authData".
  if (authData.empty()) return body;
  // A body that is not a dictionary is replaced by one holding only authData.
  Dictionary dictionary = body.dictionary() ? *body.dictionary() : Dictionary{};
  dictionary.set("authData", authData);
  return dictionary;
}

std::optional<std::string> KMUser::_sessionTokenForSaveCommand(
    const std::optional<std::string>& sessionToken) const {
  platform::RecursiveMutexLock lock(objectLock());
  // The current user always sends its own token, whatever token the caller offered. Any other user
  // sends the caller's token.
  return isCurrentUser_ ? userState()->sessionToken() : sessionToken;
}

KMUser::Task KMUser::saveAsync(const Task& toAwait, const Flow& baseSave) {
  // With no task to wait on, the save starts at once.
  const Task awaited = toAwait ? toAwait : TLTask<Value>::taskWithResult({});
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  return awaited->continueAsyncWithBlock([self, baseSave, awaited](const Task&) -> Task {
    // A lazy user skips the base save, because resolving its laziness is its save. The outcome
    // becomes true when a user comes back and false when the result is nil.
    if (!self->isLazy()) return baseSave(awaited);
    return self->resolveLazinessAsync(awaited)->continueWithSuccessBlock(
        [](const Task& resolved) { return Value(!resolved->result().isNil()); });
  });
}

KMUser::Task KMUser::fetchAsync(const Task& toAwait, const Flow& baseFetch) {
  // A lazy user has nothing on the backend yet, so the fetch reports success without sending any
  // request.
  if (isLazy()) return TLTask<Value>::taskWithResult(true);
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  return baseFetch(toAwait)->continueWithSuccessBlock([self](const Task& fetched) -> Task {
    // For any other user the fetch result is returned as it is. The current user first drops its
    // unlinked providers and is stored again, and the fetch's task is returned whatever that store
    // did.
    if (!self->isCurrentUser()) return fetched;
    self->cleanUpAuthData();
    return currentUserController()
        ->saveCurrentObjectAsync(Value(self))
        ->continueWithBlock([fetched](const Task&) { return fetched; });
  });
}

KMUser::Task KMUser::handleSaveResultAsync(const std::optional<Dictionary>& result,
                                           const SaveResultFlow& baseHandling) {
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  // As in fetchAsync, a failed store of the current user does not change the outcome.
  return baseHandling(result)->continueWithSuccessBlock([self](const Task& handled) -> Task {
    if (!self->isCurrentUser()) return handled;
    self->cleanUpAuthData();
    return currentUserController()
        ->saveCurrentObjectAsync(Value(self))
        ->continueWithBlock([handled](const Task&) { return handled; });
  });
}

// Merges

void KMUser::_applyAuthDataEntries(const Dictionary& entries, bool replace) {
  // Types are collected under the lock, and providers are synced only after the lock is released,
  // because syncing waits on another thread.
  std::vector<std::string> types;
  {
    platform::RecursiveMutexLock lock(objectLock());
    if (replace) {
      // With replace, every link is cleared first, so the entries become the complete set.
      authData_ = Dictionary{};
      linkedServiceNames_.clear();
    }
    for (const auto& [type, data] : entries) {
      // A null entry means the provider was unlinked: its data and its link both go. For example,
      // {"x": null, "y": {...}} removes x, links y, and then syncs both.
      if (data.isNull()) {
        authData_.remove(type);
        linkedServiceNames_.erase(type);
      } else {
        authData_.set(type, data);
        linkedServiceNames_.insert(type);
      }
      types.push_back(type);
    }
  }
  for (const auto& type : types) synchronizeAuthDataWithAuthType(type);
}

KMObject::Pointer KMUser::mergeFromObject(const KMObject::Pointer& other) {
  // The base merge always runs first. Only a different KMUser contributes its user-specific
  // fields.
  KMObject::mergeFromObject(other);
  const auto user = std::dynamic_pointer_cast<KMUser>(other);
  if (!user || user.get() == this) return shared_from_this();
  // The other's fields are read before this user's lock is taken, so two users never wait on each other.
  const auto theirs = user->userState();
  const Dictionary authData = user->authData();
  const auto linked = user->linkedServiceNames();
  platform::RecursiveMutexLock lock(objectLock());
  // The token and the new flag come from the other user. Auth data and links are replaced
  // wholesale, not merged.
  set_state(userState()->copyByMutatingWithBlock([&](KMUserState& state) {
    state.setSessionToken(theirs->sessionToken());
    state.setIsNew(theirs->isNew());
  }));
  authData_ = authData;
  linkedServiceNames_ = linked;
  return shared_from_this();
}

void KMUser::_mergeFromServerWithResult(const Dictionary& result, const KMDecoder& decoder,
                                        bool completeData) {
  platform::RecursiveMutexLock lock(objectLock());
  // A token that is not a string clears the stored one.
  if (const Value* token = result.find("sessionToken")) _setSessionToken(stringOf(*token));
  if (const Value* authData = result.find("authData")) {
    const Value decoded = decoder.decodeObject(*authData);
    // Decoded auth data replaces all links. A value that does not decode to a dictionary is
    // ignored, and the links stay as they were.
    if (const Dictionary* entries = decoded.dictionary()) _applyAuthDataEntries(*entries, true);
  }
  // Both keys are removed so the base merge does not store them as ordinary fields.
  Dictionary serverData = result;
  serverData.remove("sessionToken");
  serverData.remove("authData");
  KMObject::_mergeFromServerWithResult(serverData, decoder, completeData);
}

void KMUser::mergeFromRESTDictionary(const Dictionary& dictionary, const KMDecoder& decoder) {
  platform::RecursiveMutexLock lock(objectLock());
  Dictionary rest = dictionary;
  if (const Value* token = rest.find("sessionToken")) {
    _setSessionToken(stringOf(*token));
    rest.remove("sessionToken");
  }
  if (const Value* authData = rest.find("authData")) {
    // Unlike the server merge, entries are added to the existing links and none are removed. A
    // null entry is stored and counted as linked.
    if (const Dictionary* entries = authData->dictionary()) {
      const Dictionary copy = *entries;
      std::vector<std::string> types;
      for (const auto& [type, data] : copy) {
        authData_.set(type, data);
        linkedServiceNames_.insert(type);
        types.push_back(type);
      }
      for (const auto& type : types) synchronizeAuthDataWithAuthType(type);
    }
    rest.remove("authData");
  }
  KMObject::mergeFromRESTDictionary(rest, decoder);
}

Dictionary KMUser::RESTDictionaryWithObjectEncoder(
    const KMEncoder& encoder, std::vector<std::string>* operationSetUUIDs,
    const KMObjectState::Pointer& state, const std::vector<KMOperationSet::Pointer>& operationSetQueue,
    std::uint64_t deletingEventuallyCount) const {
  // Every queued set holding a password is replaced by a copy without it, so the REST dictionary
  // never carries a password. Sets without one pass through unchanged, and the order is kept.
  std::vector<KMOperationSet::Pointer> withoutPasswords;
  withoutPasswords.reserve(operationSetQueue.size());
  for (const auto& set : operationSetQueue) {
    if (!set->objectForKey("password")) {
      withoutPasswords.push_back(set);
      continue;
    }
    auto copy = set->copy();
    copy->removeObjectForKey("password");
    withoutPasswords.push_back(std::move(copy));
  }
  return KMObject::RESTDictionaryWithObjectEncoder(encoder, operationSetUUIDs, state, withoutPasswords,
                                                   deletingEventuallyCount);
}

// The current user

KMUser::Pointer KMUser::currentUser() {
  try {
    platform::Error error;
    // Blocks until the current-user controller has the user. A raised exception gives null instead
    // of propagating.
    const Value user = currentUserController()->getCurrentObjectAsync()->waitForResult(&error, false);
    return user.object<KMUser>();
  } catch (const Exception&) {
    return nullptr;
  }
}

std::optional<std::string> KMUser::currentSessionToken() {
  try {
    platform::Error error;
    // Like currentUser, but for the token only. An exception or a result that is not a string
    // gives none.
    return stringOf(_getCurrentUserSessionTokenAsync()->waitForResult(&error, false));
  } catch (const Exception&) {
    return std::nullopt;
  }
}

KMUser::Task KMUser::_getCurrentUserSessionTokenAsync() {
  return currentUserController()->getCurrentUserSessionTokenAsync();
}

void KMUser::enableAutomaticUser() {
  currentUserController()->setAutomaticUsersEnabled(true);
}

// Sign-up, log-in, become, password reset and log-out

namespace {

std::shared_ptr<KMCommandRunning> commandRunner() {
  return Kumo::_configuredManager()->commandRunner();
}

// Everywhere below, cancellation counts as failure.
bool failed(const TLTaskBase& task) {
  return task.isFaulted() || task.isCancelled();
}

KMUser::Task failure(long long code, const std::string& message) {
  return TLTask<Value>::taskWithError(KMErrorUtilities::errorWithCode(code, message));
}

bool isBlank(const std::optional<std::string>& text) {
  return !text || text->empty();
}

// A null error becomes nil, so the target receives nil rather than an empty error object.
Value errorValue(const KMUser::ErrorPtr& error) {
  return error ? Value(error) : Value();
}

void callBackWithUser(const KMUser::Task& task, KMUser::UserResultBlock block) {
  (void)task->thenCallBackOnMainThreadAsync(
      [block = std::move(block)](const Value& result, const KMUser::ErrorPtr& error) {
        if (block) block(result.object<KMUser>(), error);
      });
}

KMUser::UserResultBlock userBlockFor(KMUser::TargetAction action) {
  return [action = std::move(action)](const KMUser::Pointer& user, const KMUser::ErrorPtr& error) {
    // The selector gets two arguments, user then error, and a null user is passed as nil.
    KMInternalUtils::safePerformSelector(action.perform, user ? Value(user) : Value(), errorValue(error));
  };
}

KMUser::BooleanResultBlock booleanBlockFor(KMUser::TargetAction action) {
  return [action = std::move(action)](bool succeeded, const KMUser::ErrorPtr& error) {
    KMInternalUtils::safePerformSelector(action.perform, Value(succeeded), errorValue(error));
  };
}

std::shared_ptr<KMDecoder> decoderFor(const KMObject& object) {
  // Builds a decoder that resolves pointers to the objects this user has already fetched. The
  // after-save merges of the anonymous upgrade use it.
  return KMKnownKumoObjectDecoder::decoderWithFetchedObjects(object._collectFetchedObjects());
}

}  // namespace

KMUser::Task KMUser::signUpInBackground() {
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  // Enqueued on this user's task queue, so the sign-up waits for earlier queued work on the same
  // user.
  return taskQueue().enqueue([self](const Task& toAwait) { return self->signUpAsync(toAwait); });
}

void KMUser::signUpInBackgroundWithBlock(BooleanResultBlock block) {
  // A saved anonymous user whose anonymity was stripped signs up through a plain save, which
  // reports to the same boolean block.
  if (_isSavedAnonymousUpgrade()) {
    KMObjectSync::saveInBackgroundWithBlock(shared_from_this(), std::move(block));
    return;
  }
  (void)signUpInBackground()->thenCallBackOnMainThreadWithBoolValueAsync(std::move(block));
}

void KMUser::signUpInBackgroundWithTarget(TargetAction action) {
  signUpInBackgroundWithBlock(booleanBlockFor(std::move(action)));
}

bool KMUser::signUp(platform::Error* error) {
  // Blocks the calling thread until the queued sign-up ends.
  return signUpInBackground()->waitForResult(error).boolValue();
}

bool KMUser::_isSavedAnonymousUpgrade() const {
  platform::RecursiveMutexLock lock(objectLock());
  // Only a null "anonymous" entry counts, which is what stripAnonymity leaves on a saved user. A
  // missing entry or live anonymous data does not count.
  const Value* anonymous = authData_.find(kAnonymousAuthType);
  return objectId() && anonymous && anonymous->isNull();
}

KMUser::Task KMUser::signUpAsync(const Task& toAwait) {
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  // Read before this user's lock is taken, since it waits for the current user.
  const Pointer current = currentUser();
  const std::optional<std::string> token = current ? current->sessionToken() : std::nullopt;
  {
    platform::RecursiveMutexLock lock(objectLock());
    // The checks run in order (saved user, pending save, then field validation), and each returns
    // at once with its own error.
    if (objectId()) {
      // A saved anonymous user that was given a name is signed up by saving it.
      if (_isSavedAnonymousUpgrade()) return KMObjectSaveFlow::saveAsync(self, toAwait);
      return failure(KMErrorCode::kUsernameTaken, "Cannot sign up a user that has already signed up.");
    }
    // Outstanding operation sets mean an earlier save or sign-up has already closed changes. Like
    // an already saved user, this reports kUsernameTaken.
    if (_hasOutstandingOperations())
      return failure(KMErrorCode::kUsernameTaken, "Cannot sign up a user that is already signing up.");
    const Task validation = _validateSignUpAsync();
    // The validation task is already complete when it returns, so its failure can be tested at
    // once.
    if (failed(*validation)) return validation;
  }
  // An anonymous current user absorbs this sign-up, and this user is never sent as a new one.
  if (current && current->isLinkedWithAuthType(kAnonymousAuthType))
    return _upgradeAnonymousCurrentUser(current);

  Task children;
  try {
    // Children are saved first, with the current user's token. An exception raised while starting
    // them ends the sign-up as a failed task.
    children = KMObjectSaveFlow::_deepSaveAsyncChildrenOfObject(Value(self), current, token);
  } catch (const Exception& exception) {
    return TLTask<Value>::taskWithException(exception);
  }
  // startSave closes the pending changes into the set the command sends. handleSignUpResultAsync
  // later applies them or hands them back to pending.
  const KMOperationSet::Pointer changes = startSave();
  const Task awaited = toAwait ? toAwait : TLTask<Value>::taskWithResult({});
  // The first step waits for earlier queued work and then yields the children's task, so the
  // executor block sees the children's outcome.
  return awaited->continueWithBlock([children](const Task&) { return children; })
      ->continueWithExecutor(
          TLExecutor::defaultPriorityBackgroundExecutor(),
          [self, changes](const Task& childrenSaved) -> Task {
            // A failed child save still goes through handleSignUpResultAsync, so the closed
            // changes return to pending.
            if (failed(*childrenSaved)) return self->handleSignUpResultAsync(childrenSaved);
            const auto command = self->_currentSignUpCommandForChanges(*changes);
            return commandRunner()
                ->runCommandAsync(command, KMCommandRunningOptionRetryIfFailed)
                ->continueWithBlock([self](const Task& sent) { return self->handleSignUpResultAsync(sent); });
          });
}

// The sign-up of a new user object while an anonymous user is current turns into a save of that anonymous
// user with this user's changes, so that the anonymous user's data stays with the account.
KMUser::Task KMUser::_upgradeAnonymousCurrentUser(const Pointer& current) {
  // Raised synchronously rather than returned as a failed task.
  if (current.get() == this)
    Exception::raise(Exception::kInternalInconsistency, "Attempt to merge currentUser with itself.");
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  std::optional<std::string> oldUsername;
  std::optional<std::string> oldPassword;
  Value oldAnonymous;
  {
    // The anonymous user's name, password and anonymous data are kept so they can be restored if
    // the save fails.
    platform::RecursiveMutexLock lock(current->objectLock());
    oldUsername = current->username();
    oldPassword = current->password();
    const Dictionary authData = current->authData();
    if (const Value* anonymous = authData.find(kAnonymousAuthType)) oldAnonymous = *anonymous;
  }
  // The closed set stays first in this user's queue until the outcome is known: a failure puts its changes
  // back into the pending ones, and a sign-up meanwhile is refused as one already under way.
  const KMOperationSet::Pointer changes = startSave();
  // Read before the current user's lock is taken, so that the two users' locks are never held together.
  const auto newPassword = password();
  const auto newUsername = username();
  {
    platform::RecursiveMutexLock lock(current->objectLock());
    // Each of this user's closed changes is replayed onto the current user, which is marked dirty,
    // and then the new name and password overwrite its own.
    for (const auto& [key, operation] : changes->entries()) current->performOperation(operation, key);
    current->_setDirty(true);
    current->setPassword(newPassword);
    current->setUsername(newUsername);
    current->rebuildEstimatedData();
  }
  rebuildEstimatedData();
  return KMObjectSync::saveInBackground(current)->continueWithBlock([self, current, changes, oldUsername,
                                                                     oldPassword, oldAnonymous](
                                                                        const Task& saved) -> Task {
    // On failure, the touched keys are reverted on the current user, its old name and password are
    // put back where it had them, and its anonymous data is restored. This user's closed changes
    // return to pending through the merge with no result.
    if (failed(*saved)) {
      {
        platform::RecursiveMutexLock lock(current->objectLock());
        for (const auto& [key, operation] : changes->entries()) current->revertObjectForKey(key);
        current->revertObjectForKey("username");
        current->revertObjectForKey("password");
        if (oldUsername) current->setUsername(oldUsername);
        if (oldPassword) current->setPassword(oldPassword);
        current->restoreAnonymity(oldAnonymous);
        current->rebuildEstimatedData();
      }
      self->_mergeAfterSaveWithResult(std::nullopt, *decoderFor(*self));
      self->rebuildEstimatedData();
      return saved;
    }
    // On success, an empty result completes this user's save. It then takes the current user's
    // token, new flag, auth data and links, and replaces it as the stored current user. The task
    // ends with true whatever that store did.
    self->_mergeAfterSaveWithResult(Dictionary{}, *decoderFor(*self));
    self->mergeFromObject(current);
    return currentUserController()->saveCurrentObjectAsync(Value(self))->continueWithBlock([](const Task&) {
      return Value(true);
    });
  });
}

KMUser::Task KMUser::_validateSignUpAsync() {
  platform::RecursiveMutexLock lock(objectLock());
  // Blank means absent or empty. Because the checks run in this order, a user with neither a name
  // nor a password reports kUsernameMissing.
  if (isBlank(username()))
    return failure(KMErrorCode::kUsernameMissing, "Cannot sign up without a username.");
  if (isBlank(password()))
    return failure(KMErrorCode::kUserPasswordMissing, "Cannot sign up without a password.");
  // A user with no changes, or one that is already saved, is treated as existing.
  if (!isDirty(false) || objectId())
    return failure(KMErrorCode::kUsernameTaken, "Cannot sign up an existing user.");
  return TLTask<Value>::taskWithResult({});
}

std::shared_ptr<KMRESTCommand> KMUser::_currentSignUpCommandForChanges(const KMOperationSet& changes) {
  platform::RecursiveMutexLock lock(objectLock());
  // The body is built from the closed changes with pointer encoding, and it carries authData when
  // the user has any. The token sent is this user's own.
  const Value body = _convertToDictionaryForSaving(changes, *KMPointerObjectEncoder::objectEncoder());
  return KMRESTUserCommand::signUpUserCommandWithParameters(
      body.dictionary() ? *body.dictionary() : Dictionary{}, _isRevocableSessionEnabled(), sessionToken());
}

KMUser::Task KMUser::handleSignUpResultAsync(const Task& commandTask) {
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  // On failure the closed changes return to pending, and the caller sees the command's own
  // failure.
  if (failed(*commandTask)) {
    return KMObjectSaveFlow::_baseHandleSaveResultAsync(self, std::nullopt)
        ->continueWithBlock([commandTask](const Task&) { return commandTask; });
  }
  const auto result = commandTask->result().object<KMCommandResult>();
  const Dictionary* reply = result ? result->result().dictionary() : nullptr;
  if (!reply) {
    // Without a reply to read the backend's answer is unknown: the changes go back to pending and the
    // sign-up fails rather than reporting a user that may not exist.
    return KMObjectSaveFlow::_baseHandleSaveResultAsync(self, std::nullopt)
        ->continueWithBlock([](const Task&) {
          return failure(KMErrorCode::kInvalidJSON, "Malformed reply to a sign-up request.");
        });
  }
  // The token is read before the merge. A reply without one leaves the state's token untouched.
  const std::optional<std::string> token = stringOf((*reply)["sessionToken"]);
  return KMObjectSaveFlow::_baseHandleSaveResultAsync(self, *reply)
      ->continueWithBlock([self, token](const Task& handled) -> Task {
        if (failed(*handled)) return handled;
        {
          platform::RecursiveMutexLock lock(self->objectLock());
          self->set_state(self->userState()->copyByMutatingWithBlock([&](KMUserState& state) {
            if (token) state.setSessionToken(token);
            // Every successful sign-up marks the user new and not lazy, then stores it as the
            // current user. The task ends with true even if that store fails.
            state.setIsNew(true);
          }));
          self->setIsLazy(false);
        }
        return currentUserController()
            ->saveCurrentObjectAsync(Value(self))
            ->continueWithBlock([](const Task&) { return Value(true); });
      });
}

KMUser::Task KMUser::logInWithUsernameInBackground(const std::string& username, const std::string& password) {
  // The revocable-session switch is read at call time and passed along.
  return userController()->logInCurrentUserAsyncWithUsername(username, password,
                                                             _isRevocableSessionEnabled());
}

void KMUser::logInWithUsernameInBackground(const std::string& username, const std::string& password,
                                           UserResultBlock block) {
  callBackWithUser(logInWithUsernameInBackground(username, password), std::move(block));
}

void KMUser::logInWithUsernameInBackground(const std::string& username, const std::string& password,
                                           TargetAction action) {
  logInWithUsernameInBackground(username, password, userBlockFor(std::move(action)));
}

KMUser::Pointer KMUser::logInWithUsername(const std::string& username, const std::string& password,
                                          platform::Error* error) {
  return logInWithUsernameInBackground(username, password)->waitForResult(error).object<KMUser>();
}

KMUser::Task KMUser::becomeInBackground(const std::optional<std::string>& sessionToken) {
  // A missing token raises synchronously rather than failing the task.
  if (!sessionToken)
    Exception::raise(Exception::kInvalidArgument, "Session Token must be provided for login.");
  return userController()->logInCurrentUserAsyncWithSessionToken(*sessionToken);
}

void KMUser::becomeInBackground(const std::optional<std::string>& sessionToken, UserResultBlock block) {
  callBackWithUser(becomeInBackground(sessionToken), std::move(block));
}

void KMUser::becomeInBackground(const std::optional<std::string>& sessionToken, TargetAction action) {
  becomeInBackground(sessionToken, userBlockFor(std::move(action)));
}

KMUser::Pointer KMUser::become(const std::optional<std::string>& sessionToken, platform::Error* error) {
  return becomeInBackground(sessionToken)->waitForResult(error).object<KMUser>();
}

KMUser::Task KMUser::requestPasswordResetForEmailInBackground(const std::optional<std::string>& email) {
  if (!email)
    Exception::raise(Exception::kInvalidArgument, "Email should be provided to request password reset.");
  // On success the controller's result is replaced by true; a failure passes through unchanged.
  return userController()->requestPasswordResetAsyncForEmail(*email)->continueWithSuccessResult(Value(true));
}

void KMUser::requestPasswordResetForEmailInBackground(const std::optional<std::string>& email,
                                                      BooleanResultBlock block) {
  (void)requestPasswordResetForEmailInBackground(email)->thenCallBackOnMainThreadWithBoolValueAsync(
      std::move(block));
}

void KMUser::requestPasswordResetForEmailInBackground(const std::optional<std::string>& email,
                                                      TargetAction action) {
  requestPasswordResetForEmailInBackground(email, booleanBlockFor(std::move(action)));
}

bool KMUser::requestPasswordResetForEmail(const std::optional<std::string>& email, platform::Error* error) {
  return requestPasswordResetForEmailInBackground(email)->waitForResult(error).boolValue();
}

KMUser::Task KMUser::logOutInBackground() {
  return currentUserController()->logOutCurrentUserAsync();
}

void KMUser::logOutInBackgroundWithBlock(ErrorBlock block) {
  (void)logOutInBackground()->continueWithExecutor(TLExecutor::mainThreadExecutor(),
                                                   [block = std::move(block)](const Task& task) {
                                                     // Runs on the main thread and hands the block only
                                                     // the error, which is null on success.
                                                     if (block) block(task->error());
                                                   });
}

// Blocks until log-out ends; the outcome is not reported.
void KMUser::logOut() {
  (void)logOutInBackground()->waitForResult(nullptr, false);
}

KMUser::Task KMUser::_logOutAsync() {
  std::vector<std::string> types;
  std::optional<std::string> token;
  {
    // Under the lock the user stops being current and its token is cleared. The token and the
    // provider types are captured for the steps that follow.
    platform::RecursiveMutexLock lock(objectLock());
    for (const auto& [type, data] : authData_) types.push_back(type);
    isCurrentUser_ = false;
    token = userState()->sessionToken();
    _setSessionToken(std::nullopt);
  }
  TLTaskBase::TaskList deauthentications;
  // Every provider with stored data is deauthenticated, null entries included, and all of them are
  // awaited together.
  for (const auto& type : types) deauthentications.push_back(_logOutAsyncWithAuthType(type));
  const auto all = TLTaskBase::taskForCompletionOfAllTasks(deauthentications);
  // Only a revocable token is ended on the backend: "r:x" is, "x" is not.
  if (!KMSessionUtilities::isSessionTokenRevocable(token)) return all;
  // The local log-out has happened whatever the providers said; the backend's session ends too.
  return all->continueWithBlock(
      [token](const Task&) { return userController()->logOutUserAsyncWithSessionToken(token); });
}

// Revocable sessions

std::shared_ptr<platform::DispatchQueue> KMUser::_revocableSessionSynchronizationQueue() {
  // Never destroyed: pool threads may read the switch while the process exits.
  static const platform::NoDestructor<std::shared_ptr<platform::DispatchQueue>> queue(
      platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) + ".user.revocableSession",
                                      platform::DispatchQueue::Kind::Concurrent));
  // A concurrent queue: reads use sync and may run together, while writes use barrierSync and run
  // alone.
  return *queue;
}

namespace {
// Read and written only on the revocable-session queue.
bool revocableSessionEnabled = false;
}  // namespace

bool KMUser::_isRevocableSessionEnabled() {
  bool enabled = false;
  _revocableSessionSynchronizationQueue()->sync([&] { enabled = revocableSessionEnabled; });
  return enabled;
}

void KMUser::_setRevocableSessionEnabled(bool enabled) {
  _revocableSessionSynchronizationQueue()->barrierSync([&] { revocableSessionEnabled = enabled; });
}

KMUser::Task KMUser::enableRevocableSessionInBackground() {
  // Tested and set in one barrier: of two calls at once only one goes on to upgrade.
  bool wasEnabled = false;
  // std::exchange stores true and returns the old value, so a second caller sees true and does not
  // upgrade.
  _revocableSessionSynchronizationQueue()->barrierSync(
      [&] { wasEnabled = std::exchange(revocableSessionEnabled, true); });
  // If the switch was already on, the task ends at once with nil and no upgrade.
  if (wasEnabled) return TLTask<platform::Value>::taskWithResult({});
  return _upgradeCurrentUserToRevocableSessionInBackground();
}

void KMUser::enableRevocableSessionInBackgroundWithBlock(ErrorBlock block) {
  (void)enableRevocableSessionInBackground()->continueWithBlock([block = std::move(block)](const Task& task) {
    // As with the other callback forms, a raised exception is logged and stays in the task.
    if (const auto exception = task->exception()) {
      // A raised exception is logged and thrown again, and the block is not called.
      tl_detail::logCaughtException(*exception);
      throw *exception;
    }
    if (block) block(task->error());
    return platform::Value();
  });
}

KMUser::Task KMUser::_upgradeCurrentUserToRevocableSessionInBackground() {
  // With no current user the task ends with nil. A user that already holds a revocable token ends
  // the task with that user, and no request is sent.
  return currentUserController()->getCurrentUserAsyncWithOptions(0)->continueWithSuccessBlock(
      [](const Task& task) -> Task {
        const auto user = task->result().object<KMUser>();
        if (!user) return TLTask<platform::Value>::taskWithResult({});
        if (KMSessionUtilities::isSessionTokenRevocable(user->sessionToken()))
          return TLTask<platform::Value>::taskWithResult(platform::Value(user));
        return user->_upgradeToRevocableSessionInBackground();
      });
}

KMUser::Task KMUser::_upgradeToRevocableSessionInBackground() {
  // Held weakly, so a queued upgrade does not keep the user alive. A user released before its turn
  // ends the task with nil.
  const std::weak_ptr<KMUser> weakSelf = std::static_pointer_cast<KMUser>(shared_from_this());
  return taskQueue().enqueue([weakSelf](const Task& toAwait) {
    return toAwait->continueWithBlock([weakSelf](const Task&) -> Task {
      const auto self = weakSelf.lock();
      if (!self) return TLTask<platform::Value>::taskWithResult({});
      const auto sessionToken = self->sessionToken();
      // Checked again when its turn comes, since an earlier queued step may already have upgraded
      // the token.
      if (KMSessionUtilities::isSessionTokenRevocable(sessionToken))
        return TLTask<platform::Value>::taskWithResult(platform::Value(self));
      // Tried once: a failure leaves the old token, which still works, in place.
      const auto command = KMRESTUserCommand::upgradeToRevocableSessionCommandWithSessionToken(sessionToken);
      return Kumo::_configuredManager()
          ->commandRunner()
          ->runCommandAsync(command, 0)
          ->continueWithSuccessBlock([](const Task& commandTask) {
            return KMSession::_sessionFromCommandResultAsync(commandTask->result());
          })
          ->continueWithSuccessBlock([self](const Task& sessionTask) -> Task {
            const auto session = sessionTask->result().object<KMSession>();
            const auto upgradedToken = session ? session->sessionToken() : std::nullopt;
            // A session without a token fails the upgrade and leaves the user's token as it was.
            if (!upgradedToken) {
              return TLTask<platform::Value>::taskWithError(KMErrorUtilities::errorWithCode(
                  KMErrorCode::kInternalServer, "The upgraded session has no session token."));
            }
            self->_setSessionToken(upgradedToken);
            // Stored again so that the keychain holds the new token.
            return currentUserController()->saveCurrentObjectAsync(platform::Value(self));
          });
    });
  });
}

// Authentication providers: registry

void KMUser::registerAuthenticationDelegate(const std::shared_ptr<KMUserAuthenticationDelegate>& delegate,
                                            const std::optional<std::string>& authType) {
  authenticationController()->registerAuthenticationDelegate(delegate, authType);
}

void KMUser::_unregisterAuthenticationDelegateForAuthType(const std::optional<std::string>& authType) {
  authenticationController()->unregisterAuthenticationDelegateForAuthType(authType);
}

// Authentication providers: log-in with a type, link, unlink and resolving lazy users

namespace {

void requireProvider(const std::string& authType) {
  // Raised synchronously, so a log-in or link with an unregistered type never returns a task.
  if (!KMUser::authenticationController()->authenticationDelegateForAuthType(authType)) {
    Exception::raise(
        Exception::kInternalInconsistency,
        platform::format("No registered authentication delegate found for `%@` authentication type. "
                         "Register a delegate first via KMUser.registerAuthenticationDelegate(delegate, "
                         "forAuthType:)",
                         authType));
  }
}

Value entryOf(const Dictionary& dictionary, const std::string& key) {
  const Value* entry = dictionary.find(key);
  // A missing key gives nil, which the link and unlink code tell apart from a stored null.
  return entry ? *entry : Value();
}

}  // namespace

KMUser::Task KMUser::logInWithAuthTypeInBackground(const std::optional<std::string>& authType,
                                                   const std::optional<Dictionary>& authData) {
  if (!authType) Exception::raise(Exception::kInvalidArgument, "Can't log in without `authType`.");
  if (!authData) Exception::raise(Exception::kInvalidArgument, "Can't log in without `authData`.");
  requireProvider(*authType);
  return authenticationController()->logInUserAsyncWithAuthType(*authType, *authData);
}

KMUser::Task KMUser::linkWithAuthTypeInBackground(const std::optional<std::string>& authType,
                                                  const std::optional<Dictionary>& authData) {
  if (!authType) Exception::raise(Exception::kInvalidArgument, "Can't link without `authType`.");
  if (!authData) Exception::raise(Exception::kInvalidArgument, "Can't link without `authData`.");
  requireProvider(*authType);
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  const std::string type = *authType;
  const Dictionary data = *authData;
  // The link runs on this user's queue after earlier queued work, on a background executor.
  return taskQueue().enqueue([self, type, data](const Task& toAwait) {
    return toAwait->continueWithExecutor(
        TLExecutor::defaultPriorityBackgroundExecutor(), [self, type, data](const Task&) {
          // What the link changes, so that a failed save puts every part of it back.
          Value previous;
          Value anonymous;
          bool wasLinked = false;
          {
            platform::RecursiveMutexLock lock(self->objectLock());
            const Dictionary before = self->authData();
            // previous is nil when the type had no entry. anonymous is nil or null when there is
            // nothing to restore.
            previous = entryOf(before, type);
            anonymous = entryOf(before, kAnonymousAuthType);
            wasLinked = self->linkedServiceNames().contains(type);
            self->_setAuthDataForType(type, data);
            self->_addLinkedServiceName(type);
            // Linking the anonymous type itself is no upgrade away from anonymity.
            if (type != kAnonymousAuthType) self->stripAnonymity();
            // Marked dirty so the save goes ahead even with no field changes.
            self->_setDirty(true);
          }
          return KMObjectSaveFlow::saveAsync(self, nullptr)
              ->continueWithBlock([self, type, previous, anonymous, wasLinked](const Task& saved) -> Task {
                if (!failed(*saved)) {
                  // After a successful save the provider is asked again, and a refusal unlinks it.
                  self->synchronizeAuthDataWithAuthType(type);
                  return saved;
                }
                {
                  platform::RecursiveMutexLock lock(self->objectLock());
                  // A nil previous means the entry did not exist, so it is removed rather than
                  // restored.
                  if (previous.isNil()) {
                    self->_removeAuthDataForType(type);
                  } else {
                    self->_setAuthDataForType(type, previous);
                  }
                  if (!wasLinked) self->_removeLinkedServiceName(type);
                  self->restoreAnonymity(anonymous);
                }
                // Only the current user is stored again; storing another user would make it current.
                if (!self->isCurrentUser()) return saved;
                return currentUserController()
                    ->saveCurrentObjectAsync(Value(self))
                    ->continueWithBlock([saved](const Task&) { return saved; });
              });
        });
  });
}

KMUser::Task KMUser::unlinkWithAuthTypeInBackground(const std::string& authType) {
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  return TLTask<Value>::taskFromExecutor(TLExecutor::defaultPriorityBackgroundExecutor(),
                                         [self, authType]() -> Task {
                                           {
                                             platform::RecursiveMutexLock lock(self->objectLock());
                                             const Value entry = entryOf(self->authData(), authType);
                                             // With nothing to unlink (no entry, or an entry
                                             // already null), the task ends with true and nothing
                                             // is saved.
                                             if (entry.isNil() || entry.isNull())
                                               return TLTask<Value>::taskWithResult(true);
                                             // Unlinking stores null instead of removing the
                                             // entry, so the save sends the null to the backend.
                                             // cleanUpAuthData removes the entry later for the
                                             // current user.
                                             self->_setAuthDataForType(authType, Value::null());
                                             self->_setDirty(true);
                                           }
                                           return KMObjectSync::saveInBackground(self);
                                         });
}

KMUser::Task KMUser::resolveLazinessAsync(const Task& toAwait) {
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  const Task awaited = toAwait ? toAwait : TLTask<Value>::taskWithResult({});
  // A user that is no longer lazy is returned as it is.
  if (!isLazy()) return TLTask<Value>::taskWithResult(Value(self));
  if (linkedServiceNames().empty()) {
    // Its anonymity was stripped (a user name was set): it becomes a user of its own.
    return signUpAsync(awaited)->continueWithSuccessBlock([self](const Task& signedUp) {
      self->setIsLazy(false);
      return signedUp->result().boolValue() ? Value(self) : Value();
    });
  }
  std::shared_ptr<KMRESTCommand> command;
  {
    // The command carries exactly the changes that the save closes.
    platform::RecursiveMutexLock lock(objectLock());
    command = _currentServiceLoginCommandForChanges(*unsavedChanges());
    (void)startSave();
  }
  return awaited
      ->continueWithExecutor(TLExecutor::defaultPriorityBackgroundExecutor(),
                             [command](const Task&) { return commandRunner()->runCommandAsync(command, 0); })
      ->continueWithBlock([self](const Task& sent) -> Task {
        // A failed command and a reply that is not a dictionary both end here. The closed changes
        // are handed back, then the command's failure, or kInvalidJSON for a bad reply, is
        // returned.
        const auto result = failed(*sent) ? nullptr : sent->result().object<KMCommandResult>();
        const Dictionary* reply = result ? result->result().dictionary() : nullptr;
        if (!reply) {
          return self->_handleServiceLoginCommandResult(nullptr)->continueWithBlock(
              [sent](const Task&) -> Task {
                if (failed(*sent)) return sent;
                return failure(KMErrorCode::kInvalidJSON, "Malformed reply to a log-in request.");
              });
        }
        // Status 201 means the backend created a user from this data, so this lazy user takes the
        // reply.
        if (result->httpResponse().statusCode == 201) return self->_handleServiceLoginCommandResult(result);
        // The data belongs to a user the backend knows already: that user becomes current in this one's
        // place.
        const auto existing = std::dynamic_pointer_cast<KMUser>(
            KMObject::_objectFromDictionary(*reply, self->kumoClassName(), true));
        // This lazy user's changes go back to pending either way, so its queue is free for what comes next.
        auto released = KMObjectSaveFlow::_baseHandleSaveResultAsync(self, std::nullopt);
        // A reply that does not decode to a KMUser fails with kInvalidJSON after the changes are
        // handed back.
        if (!existing) {
          return released->continueWithBlock([](const Task&) {
            return failure(KMErrorCode::kInvalidJSON, "Malformed reply to a log-in request.");
          });
        }
        (void)existing->startSave();
        // startSave gives the existing user a closed set that its result handling can complete.
        // Once this user's queue is released, the existing user handles the reply and becomes
        // current.
        return released->continueWithBlock(
            [existing, result](const Task&) { return existing->_handleServiceLoginCommandResult(result); });
      });
}

std::shared_ptr<KMRESTCommand> KMUser::_currentServiceLoginCommandForChanges(const KMOperationSet& changes) {
  platform::RecursiveMutexLock lock(objectLock());
  const Value body = _convertToDictionaryForSaving(changes, *KMPointerObjectEncoder::objectEncoder());
  return KMRESTUserCommand::serviceLoginUserCommandWithParameters(
      body.dictionary() ? *body.dictionary() : Dictionary{}, _isRevocableSessionEnabled(), sessionToken());
}

KMUser::Task KMUser::_handleServiceLoginCommandResult(const std::shared_ptr<KMCommandResult>& result) {
  auto self = std::static_pointer_cast<KMUser>(shared_from_this());
  std::optional<Dictionary> reply;
  // A missing reply, or one that is not a dictionary, becomes an empty optional.
  if (result && result->result().dictionary()) reply = *result->result().dictionary();
  return TLTask<Value>::taskFromExecutor(
             TLExecutor::defaultExecutor(),
             [self, reply] { return KMObjectSaveFlow::handleSaveResultAsync(self, reply); })
      ->continueWithBlock([self, result, reply](const Task&) -> Task {
        // The new flag follows the status: 201 sets it, and any other status or no result at all
        // clears it.
        const bool created = result && result->httpResponse().statusCode == 201;
        if (self->isNew() != created) self->_setIsNew(created);
        // Without a reply the user stays lazy and is returned as it is, without being stored.
        if (!reply) return TLTask<Value>::taskWithResult(Value(self));
        self->setIsLazy(false);
        return currentUserController()
            ->saveCurrentObjectAsync(Value(self))
            ->continueWithBlock([self](const Task&) {
              // Save listeners are told only after the user has been stored as current.
              self->_notifySaveListeners(Value(self), nullptr);
              return Value(self);
            });
      });
}

// Authentication providers: links, anonymity and keeping providers in step

bool KMUser::isLinkedWithAuthType(const std::optional<std::string>& authType) const {
  if (!authType) Exception::raise(Exception::kInvalidArgument, "Authentication type can't be `nil`.");
  platform::RecursiveMutexLock lock(objectLock());
  return linkedServiceNames_.contains(*authType);
}

// The lazy user exists only locally: it is current and lazy, holds the provider's data and link,
// and nothing is sent. Its first save goes through resolveLazinessAsync.
KMUser::Pointer KMUser::logInLazyUserWithAuthType(const std::string& authType, const Dictionary& authData) {
  auto user = KMUser::user();
  platform::RecursiveMutexLock lock(user->objectLock());
  user->isCurrentUser_ = true;
  user->isLazy_ = true;
  user->authData_.set(authType, authData);
  user->linkedServiceNames_.insert(authType);
  return user;
}

void KMUser::stripAnonymity() {
  platform::RecursiveMutexLock lock(objectLock());
  // A user that is not anonymous is left untouched and is not marked dirty.
  if (!linkedServiceNames_.contains(kAnonymousAuthType)) return;
  linkedServiceNames_.erase(kAnonymousAuthType);
  // A saved user keeps a null entry, which the next save sends so that the backend unlinks it too.
  if (objectId()) {
    authData_.set(kAnonymousAuthType, Value::null());
  } else {
    authData_.remove(kAnonymousAuthType);
  }
  _setDirty(true);
}

void KMUser::restoreAnonymity(const Value& anonymousData) {
  // Nil or null means there was no anonymous data to restore, so nothing changes.
  if (anonymousData.isNil() || anonymousData.isNull()) return;
  platform::RecursiveMutexLock lock(objectLock());
  authData_.set(kAnonymousAuthType, anonymousData);
  linkedServiceNames_.insert(kAnonymousAuthType);
}

void KMUser::synchronizeAuthDataWithAuthType(const std::string& authType) {
  std::optional<Dictionary> data;
  {
    platform::RecursiveMutexLock lock(objectLock());
    // Only the current user is synced; for any other user this does nothing.
    if (!isCurrentUser_) return;
    // An entry that is not a dictionary, null included, is offered to the provider as no data.
    if (const Value* entry = authData_.find(authType); entry && entry->dictionary())
      data = *entry->dictionary();
  }
  // Only a provider's refusal unlinks: with the client reset there is no provider to ask, and unlinking
  // would save this user through a client that is gone.
  const auto manager = Kumo::_currentManager();
  if (!manager) return;
  const auto restoring =
      manager->coreManager()->userAuthenticationController()->restoreAuthenticationAsyncWithAuthData(
          data, authType);
  // The provider runs on another thread; this user's lock is not held while waiting for it.
  platform::Error error;
  bool restored = false;
  try {
    // A raised exception counts as a refusal, just as a false result does.
    restored = restoring->waitForResult(&error, false).boolValue();
  } catch (const Exception&) {
    restored = false;
  }
  // The unlink task is started but not awaited.
  if (!restored) (void)unlinkWithAuthTypeInBackground(authType);
}

void KMUser::synchronizeAllAuthData() {
  // Loops over the auth data returned by value, since each sync takes the lock and may start an
  // unlink.
  for (const auto& [type, data] : authData()) synchronizeAuthDataWithAuthType(type);
}

void KMUser::cleanUpAuthData() {
  std::vector<std::string> unlinked;
  {
    platform::RecursiveMutexLock lock(objectLock());
    // Only the current user is cleaned. Each null entry is removed locally under the lock, and
    // then each of those providers is deauthenticated outside it, one at a time, each waited for.
    if (!isCurrentUser_) return;
    for (const auto& [type, data] : authData_)
      if (data.isNull()) unlinked.push_back(type);
    for (const auto& type : unlinked) {
      authData_.remove(type);
      linkedServiceNames_.erase(type);
    }
  }
  for (const auto& type : unlinked) {
    try {
      platform::Error error;
      (void)authenticationController()->deauthenticateAsyncWithAuthType(type)->waitForResult(&error, false);
    } catch (const Exception&) {
      // A provider that raised has still been told; the data is gone either way.
    }
  }
}

KMUser::Task KMUser::_logOutAsyncWithAuthType(const std::string& authType) {
  // _logOutAsync calls this once for each provider type.
  return authenticationController()->deauthenticateAsyncWithAuthType(authType);
}
