// The core manager's getter of the object file persistence controller: defined here because the runtime
// below cannot know the class, and only code that links the object layer calls it.
#include "client/object/KMObjectFilePersistenceController.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMLazyGetter.h"

std::shared_ptr<KMObjectFilePersistenceController> KMCoreManager::objectFilePersistenceController() {
  return KMLazyGet(*controllerAccessQueue_, objectFilePersistenceController_, [this] {
    return KMObjectFilePersistenceController::controllerWithDataSource(
        std::weak_ptr<KMPersistenceControllerProvider>(dataSource_.lock()));
  });
}

void KMCoreManager::unloadObjectFilePersistenceController() {
  KMLazySet(*controllerAccessQueue_, objectFilePersistenceController_, {});
}
