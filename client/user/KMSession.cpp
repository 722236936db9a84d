#include "client/user/KMSession.h"

#include "client/runtime/KMCoreManager.h"
#include "client/runtime/Kumo.h"
#include "client/runtime/KumoManager.h"
#include "client/user/KMSessionController.h"
#include "platform/foundation/Exception.h"

using platform::Exception;

namespace {

[[noreturn]] void notBuiltYet(const char* operation) {
  Exception::raise(Exception::kInternalInconsistency, std::string(operation) + " is not built yet.");
}

}  // namespace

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
  return Kumo::_currentManager()->coreManager()->sessionController();
}

// Read-only keys

const std::unordered_set<std::string>& KMSession::_readOnlyKeys() {
  static const std::unordered_set<std::string> keys{"sessionToken",   "restricted", "createdWith",
                                                    "installationId", "user",       "expiresAt"};
  return keys;
}

void KMSession::setObject(const platform::Value& object, const std::string& key) {
  KMObject::setObject(object, key);
}

void KMSession::removeObjectForKey(const std::string& key) {
  KMObject::removeObjectForKey(key);
}

void KMSession::removeObjectsInArray(const platform::Array& objects, const std::string& key) {
  KMObject::removeObjectsInArray(objects, key);
}

// The current session

KMObject::Task KMSession::getCurrentSessionInBackground() {
  return TLTask<platform::Value>::taskWithException(
      Exception(Exception::kInternalInconsistency, "getCurrentSessionInBackground is not built yet."));
}

void KMSession::getCurrentSessionInBackgroundWithBlock(SessionResultBlock) {
  notBuiltYet("getCurrentSessionInBackgroundWithBlock");
}
