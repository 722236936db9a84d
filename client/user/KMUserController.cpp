/*
 * Runs user REST commands through the common data source's command runner with retries, on the
 * background executor, and turns log-in replies into the current user. Each log-in builds its
 * command in the background, decodes the reply's user and fails with kObjectNotFound when there is
 * none. Session-token and username log-ins then store the user through the core data source's
 * current user controller; the service log-in instead records the auth data on the user, starts a
 * save and hands the reply to the user's own handler. Password reset and log-out drop the reply.
 * Using a data source after it is released raises.
 */
#include "client/user/KMUserController.h"

#include "client/network/KMCommandResult.h"
#include "client/network/KMCommandRunning.h"
#include "client/network/KMRESTUserCommand.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/KumoManager.h"
#include "client/runtime/TLExecutor.h"
#include "client/user/KMCurrentUserController.h"
#include "client/user/KMUser.h"
#include "platform/foundation/Exception.h"

using platform::Dictionary;
using platform::Value;

namespace {

using Task = KMUserController::Task;

// The controllers are held weakly; a call after the client went away is a misuse, not a failure to report.
template <class T>
std::shared_ptr<T> require(const std::weak_ptr<T>& weak) {
  // A released source raises at once instead of producing an error task.
  auto strong = weak.lock();
  if (!strong)
    platform::Exception::raise(platform::Exception::kInternalInconsistency,
                               "The client was released while a user operation was running.");
  return strong;
}

// The user of a log-in reply; none when the reply holds no user object, which fails like a refused log-in.
std::shared_ptr<KMUser> userFromReply(const std::shared_ptr<KMCommandResult>& result) {
  // A missing result and a reply that is not a dictionary both give no user, so the caller fails
  // with its log-in message.
  const Dictionary* reply = result ? result->result().dictionary() : nullptr;
  if (!reply) return nullptr;
  // The cast yields null when the decoded object is not a KMUser, treated like a missing user.
  return std::dynamic_pointer_cast<KMUser>(KMObject::_objectFromDictionary(*reply, "_User", true));
}

}  // namespace

KMUserController::KMUserController(Passkey, std::weak_ptr<KumoManager> commonDataSource,
                                   std::weak_ptr<KMCoreManager> coreDataSource)
    : commonDataSource_(std::move(commonDataSource)), coreDataSource_(std::move(coreDataSource)) {}

std::shared_ptr<KMUserController> KMUserController::controllerWithCommonDataSource(
    std::weak_ptr<KumoManager> commonDataSource, std::weak_ptr<KMCoreManager> coreDataSource) {
  return std::make_shared<KMUserController>(Passkey{}, std::move(commonDataSource),
                                            std::move(coreDataSource));
}

Task KMUserController::runInBackground(std::function<std::shared_ptr<KMRESTCommand>()> makeCommand) const {
  return TLTask<Value>::taskFromExecutor(
      TLExecutor::defaultPriorityBackgroundExecutor(),
      [commonDataSource = commonDataSource_, makeCommand = std::move(makeCommand)]() {
        return require(commonDataSource)
            ->commandRunner()
            ->runCommandAsync(makeCommand(), KMCommandRunningOptionRetryIfFailed);
      });
}

Task KMUserController::logInWithCommand(std::function<std::shared_ptr<KMRESTCommand>()> makeCommand,
                                        std::string failureMessage) const {
  return runInBackground(std::move(makeCommand))
      ->continueWithSuccessBlock([coreDataSource = coreDataSource_,
                                  failureMessage = std::move(failureMessage)](const Task& sent) -> Task {
        // Runs only after the command succeeded; network and backend errors pass through
        // unchanged.
        const auto user = userFromReply(sent->result().object<KMCommandResult>());
        if (!user)
          return TLTask<Value>::taskWithError(
              KMErrorUtilities::errorWithCode(KMErrorCode::kObjectNotFound, failureMessage));
        // Whatever storing it gives, the backend has logged the user in.
        return require(coreDataSource)
            ->currentUserController()
            ->saveCurrentObjectAsync(Value(user))
            ->continueWithBlock([user](const Task&) { return Value(user); });
      });
}

// The message is the error's text when the reply holds no user, e.g. for an expired token.
Task KMUserController::logInCurrentUserAsyncWithSessionToken(const std::string& sessionToken) {
  return logInWithCommand(
      [sessionToken] { return KMRESTUserCommand::getCurrentUserCommandWithSessionToken(sessionToken); },
      "Invalid Session Token.");
}

Task KMUserController::logInCurrentUserAsyncWithUsername(const std::string& username,
                                                         const std::string& password, bool revocableSession) {
  return logInWithCommand(
      [username, password, revocableSession] {
        return KMRESTUserCommand::logInUserCommandWithUsername(username, password, revocableSession);
      },
      "Invalid login credentials.");
}

Task KMUserController::logInCurrentUserAsyncWithAuthType(const std::string& authType,
                                                         const Dictionary& authData, bool revocableSession) {
  // Does not go through logInWithCommand: the user is not stored here, its reply goes to
  // _handleServiceLoginCommandResult instead.
  return runInBackground([authType, authData, revocableSession] {
           return KMRESTUserCommand::serviceLoginUserCommandWithAuthenticationType(authType, authData,
                                                                                   revocableSession);
         })
      ->continueWithSuccessBlock([authType, authData](const Task& sent) -> Task {
        const auto result = sent->result().object<KMCommandResult>();
        const auto user = userFromReply(result);
        if (!user)
          return TLTask<Value>::taskWithError(
              KMErrorUtilities::errorWithCode(KMErrorCode::kObjectNotFound, "Invalid login credentials."));
        // The type's data and link are set before the save starts, so they are among the changes
        // the handler settles with the reply.
        user->_setAuthDataForType(authType, authData);
        user->_addLinkedServiceName(authType);
        (void)user->startSave();
        return user->_handleServiceLoginCommandResult(result);
      });
}

Task KMUserController::requestPasswordResetAsyncForEmail(const std::string& email) {
  // The reply is replaced by an empty value; errors still pass through.
  return runInBackground([email] { return KMRESTUserCommand::resetPasswordCommandForUserWithEmail(email); })
      ->continueWithSuccessResult(Value());
}

Task KMUserController::logOutUserAsyncWithSessionToken(const std::optional<std::string>& sessionToken) {
  return runInBackground(
             [sessionToken] { return KMRESTUserCommand::logOutUserCommandWithSessionToken(sessionToken); })
      ->continueWithSuccessResult(Value());
}
