/*
 * Builds user states on top of object states, carrying the session token, auth data and new-user
 * flag through every copy. The mutating copy is made first, then changed by the block, so the
 * source state stays unchanged. The dictionary form drops the password field from the base form.
 */
#include "client/user/KMUserState.h"

KMUserState::KMUserState(std::string kumoClassName, std::optional<std::string> objectId, bool complete)
    : KMObjectState(std::move(kumoClassName), std::move(objectId), complete) {}

KMUserState::KMUserState(const KMObjectState& state) : KMObjectState(state) {
  // The user fields are copied only when `state` is really a user state. A plain object state
  // leaves no token, empty auth data and `isNew` false.
  if (const auto* user = dynamic_cast<const KMUserState*>(&state)) {
    sessionToken_ = user->sessionToken_;
    authData_ = user->authData_;
    isNew_ = user->isNew_;
  }
}

KMUserState::KMUserState(const KMObjectState& state, const std::function<void(KMUserState&)>& mutatingBlock)
    : KMUserState(state) {
  mutatingBlock(*this);
}

std::shared_ptr<KMUserState> KMUserState::stateWithKumoClassName(std::string kumoClassName,
                                                                 std::optional<std::string> objectId,
                                                                 bool complete) {
  return std::make_shared<KMUserState>(std::move(kumoClassName), std::move(objectId), complete);
}

std::shared_ptr<KMUserState> KMUserState::stateWithState(const KMObjectState& state) {
  return std::make_shared<KMUserState>(state);
}

std::shared_ptr<KMObjectState> KMUserState::copy() const {
  // `*this` is a `KMUserState`, so the defaulted copy constructor is chosen and all user fields
  // are kept.
  return std::make_shared<KMUserState>(*this);
}

std::shared_ptr<KMUserState> KMUserState::copyByMutatingWithBlock(
    const std::function<void(KMUserState&)>& block) const {
  return std::make_shared<KMUserState>(*this, block);
}

platform::Dictionary KMUserState::dictionaryRepresentationWithObjectEncoder(const KMEncoder& encoder) const {
  platform::Dictionary dictionary = KMObjectState::dictionaryRepresentationWithObjectEncoder(encoder);
  // Removed after the base encoding, so whatever the base class put under "password" is dropped.
  dictionary.remove("password");
  return dictionary;
}
