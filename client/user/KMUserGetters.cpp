// The core manager's getters of the users layer's controllers: defined here because the runtime below cannot
// know these classes, and only code that links the users layer calls them.
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMLazyGetter.h"
#include "client/runtime/KumoManager.h"
#include "client/user/KMCurrentUserController.h"
#include "client/user/KMSessionController.h"
#include "client/user/KMUserAuthenticationController.h"
#include "client/user/KMUserController.h"

// The factory gives the authentication controller a weak reference to this manager, so the
// controller does not keep the manager alive. The field is read and written through
// `controllerAccessQueue_`.
std::shared_ptr<KMUserAuthenticationController> KMCoreManager::userAuthenticationController() {
  return KMLazyGet(*controllerAccessQueue_, userAuthenticationController_, [this] {
    return KMUserAuthenticationController::controllerWithDataSource(weak_from_this());
  });
}

void KMCoreManager::setUserAuthenticationController(
    std::shared_ptr<KMUserAuthenticationController> controller) {
  // Goes through the same access queue as the getter.
  KMLazySet(*controllerAccessQueue_, userAuthenticationController_, std::move(controller));
}

std::shared_ptr<KMSessionController> KMCoreManager::sessionController() {
  return KMLazyGet(*controllerAccessQueue_, sessionController_, [this] {
    // The data source is locked and cast to `KumoManager`. If it has expired or is another type,
    // the controller gets null.
    return KMSessionController::controllerWithDataSource(
        std::dynamic_pointer_cast<KumoManager>(dataSource_.lock()));
  });
}

void KMCoreManager::setSessionController(std::shared_ptr<KMSessionController> controller) {
  KMLazySet(*controllerAccessQueue_, sessionController_, std::move(controller));
}

std::shared_ptr<KMCurrentUserController> KMCoreManager::currentUserController() {
  // The storage kind is picked once, when the factory runs.
  return KMLazyGet(*controllerAccessQueue_, currentUserController_, [this] {
    const auto common = dataSource_.lock();
    // An offline store picks offline-store storage. Otherwise, including when the data source has
    // expired, file storage is used.
    const auto storageType = common && common->offlineStore() ? KMCurrentObjectStorageTypeOfflineStore
                                                              : KMCurrentObjectStorageTypeFile;
    // The data source is passed as the weak reference itself, not locked.
    return KMCurrentUserController::controllerWithStorageType(storageType, dataSource_, weak_from_this());
  });
}

void KMCoreManager::setCurrentUserController(std::shared_ptr<KMCurrentUserController> controller) {
  KMLazySet(*controllerAccessQueue_, currentUserController_, std::move(controller));
}

std::shared_ptr<KMUserController> KMCoreManager::userController() {
  return KMLazyGet(*controllerAccessQueue_, userController_, [this] {
    // Gets the same cast data source as the session controller, plus a weak reference to this
    // manager.
    return KMUserController::controllerWithCommonDataSource(
        std::dynamic_pointer_cast<KumoManager>(dataSource_.lock()), weak_from_this());
  });
}

void KMCoreManager::setUserController(std::shared_ptr<KMUserController> controller) {
  KMLazySet(*controllerAccessQueue_, userController_, std::move(controller));
}
