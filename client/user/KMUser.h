#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "client/object/KMObject.h"
#include "client/user/KMUserState.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"

class KMCommandResult;
class KMCurrentUserController;
class KMObjectFileCodingLogic;
class KMRESTCommand;
class KMUserAuthenticationController;
class KMUserAuthenticationDelegate;
class KMUserController;

// The built-in object "_User": a user of the application, with its session token, its authentication data by
// service, and whether it is the current user or a lazy (anonymous, not yet saved) one. It changes the
// generic object flows through the object's hooks: key guards, validations, the save body, and the merges
// that keep "sessionToken", "authData" and "password" where they belong.
class KMUser : public KMObject {
 public:
  using Pointer = std::shared_ptr<KMUser>;
  using ErrorPtr = std::shared_ptr<platform::Error>;
  using BooleanResultBlock = std::function<void(bool succeeded, const ErrorPtr& error)>;
  using UserResultBlock = std::function<void(const Pointer& user, const ErrorPtr& error)>;
  using ErrorBlock = std::function<void(const ErrorPtr& error)>;
  // The target/selector forms: the action is handed the block form's two arguments (a BOOL as a number).
  struct TargetAction {
    std::function<void(const platform::Value& first, const platform::Value& second)> perform;
  };

  explicit KMUser(Passkey key) : KMObject(key) {}

  static const KMObjectClassDescriptor& descriptor();
  const KMObjectClassDescriptor& classDescriptor() const override { return descriptor(); }

  // Class level.
  // Raises unless the name is "_User".
  static void _assertValidInstanceClassName(const std::optional<std::string>& className);
  // A new empty user; the class must be registered (it is, once the client is configured).
  static Pointer user();
  static std::shared_ptr<KMUserState> _newObjectStateWithKumoClassName(
      const std::string& className, const std::optional<std::string>& objectId, bool complete);
  static std::shared_ptr<KMObjectFileCodingLogic> objectFileCodingLogic();
  static std::shared_ptr<KMUserAuthenticationController> authenticationController();
  static std::shared_ptr<KMUserController> userController();
  static std::shared_ptr<KMCurrentUserController> currentUserController();

  // Fields.
  std::optional<std::string> username() const { return dynamicValue<std::optional<std::string>>("username"); }
  void setUsername(const std::optional<std::string>& username) { setDynamicValue("username", username); }
  std::optional<std::string> password() const { return dynamicValue<std::optional<std::string>>("password"); }
  void setPassword(const std::optional<std::string>& password) { setDynamicValue("password", password); }
  std::optional<std::string> email() const { return dynamicValue<std::optional<std::string>>("email"); }
  void setEmail(const std::optional<std::string>& email) { setDynamicValue("email", email); }
  std::optional<std::string> sessionToken() const;
  bool isNew() const;
  // Replaces the state by a copy with the token (none removes it).
  void _setSessionToken(const std::optional<std::string>& sessionToken);
  void _setIsNew(bool isNew);
  bool isCurrentUser() const;
  void setIsCurrentUser(bool isCurrentUser);
  // Authentication data by type; the null value marks a type to be unlinked by the next save.
  platform::Dictionary authData() const;
  void _setAuthDataForType(const std::string& authType, const platform::Value& authData);
  void _removeAuthDataForType(const std::string& authType);
  std::set<std::string> linkedServiceNames() const;
  void _addLinkedServiceName(const std::string& authType);
  // Applies entries of server or file data, each then handed to its provider: a null value unlinks the type,
  // any other links it. With `replace` the user's data and links are emptied first.
  void _applyAuthDataEntries(const platform::Dictionary& entries, bool replace);
  void _removeLinkedServiceName(const std::string& authType);
  bool isLazy() const;
  void setIsLazy(bool isLazy);
  bool _isLazy() const override { return isLazy(); }
  // Waits for the current user to be loaded.
  bool isAuthenticated() const;
  bool _isAuthenticatedWithCurrentUser(const Pointer& currentUser) const;

  // Hooks of the object.
  bool needsDefaultACL() const override { return false; }
  std::string displayClassName() const override;
  void setObject(const platform::Value& object, const std::string& key) override;
  void removeObjectForKey(const std::string& key) override;
  std::shared_ptr<TLTask<platform::Value>> _validateDeleteAsync() override;
  std::shared_ptr<TLTask<platform::Value>> _validateSaveEventuallyAsync() override;
  void _checkSaveParametersWithCurrentUser(const KMObject::Pointer& currentUser) override;
  platform::Value _convertToDictionaryForSaving(const KMOperationSet& operationSet,
                                                const KMEncoder& encoder) const override;
  std::optional<std::string> _sessionTokenForSaveCommand(
      const std::optional<std::string>& sessionToken) const override;
  Task saveAsync(const Task& toAwait, const Flow& baseSave) override;
  Task fetchAsync(const Task& toAwait, const Flow& baseFetch) override;
  Task handleSaveResultAsync(const std::optional<platform::Dictionary>& result,
                             const SaveResultFlow& baseHandling) override;
  KMObject::Pointer mergeFromObject(const KMObject::Pointer& other) override;
  void _mergeFromServerWithResult(const platform::Dictionary& result, const KMDecoder& decoder,
                                  bool completeData) override;
  void mergeFromRESTDictionary(const platform::Dictionary& dictionary, const KMDecoder& decoder) override;
  using KMObject::RESTDictionaryWithObjectEncoder;

  // The current user.
  // Waits, also on the main thread and without its warning; none when there is none or the get failed.
  static Pointer currentUser();
  static std::optional<std::string> currentSessionToken();
  static Task _getCurrentUserSessionTokenAsync();
  static void enableAutomaticUser();

  // Sign-up, log-in, become, password reset and log-out.
  Task signUpInBackground();
  void signUpInBackgroundWithBlock(BooleanResultBlock block);
  void signUpInBackgroundWithTarget(TargetAction action);
  [[nodiscard]] bool signUp(platform::Error* error = nullptr);
  Task signUpAsync(const Task& toAwait);
  Task _validateSignUpAsync();
  std::shared_ptr<KMRESTCommand> _currentSignUpCommandForChanges(const KMOperationSet& changes);
  // With the sign-up command's finished task.
  Task handleSignUpResultAsync(const Task& commandTask);
  static Task logInWithUsernameInBackground(const std::string& username, const std::string& password);
  static void logInWithUsernameInBackground(const std::string& username, const std::string& password,
                                            UserResultBlock block);
  static void logInWithUsernameInBackground(const std::string& username, const std::string& password,
                                            TargetAction action);
  static Pointer logInWithUsername(const std::string& username, const std::string& password,
                                   platform::Error* error = nullptr);
  static Task becomeInBackground(const std::optional<std::string>& sessionToken);
  static void becomeInBackground(const std::optional<std::string>& sessionToken, UserResultBlock block);
  static void becomeInBackground(const std::optional<std::string>& sessionToken, TargetAction action);
  static Pointer become(const std::optional<std::string>& sessionToken, platform::Error* error = nullptr);
  static Task requestPasswordResetForEmailInBackground(const std::optional<std::string>& email);
  static void requestPasswordResetForEmailInBackground(const std::optional<std::string>& email,
                                                       BooleanResultBlock block);
  static void requestPasswordResetForEmailInBackground(const std::optional<std::string>& email,
                                                       TargetAction action);
  [[nodiscard]] static bool requestPasswordResetForEmail(const std::optional<std::string>& email,
                                                         platform::Error* error = nullptr);
  static Task logOutInBackground();
  static void logOutInBackgroundWithBlock(ErrorBlock block);
  static void logOut();
  // This user's part of a log-out: providers told, token dropped, a revocable session ended on the backend.
  Task _logOutAsync();

  // Revocable sessions.
  static Task enableRevocableSessionInBackground();
  static void enableRevocableSessionInBackgroundWithBlock(ErrorBlock block);
  static std::shared_ptr<platform::DispatchQueue> _revocableSessionSynchronizationQueue();
  static bool _isRevocableSessionEnabled();
  static void _setRevocableSessionEnabled(bool enabled);
  // Upgrades the current user's token when it is not revocable.
  static Task _upgradeCurrentUserToRevocableSessionInBackground();
  Task _upgradeToRevocableSessionInBackground();

  // Authentication providers, linking and lazy users.
  static void registerAuthenticationDelegate(const std::shared_ptr<KMUserAuthenticationDelegate>& delegate,
                                             const std::optional<std::string>& authType);
  static void _unregisterAuthenticationDelegateForAuthType(const std::optional<std::string>& authType);
  static Task logInWithAuthTypeInBackground(const std::optional<std::string>& authType,
                                            const std::optional<platform::Dictionary>& authData);
  Task linkWithAuthTypeInBackground(const std::optional<std::string>& authType,
                                    const std::optional<platform::Dictionary>& authData);
  Task unlinkWithAuthTypeInBackground(const std::string& authType);
  bool isLinkedWithAuthType(const std::optional<std::string>& authType) const;
  // A new lazy user, current and linked with the type; nothing is sent.
  static Pointer logInLazyUserWithAuthType(const std::string& authType, const platform::Dictionary& authData);
  Task resolveLazinessAsync(const Task& toAwait);
  std::shared_ptr<KMRESTCommand> _currentServiceLoginCommandForChanges(const KMOperationSet& changes);
  // With none the service log-in failed and the changes go back to pending.
  Task _handleServiceLoginCommandResult(const std::shared_ptr<KMCommandResult>& result);
  void stripAnonymity();
  void restoreAnonymity(const platform::Value& anonymousData);
  void synchronizeAuthDataWithAuthType(const std::string& authType);
  void synchronizeAllAuthData();
  void cleanUpAuthData();
  Task _logOutAsyncWithAuthType(const std::string& authType);

 protected:
  platform::Dictionary RESTDictionaryWithObjectEncoder(
      const KMEncoder& encoder, std::vector<std::string>* operationSetUUIDs,
      const KMObjectState::Pointer& state, const std::vector<KMOperationSet::Pointer>& operationSetQueue,
      std::uint64_t deletingEventuallyCount) const override;

 private:
  // The state as a user state (the factory makes only those).
  KMUserState::Pointer userState() const;

  // Guarded by the object's lock.
  bool isCurrentUser_ GUARDED_BY(objectLock()) = false;
  bool isLazy_ GUARDED_BY(objectLock()) = false;
  platform::Dictionary authData_ GUARDED_BY(objectLock());
  std::set<std::string> linkedServiceNames_ GUARDED_BY(objectLock());
};
