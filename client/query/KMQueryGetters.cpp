// The core manager's getter of the query controller: defined here because the runtime below cannot know the
// class, and only code that links the query layer calls it.
#include "client/query/KMCachedQueryController.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMLazyGetter.h"
#include "client/runtime/KumoManager.h"

std::shared_ptr<KMCachedQueryController> KMCoreManager::queryController() {
  return KMLazyGet(*controllerAccessQueue_, queryController_, [this] {
    return KMCachedQueryController::controllerWithCommonDataSource(
        std::dynamic_pointer_cast<KumoManager>(dataSource_.lock()));
  });
}
