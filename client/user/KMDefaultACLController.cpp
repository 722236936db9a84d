#include "client/user/KMDefaultACLController.h"

#include "client/object/KMACL.h"
#include "client/object/KMObject.h"
#include "client/user/KMCurrentUserController.h"
#include "client/user/KMUser.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"

namespace {

using Task = KMDefaultACLController::Task;

// The process-wide controller. Never destroyed: objects made on pool threads may still ask for the default
// ACL while the process exits.
struct SharedController {
  platform::Mutex mutex;
  std::shared_ptr<KMDefaultACLController> controller GUARDED_BY(mutex);
};

SharedController& sharedController() {
  static platform::NoDestructor<SharedController> shared;
  return *shared;
}

platform::Value valueOf(const std::shared_ptr<KMACL>& acl) {
  return acl ? platform::Value(acl) : platform::Value();
}

}  // namespace

KMDefaultACLController::KMDefaultACLController(Passkey) : taskQueue_(KMAsyncTaskQueue::taskQueue()) {}

std::shared_ptr<KMDefaultACLController> KMDefaultACLController::defaultController() {
  // Under a lock, so that first uses from several threads at once all get the one controller.
  auto& shared = sharedController();
  platform::MutexLock lock(shared.mutex);
  if (!shared.controller) shared.controller = std::make_shared<KMDefaultACLController>(Passkey{});
  return shared.controller;
}

void KMDefaultACLController::clearDefaultController() {
  auto& shared = sharedController();
  platform::MutexLock lock(shared.mutex);
  shared.controller.reset();
}

void KMDefaultACLController::_installIntoACL() {
  KMACL::setDefaultACLProvider(
      [] { return defaultController()->getDefaultACLAsync()->waitForResult(nullptr, false).object<KMACL>(); },
      [](const std::shared_ptr<KMACL>& acl, bool withAccessForCurrentUser) {
        (void)defaultController()->setDefaultACLAsync(acl, withAccessForCurrentUser);
      });
}

KMDefaultACLController::Task KMDefaultACLController::setDefaultACLAsync(const std::shared_ptr<KMACL>& acl,
                                                                        bool withCurrentUserAccess) {
  auto self = shared_from_this();
  return taskQueue_->enqueue([self, acl, withCurrentUserAccess](const auto&) {
    self->defaultACLWithCurrentUser_.reset();
    self->lastCurrentUser_.reset();
    // A copy of our own, marked shared: an object that reads its ACL swaps in a copy first, so the stored
    // default never changes through an object, nor through the caller's list.
    std::shared_ptr<KMACL> stored;
    if (acl) {
      stored = acl->createUnsharedCopy();
      stored->setShared(true);
    }
    self->defaultACL_ = stored;
    self->useCurrentUser_ = withCurrentUserAccess;
    return valueOf(stored);
  });
}

KMDefaultACLController::Task KMDefaultACLController::getDefaultACLAsync() {
  auto self = shared_from_this();
  return taskQueue_->enqueue([self](const auto&) -> Task {
    if (!self->defaultACL_ || !self->useCurrentUser_)
      return TLTask<platform::Value>::taskWithResult(valueOf(self->defaultACL_));
    return TLTask<platform::Value>::taskFromExecutor(
               TLExecutor::immediateExecutor(),
               [] { return KMUser::currentUserController()->getCurrentObjectAsync(); })
        ->continueWithBlock([self](const Task& currentUser) {
          // Without a current user, also when getting it failed, new objects get the stored list itself.
          const bool found =
              !currentUser->error() && !currentUser->exception() && !currentUser->isCancelled();
          const auto user = found ? currentUser->result().object<KMObject>() : nullptr;
          if (!user) return valueOf(self->defaultACL_);
          // Compared by identity: another object for the same backend user gets a copy of its own.
          if (user != self->lastCurrentUser_) {
            auto acl = self->defaultACL_->createUnsharedCopy();
            acl->setReadAccessForUser(true, user);
            acl->setWriteAccessForUser(true, user);
            acl->setShared(true);
            self->defaultACLWithCurrentUser_ = acl;
            self->lastCurrentUser_ = user;
          }
          return valueOf(self->defaultACLWithCurrentUser_);
        });
  });
}
