/*
 * Describes the "_Session" class, blocks local changes to the keys the backend manages, and
 * fetches the current session. getCurrentSessionInBackground reads the current user's token and
 * hands it to the session controller of the configured manager. That controller's reply is then
 * decoded into a KMSession by _sessionFromCommandResultAsync. The three mutators check the same
 * fixed key set before delegating to KMObject, so a read-only key raises kInvalidArgument before
 * any state changes.
 */
#include "client/user/KMSession.h"

#include "client/network/KMCommandResult.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/Kumo.h"
#include "client/runtime/KumoManager.h"
#include "client/user/KMSessionController.h"
#include "client/user/KMUser.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

using platform::Exception;

const KMObjectClassDescriptor& KMSession::descriptor() {
  static const KMObjectClassDescriptor descriptor{
      .name = "KMSession",
      .parent = &KMObject::descriptor(),
      .ownKumoClassName = "_Session",
      .make = [] { return std::make_shared<KMSession>(passkey()); },
      .assertValidInstanceClassName = &KMSession::_assertValidInstanceClassName,
      .newObjectState = {},
      .objectFileCodingLogic = {},
      .properties = {{"sessionToken", "@\"NSString\"", true}},
  };
  return descriptor;
}

void KMSession::_assertValidInstanceClassName(const std::optional<std::string>& className) {
  if (className != "_Session")
    Exception::raise(Exception::kInvalidArgument, "Cannot initialize a KMSession with a custom class name.");
}

std::shared_ptr<KMSessionController> KMSession::sessionController() {
  // Looked up on every call rather than cached, so it follows whichever manager is configured at
  // the time.
  return Kumo::_configuredManager()->coreManager()->sessionController();
}

// Read-only keys

const std::unordered_set<std::string>& KMSession::_readOnlyKeys() {
  // A function-local static, built once and shared by all three guards.
  static const std::unordered_set<std::string> keys{"sessionToken",   "restricted", "createdWith",
                                                    "installationId", "user",       "expiresAt"};
  return keys;
}

void KMSession::setObject(const platform::Value& object, const std::string& key) {
  // For example, setObject(x, "user") raises, while a custom key such as "device" reaches
  // KMObject.
  if (_readOnlyKeys().contains(key))
    Exception::raise(Exception::kInvalidArgument,
                     platform::format("Can't change the '%@' field of a KMSession.", key));
  KMObject::setObject(object, key);
}

void KMSession::removeObjectForKey(const std::string& key) {
  if (_readOnlyKeys().contains(key))
    Exception::raise(Exception::kInvalidArgument,
                     platform::format("Can't remove the '%@' field of a KMSession.", key));
  KMObject::removeObjectForKey(key);
}

void KMSession::removeObjectsInArray(const platform::Array& objects, const std::string& key) {
  if (_readOnlyKeys().contains(key)) {
    Exception::raise(Exception::kInvalidArgument,
                     platform::format("Can't remove any object from '%@' field of a KMSession.", key));
  }
  KMObject::removeObjectsInArray(objects, key);
}

// The current session

KMObject::Task KMSession::getCurrentSessionInBackground() {
  // Without a user (or when its token could not be read) the request goes without a token, and the
  // backend's answer decides.
  return KMUser::_getCurrentUserSessionTokenAsync()->continueWithBlock([](const Task& tokenTask) {
    // Any result that is not a string, nil included, leaves the token empty.
    std::optional<std::string> sessionToken;
    const platform::Value token = tokenTask->result();
    if (const std::string* text = token.string()) sessionToken = *text;
    return sessionController()->getCurrentSessionAsyncWithSessionToken(sessionToken);
  });
}

void KMSession::getCurrentSessionInBackgroundWithBlock(SessionResultBlock block) {
  (void)getCurrentSessionInBackground()->thenCallBackOnMainThreadAsync(
      [block = std::move(block)](const platform::Value& result,
                                 const std::shared_ptr<platform::Error>& error) {
        // The result is read as a KMSession, so a nil result reaches the block as a null session
        // alongside the error.
        if (block) block(result.object<KMSession>(), error);
      });
}

KMObject::Task KMSession::_sessionFromCommandResultAsync(const platform::Value& commandResult) {
  // A value that is not a KMCommandResult gives a null pointer here and is treated like a reply
  // without an object.
  const auto result = commandResult.object<KMCommandResult>();
  const platform::Dictionary* reply = result ? result->result().dictionary() : nullptr;
  // An empty session would pass for the real one; a reply without an object is a fault of the backend.
  if (!reply) {
    return TLTask<platform::Value>::taskWithError(
        KMErrorUtilities::errorWithCode(KMErrorCode::kInvalidJSON, "The reply holds no session."));
  }
  // The reply is decoded as an object of the "_Session" class, which the descriptor maps to
  // KMSession.
  return TLTask<platform::Value>::taskWithResult(
      platform::Value(KMObject::_objectFromDictionary(*reply, "_Session", true)));
}
