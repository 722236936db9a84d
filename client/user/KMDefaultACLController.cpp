#include "client/user/KMDefaultACLController.h"

#include "client/object/KMACL.h"
#include "client/object/KMObject.h"
#include "platform/foundation/Exception.h"

KMDefaultACLController::KMDefaultACLController(Passkey) : taskQueue_(KMAsyncTaskQueue::taskQueue()) {}

std::shared_ptr<KMDefaultACLController> KMDefaultACLController::defaultController() {
  platform::Exception::raise(platform::Exception::kInternalInconsistency,
                             "KMDefaultACLController defaultController is not built yet.");
}

void KMDefaultACLController::clearDefaultController() {
  platform::Exception::raise(platform::Exception::kInternalInconsistency,
                             "KMDefaultACLController clearDefaultController is not built yet.");
}

KMDefaultACLController::Task KMDefaultACLController::setDefaultACLAsync(const std::shared_ptr<KMACL>&, bool) {
  return TLTask<platform::Value>::taskWithException(platform::Exception(
      platform::Exception::kInternalInconsistency, "setDefaultACLAsync is not built yet."));
}

KMDefaultACLController::Task KMDefaultACLController::getDefaultACLAsync() {
  return TLTask<platform::Value>::taskWithException(platform::Exception(
      platform::Exception::kInternalInconsistency, "getDefaultACLAsync is not built yet."));
}
