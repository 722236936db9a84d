#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/object/KMObjectState.h"

// What the backend last told the client about a user: the object state plus the session token that
// authenticates the user's requests, its authentication data, and whether the last sign-up or service log-in
// created it. The token is never part of the server data.
class KMUserState : public KMObjectState {
 public:
  using Pointer = std::shared_ptr<const KMUserState>;

  KMUserState() = default;
  KMUserState(std::string kumoClassName, std::optional<std::string> objectId, bool complete);
  // The base part of any state, then the user's own fields when it is a user state.
  explicit KMUserState(const KMObjectState& state);
  KMUserState(const KMObjectState& state, const std::function<void(KMUserState&)>& mutatingBlock);
  KMUserState(const KMUserState&) = default;
  KMUserState& operator=(const KMUserState&) = default;

  static std::shared_ptr<KMUserState> stateWithKumoClassName(
      std::string kumoClassName, std::optional<std::string> objectId = std::nullopt, bool complete = false);
  static std::shared_ptr<KMUserState> stateWithState(const KMObjectState& state);

  std::shared_ptr<KMObjectState> copy() const override;
  // A new user state made from this one and changed by the block.
  std::shared_ptr<KMUserState> copyByMutatingWithBlock(const std::function<void(KMUserState&)>& block) const;

  const std::optional<std::string>& sessionToken() const { return sessionToken_; }
  void setSessionToken(std::optional<std::string> sessionToken) { sessionToken_ = std::move(sessionToken); }
  const platform::Dictionary& authData() const { return authData_; }
  void setAuthData(platform::Dictionary authData) { authData_ = std::move(authData); }
  bool isNew() const { return isNew_; }
  void setIsNew(bool isNew) { isNew_ = isNew; }

  // The base form without "password", so a password never reaches a file or the local datastore.
  platform::Dictionary dictionaryRepresentationWithObjectEncoder(const KMEncoder& encoder) const override;

 private:
  std::optional<std::string> sessionToken_;
  platform::Dictionary authData_;
  bool isNew_ = false;
};

// As with object states, the builder form of a user state is the state itself, changed only on a copy
// before it is shared.
using KMMutableUserState = KMUserState;
