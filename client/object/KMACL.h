#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/object/KMACLState.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class KMObject;

// Who may read and write a cloud object: users by id, roles by name, the public, and a lazy user not yet
// saved (held under "*unresolved" until its save gives it an id). A mutable front over an immutable state
// that each change replaces whole; one thread at a time changes an ACL.
class KMACL : public platform::Object, public std::enable_shared_from_this<KMACL> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using DefaultACLProvider = std::function<std::shared_ptr<KMACL>()>;
  using DefaultACLSetter =
      std::function<void(const std::shared_ptr<KMACL>& acl, bool withAccessForCurrentUser)>;

  explicit KMACL(Passkey) : state_(std::make_shared<KMACLState>()) {}

  static std::shared_ptr<KMACL> ACL();
  // Read and write access for the user.
  static std::shared_ptr<KMACL> ACLWithUser(const std::shared_ptr<KMObject>& user);
  static std::shared_ptr<KMACL> ACLWithDictionary(const platform::Dictionary& dictionary);

  // The default list for new objects, kept by the default-ACL controller, which the users layer above
  // installs as provider and setter when Kumo is configured. Setting starts the change and does not wait for
  // it; before the controller is installed it raises NSInternalInconsistencyException.
  static std::shared_ptr<KMACL> defaultACL();
  static void setDefaultACL(const std::shared_ptr<KMACL>& acl, bool withAccessForCurrentUser);
  static void setDefaultACLProvider(DefaultACLProvider provider, DefaultACLSetter setter = {});

  std::shared_ptr<const KMACLState> state() const;
  std::shared_ptr<KMObject> unresolvedUser() const;
  bool hasUnresolvedUser() const { return unresolvedUser() != nullptr; }

  void setAccess(const std::string& accessType, bool allowed, const std::string& userId);
  bool getAccess(const std::string& accessType, const std::string& userId) const;

  // Each raises NSInvalidArgumentException with its own message for a missing id, name or unsaved grantee.
  void setReadAccessForUserId(bool allowed, const std::optional<std::string>& userId);
  bool getReadAccessForUserId(const std::optional<std::string>& userId) const;
  void setWriteAccessForUserId(bool allowed, const std::optional<std::string>& userId);
  bool getWriteAccessForUserId(const std::optional<std::string>& userId) const;
  void setPublicReadAccess(bool allowed);
  bool getPublicReadAccess() const;
  void setPublicWriteAccess(bool allowed);
  bool getPublicWriteAccess() const;
  void setReadAccessForRoleWithName(bool allowed, const std::optional<std::string>& name);
  bool getReadAccessForRoleWithName(const std::optional<std::string>& name) const;
  void setWriteAccessForRoleWithName(bool allowed, const std::optional<std::string>& name);
  bool getWriteAccessForRoleWithName(const std::optional<std::string>& name) const;
  void setReadAccessForRole(bool allowed, const std::shared_ptr<KMObject>& role);
  bool getReadAccessForRole(const std::shared_ptr<KMObject>& role) const;
  void setWriteAccessForRole(bool allowed, const std::shared_ptr<KMObject>& role);
  bool getWriteAccessForRole(const std::shared_ptr<KMObject>& role) const;
  void setReadAccessForUser(bool allowed, const std::shared_ptr<KMObject>& user);
  bool getReadAccessForUser(const std::shared_ptr<KMObject>& user) const;
  void setWriteAccessForUser(bool allowed, const std::shared_ptr<KMObject>& user);
  bool getWriteAccessForUser(const std::shared_ptr<KMObject>& user) const;

  bool isShared() const;
  void setShared(bool shared);
  // A list of the same permissions that is not shared, with its own pending grant for an unresolved user.
  std::shared_ptr<KMACL> createUnsharedCopy() const;
  // The same permissions and the same pending grant; not shared.
  std::shared_ptr<KMACL> copy() const;
  // Moves the pending grant to the user's object id once the lazy user has been saved.
  void resolveUser(const std::shared_ptr<KMObject>& user);

  // The permissions dictionary, which is the list's JSON form.
  platform::Dictionary encodeIntoDictionary() const;
  // The keyed entries of the archived form ("ACL": the permissions), and the list read back from them.
  platform::Dictionary encodeWithCoder() const;
  static std::shared_ptr<KMACL> ACLWithCoder(const platform::Dictionary& entries);

  bool isEqual(const platform::Object& other) const override;
  std::size_t hash() const override;
  std::string description() const override;

 private:
  void setAccessForUser(const std::string& accessType, bool allowed, const std::shared_ptr<KMObject>& user,
                        const char* unsavedMessage);
  bool getAccessForUser(const std::string& accessType, const std::shared_ptr<KMObject>& user,
                        const char* unsavedMessage) const;
  void prepareUnresolvedUser(const std::shared_ptr<KMObject>& user);
  std::shared_ptr<KMACL> copyWithPendingGrant() const;
  void replaceState(const std::function<void(KMACLState&)>& change);

  mutable platform::Mutex mutex_;
  std::shared_ptr<const KMACLState> state_ GUARDED_BY(mutex_);
  std::shared_ptr<KMObject> unresolvedUser_ GUARDED_BY(mutex_);
};
