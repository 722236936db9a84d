// The root and core managers' getters of what the network layer owns: defined here because the runtime
// below cannot know these classes, and only code that links the network layer calls them.
#include "client/network/KMObjectBatchController.h"
#include "client/network/KMObjectController.h"
#include "client/network/KMURLSessionCommandRunner.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMLazyGetter.h"
#include "client/runtime/KumoManager.h"

std::shared_ptr<KMCommandRunning> KumoManager::commandRunner() {
  return KMLazyGet(*commandRunnerAccessQueue_, commandRunner_, [this]() -> std::shared_ptr<KMCommandRunning> {
    return KMURLSessionCommandRunner::commandRunnerWithDataSource(
        std::weak_ptr<KMInstallationIdentifierStoreProvider>(shared_from_this()), applicationId_, clientKey_);
  });
}

std::shared_ptr<KMObjectController> KMCoreManager::objectController() {
  return KMLazyGet(*controllerAccessQueue_, objectController_, [this] {
    return KMObjectController::controllerWithDataSource(
        std::dynamic_pointer_cast<KumoManager>(dataSource_.lock()));
  });
}

void KMCoreManager::setObjectController(std::shared_ptr<KMObjectController> controller) {
  KMLazySet(*controllerAccessQueue_, objectController_, std::move(controller));
}

std::shared_ptr<KMObjectBatchController> KMCoreManager::objectBatchController() {
  return KMLazyGet(*controllerAccessQueue_, objectBatchController_, [this] {
    return KMObjectBatchController::controllerWithDataSource(
        std::dynamic_pointer_cast<KumoManager>(dataSource_.lock()));
  });
}
