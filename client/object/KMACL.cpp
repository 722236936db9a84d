/*
 * Keeps an access list as a permissions dictionary mapping each grantee key to a dictionary of
 * "read"/"write" flags set to true. A grantee key is a user's object id, "role:" plus a role name,
 * "*" for the public, or "*unresolved" for one lazy unsaved user. Each change copies the immutable
 * state under mutex_ and swaps the pointer, so readers work on snapshots. A lazy user's grants
 * wait under "*unresolved" until a save listener moves them to the new object id. The process-wide
 * default list is reached through a provider and setter installed under providerMutex.
 */
#include "client/object/KMACL.h"

#include "client/object/KMObject.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

using platform::Exception;

namespace {

// These are the flag names and the fixed grantee keys of the permissions dictionary; a role key is
// "role:" followed by the role's name.
constexpr const char* kRead = "read";
constexpr const char* kWrite = "write";
constexpr const char* kPublic = "*";
constexpr const char* kUnresolved = "*unresolved";

// Guards both slots below; each slot is a function-local static.
platform::Mutex providerMutex;
KMACL::DefaultACLProvider& provider() {
  static KMACL::DefaultACLProvider shared;
  return shared;
}
KMACL::DefaultACLSetter& setter() {
  static KMACL::DefaultACLSetter shared;
  return shared;
}

// The returned reference points into the caller's optional, so it lives only as long as that
// argument.
const std::string& requireId(const std::optional<std::string>& id, const char* message) {
  if (!id) Exception::raise(Exception::kInvalidArgument, message);
  return *id;
}

// A role must be non-null and saved. For example, a role named "Admins" maps to "role:Admins", and
// a role without a string name maps to "role:".
std::string roleName(const std::shared_ptr<KMObject>& role) {
  if (!role || !role->objectId())
    Exception::raise(Exception::kInvalidArgument,
                     "Roles must be saved to the server before they can be used in an ACL.");
  const platform::Value name = role->objectForKey("name");
  return "role:" + (name.string() ? *name.string() : std::string());
}

}  // namespace

std::shared_ptr<KMACL> KMACL::ACL() {
  return std::make_shared<KMACL>(Passkey{});
}

std::shared_ptr<KMACL> KMACL::ACLWithUser(const std::shared_ptr<KMObject>& user) {
  auto acl = ACL();
  acl->setReadAccessForUser(true, user);
  acl->setWriteAccessForUser(true, user);
  return acl;
}

// Entries whose value is not a dictionary are skipped, and false flags are dropped because
// setAccess stores only true. For example, {"u1": {"read": true, "write": false}} becomes {"u1":
// {"read": true}}.
std::shared_ptr<KMACL> KMACL::ACLWithDictionary(const platform::Dictionary& dictionary) {
  auto acl = ACL();
  for (const auto& [grantee, flags] : dictionary) {
    const platform::Dictionary* access = flags.dictionary();
    if (!access) continue;
    for (const auto& [type, allowed] : *access) acl->setAccess(type, allowed.boolValue(), grantee);
  }
  return acl;
}

// The callback is copied out under the lock and called after the lock is released. With no
// provider installed, the result is null.
std::shared_ptr<KMACL> KMACL::defaultACL() {
  DefaultACLProvider current;
  {
    platform::MutexLock lock(providerMutex);
    current = provider();
  }
  return current ? current() : nullptr;
}

void KMACL::setDefaultACL(const std::shared_ptr<KMACL>& acl, bool withAccessForCurrentUser) {
  DefaultACLSetter current;
  {
    platform::MutexLock lock(providerMutex);
    current = setter();
  }
  if (!current) {
    Exception::raise(Exception::kInternalInconsistency,
                     "The default ACL can only be set once Kumo is configured.");
  }
  current(acl, withAccessForCurrentUser);
}

// Both are swapped in one locked step; leaving out the setter makes setDefaultACL raise.
void KMACL::setDefaultACLProvider(DefaultACLProvider newProvider, DefaultACLSetter newSetter) {
  platform::MutexLock lock(providerMutex);
  provider() = std::move(newProvider);
  setter() = std::move(newSetter);
}

std::shared_ptr<const KMACLState> KMACL::state() const {
  platform::MutexLock lock(mutex_);
  return state_;
}

std::shared_ptr<KMObject> KMACL::unresolvedUser() const {
  platform::MutexLock lock(mutex_);
  return unresolvedUser_;
}

// Copy-on-write: the change edits a fresh copy while mutex_ is held, so a snapshot taken earlier
// by state() never changes.
void KMACL::replaceState(const std::function<void(KMACLState&)>& change) {
  platform::MutexLock lock(mutex_);
  auto next = std::make_shared<KMACLState>(*state_);
  change(*next);
  state_ = std::move(next);
}

// Does nothing when the flag already matches. A true flag is stored and a false one removed, and a
// grantee left with no flags is removed, so no empty entries remain. For example, {"u1": {"read":
// true}} with read cleared becomes {}.
void KMACL::setAccess(const std::string& accessType, bool allowed, const std::string& userId) {
  if (getAccess(accessType, userId) == allowed) return;
  replaceState([&](KMACLState& state) {
    const platform::Dictionary* current = state.permissions[userId].dictionary();
    platform::Dictionary flags = current ? *current : platform::Dictionary();
    if (allowed) {
      flags.set(accessType, true);
    } else {
      flags.remove(accessType);
    }
    if (flags.empty()) {
      state.permissions.remove(userId);
    } else {
      state.permissions.set(userId, flags);
    }
  });
}

// A missing grantee or flag reads as false.
bool KMACL::getAccess(const std::string& accessType, const std::string& userId) const {
  const auto current = state();
  const platform::Dictionary* flags = current->permissions[userId].dictionary();
  return flags && (*flags)[accessType].boolValue();
}

void KMACL::setReadAccessForUserId(bool allowed, const std::optional<std::string>& userId) {
  setAccess(kRead, allowed, requireId(userId, "Can't setReadAccess for nil userId."));
}

bool KMACL::getReadAccessForUserId(const std::optional<std::string>& userId) const {
  return getAccess(kRead, requireId(userId, "Can't getReadAccessForUserId for nil userId."));
}

void KMACL::setWriteAccessForUserId(bool allowed, const std::optional<std::string>& userId) {
  setAccess(kWrite, allowed, requireId(userId, "Can't setWriteAccess for nil userId."));
}

bool KMACL::getWriteAccessForUserId(const std::optional<std::string>& userId) const {
  return getAccess(kWrite, requireId(userId, "Can't getWriteAccessForUserId for nil userId."));
}

void KMACL::setPublicReadAccess(bool allowed) {
  setAccess(kRead, allowed, kPublic);
}

bool KMACL::getPublicReadAccess() const {
  return getAccess(kRead, kPublic);
}

void KMACL::setPublicWriteAccess(bool allowed) {
  setAccess(kWrite, allowed, kPublic);
}

bool KMACL::getPublicWriteAccess() const {
  return getAccess(kWrite, kPublic);
}

void KMACL::setReadAccessForRoleWithName(bool allowed, const std::optional<std::string>& name) {
  setAccess(kRead, allowed, "role:" + requireId(name, "Can't set read access for nil role name."));
}

bool KMACL::getReadAccessForRoleWithName(const std::optional<std::string>& name) const {
  return getAccess(kRead, "role:" + requireId(name, "Can't get read access for nil role name."));
}

void KMACL::setWriteAccessForRoleWithName(bool allowed, const std::optional<std::string>& name) {
  setAccess(kWrite, allowed, "role:" + requireId(name, "Can't set write access for nil role name."));
}

bool KMACL::getWriteAccessForRoleWithName(const std::optional<std::string>& name) const {
  return getAccess(kWrite, "role:" + requireId(name, "Can't get write access for nil role name."));
}

void KMACL::setReadAccessForRole(bool allowed, const std::shared_ptr<KMObject>& role) {
  setAccess(kRead, allowed, roleName(role));
}

bool KMACL::getReadAccessForRole(const std::shared_ptr<KMObject>& role) const {
  return getAccess(kRead, roleName(role));
}

void KMACL::setWriteAccessForRole(bool allowed, const std::shared_ptr<KMObject>& role) {
  setAccess(kWrite, allowed, roleName(role));
}

bool KMACL::getWriteAccessForRole(const std::shared_ptr<KMObject>& role) const {
  return getAccess(kWrite, roleName(role));
}

// user must be non-null. A saved user is keyed by its object id and a lazy unsaved user by
// "*unresolved"; any other unsaved user raises with unsavedMessage.
void KMACL::setAccessForUser(const std::string& accessType, bool allowed,
                             const std::shared_ptr<KMObject>& user, const char* unsavedMessage) {
  if (const auto objectId = user->objectId()) return setAccess(accessType, allowed, *objectId);
  if (!user->_isLazy()) Exception::raise(Exception::kInvalidArgument, unsavedMessage);
  prepareUnresolvedUser(user);
  setAccess(accessType, allowed, kUnresolved);
}

bool KMACL::getAccessForUser(const std::string& accessType, const std::shared_ptr<KMObject>& user,
                             const char* unsavedMessage) const {
  // Compared by pointer first, since the pending user has no id to look up.
  if (user == unresolvedUser()) return getAccess(accessType, kUnresolved);
  const auto objectId = user->objectId();
  if (!objectId) Exception::raise(Exception::kInvalidArgument, unsavedMessage);
  return getAccess(accessType, *objectId);
}

void KMACL::setReadAccessForUser(bool allowed, const std::shared_ptr<KMObject>& user) {
  setAccessForUser(kRead, allowed, user, "Can't setReadAcccess for unsaved user.");
}

bool KMACL::getReadAccessForUser(const std::shared_ptr<KMObject>& user) const {
  return getAccessForUser(kRead, user, "Can't getReadAccessForUser who isn't saved.");
}

void KMACL::setWriteAccessForUser(bool allowed, const std::shared_ptr<KMObject>& user) {
  setAccessForUser(kWrite, allowed, user, "Can't setWriteAccess for unsaved user.");
}

bool KMACL::getWriteAccessForUser(const std::shared_ptr<KMObject>& user) const {
  return getAccessForUser(kWrite, user, "Can't getWriteAccessForUser who isn't saved.");
}

// Only one unresolved user is held at a time. The same user returns at once without a second
// listener, while a different lazy user replaces the current one and its pending flags are
// dropped.
void KMACL::prepareUnresolvedUser(const std::shared_ptr<KMObject>& user) {
  {
    platform::MutexLock lock(mutex_);
    if (unresolvedUser_ == user) return;
    auto next = std::make_shared<KMACLState>(*state_);
    next->permissions.remove(kUnresolved);
    state_ = std::move(next);
    unresolvedUser_ = user;
  }
  // The subscription is boxed before registering so the listener can unregister itself with the id
  // assigned afterwards. The weak captures stop the listener from keeping the ACL or the user
  // alive.
  auto subscription = std::make_shared<KMMulticastDelegate::Subscription>(0);
  std::weak_ptr<KMACL> weakACL = weak_from_this();
  std::weak_ptr<KMObject> weakUser = user;
  *subscription =
      user->registerSaveListener([weakACL, weakUser, subscription](const platform::Value& result,
                                                                   const std::shared_ptr<platform::Error>&) {
        // Prefers the object the save returned, then the captured user. Once a user is found, the
        // listener is removed even if the ACL is gone.
        auto saved = result.object<KMObject>();
        if (!saved) saved = weakUser.lock();
        if (!saved) return;
        if (const auto acl = weakACL.lock()) acl->resolveUser(saved);
        saved->unregisterSaveListener(*subscription);
      });
}

// The id is read before locking. Flags move only when both the flags and the id exist, and the
// pending user is cleared whenever it matches. For example, "*unresolved": {"write": true} with id
// "u1" becomes "u1": {"write": true}.
void KMACL::resolveUser(const std::shared_ptr<KMObject>& user) {
  const auto objectId = user->objectId();
  platform::MutexLock lock(mutex_);
  if (user != unresolvedUser_) return;
  if (const platform::Value* flags = state_->permissions.find(kUnresolved); flags && objectId) {
    auto next = std::make_shared<KMACLState>(*state_);
    next->permissions.set(*objectId, *flags);
    next->permissions.remove(kUnresolved);
    state_ = std::move(next);
  }
  unresolvedUser_.reset();
}

bool KMACL::isShared() const {
  return state()->shared;
}

void KMACL::setShared(bool shared) {
  replaceState([&](KMACLState& state) { state.shared = shared; });
}

// The pending flags are read before the copy's setters run. Setting access for the lazy user on
// the copy drops the copied "*unresolved" entry, then re-adds the flags and registers the copy's
// own save listener. The shared flag is not carried over.
std::shared_ptr<KMACL> KMACL::copyWithPendingGrant() const {
  auto copy = ACLWithDictionary(state()->permissions);
  if (const auto user = unresolvedUser()) {
    const bool read = getReadAccessForUser(user);
    const bool write = getWriteAccessForUser(user);
    copy->setReadAccessForUser(read, user);
    copy->setWriteAccessForUser(write, user);
  }
  return copy;
}

std::shared_ptr<KMACL> KMACL::createUnsharedCopy() const {
  return copyWithPendingGrant();
}

std::shared_ptr<KMACL> KMACL::copy() const {
  return copyWithPendingGrant();
}

platform::Dictionary KMACL::encodeIntoDictionary() const {
  return state()->permissions;
}

platform::Dictionary KMACL::encodeWithCoder() const {
  return platform::Dictionary{{"ACL", encodeIntoDictionary()}};
}

// A missing or non-dictionary "ACL" entry gives an empty list.
std::shared_ptr<KMACL> KMACL::ACLWithCoder(const platform::Dictionary& entries) {
  const platform::Dictionary* permissions = entries["ACL"].dictionary();
  return ACLWithDictionary(permissions ? *permissions : platform::Dictionary());
}

bool KMACL::isEqual(const platform::Object& other) const {
  const auto* acl = dynamic_cast<const KMACL*>(&other);
  if (!acl) return false;
  if (acl == this) return true;
  // States are compared by value, and the unresolved user by pointer.
  return *state() == *acl->state() && unresolvedUser() == acl->unresolvedUser();
}

// Combines the state's hash with the unresolved user's hash, or with 0 when there is no unresolved
// user.
std::size_t KMACL::hash() const {
  const auto user = unresolvedUser();
  return state()->hash() ^ (user ? user->hash() : 0);
}

std::string KMACL::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return platform::format("<KMACL: %@ %@>", std::string(address), state()->permissions);
}
