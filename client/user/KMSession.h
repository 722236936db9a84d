#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "client/object/KMObject.h"
#include "platform/foundation/Error.h"

class KMSessionController;

// The built-in object "_Session": one session of a user on the backend. The keys the backend manages are
// read-only on the device.
class KMSession : public KMObject {
 public:
  using Pointer = std::shared_ptr<KMSession>;
  using SessionResultBlock =
      std::function<void(const Pointer& session, const std::shared_ptr<platform::Error>& error)>;

  explicit KMSession(Passkey key) : KMObject(key) {}

  static const KMObjectClassDescriptor& descriptor();
  const KMObjectClassDescriptor& classDescriptor() const override { return descriptor(); }

  // Raises unless the name is "_Session".
  static void _assertValidInstanceClassName(const std::optional<std::string>& className);
  // "sessionToken", "restricted", "createdWith", "installationId", "user" and "expiresAt".
  static const std::unordered_set<std::string>& _readOnlyKeys();

  std::optional<std::string> sessionToken() const {
    return dynamicValue<std::optional<std::string>>("sessionToken");
  }

  bool needsDefaultACL() const override { return false; }
  void setObject(const platform::Value& object, const std::string& key) override;
  void removeObjectForKey(const std::string& key) override;
  void removeObjectsInArray(const platform::Array& objects, const std::string& key) override;

  // The current user's session; ends with the session.
  static Task getCurrentSessionInBackground();
  static void getCurrentSessionInBackgroundWithBlock(SessionResultBlock block);
  static std::shared_ptr<KMSessionController> sessionController();

  // The session of a command's reply (a KMCommandResult), or a failed task when the reply holds no object.
  static Task _sessionFromCommandResultAsync(const platform::Value& commandResult);
};
