#pragma once

#include <functional>
#include <memory>

#include "client/runtime/TLTask.h"
#include "client/user/KMUser.h"
#include "platform/dispatch/DispatchQueue.h"

class KMAnonymousAuthenticationProvider;

// Anonymous users: log-in with a new anonymous identity, the check for the "anonymous" link, and the one
// process-wide anonymous provider behind them.
class KMAnonymousUtils {
 public:
  KMAnonymousUtils() = delete;

  // Ends with the user.
  static KMUser::Task logInInBackground();
  static void logInWithBlock(KMUser::UserResultBlock block);
  static void logInWithTarget(KMUser::TargetAction action);
  static bool isLinkedWithUser(const KMUser::Pointer& user);

  static std::shared_ptr<platform::DispatchQueue> _providerAccessQueue();
  // Made and registered for "anonymous" on first use.
  static std::shared_ptr<KMAnonymousAuthenticationProvider> _authenticationProvider();
  static void _clearAuthenticationProvider();
  // A new lazy current user with a new anonymous identity.
  static KMUser::Pointer _lazyLogIn();
};
