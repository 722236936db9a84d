#pragma once

#include <memory>

#include "client/runtime/KMCoreManagerDataSource.h"
#include "client/runtime/TLTask.h"
#include "platform/dispatch/DispatchQueue.h"

class KMObjectBatchController;
class KMObjectController;
class KMObjectFilePersistenceController;
class KMCachedQueryController;
class KMCurrentUserControlling;
class KMCurrentUserController;
class KMSessionController;
class KMUserAuthenticationController;
class KMUserController;

// Owns the controllers of the client's object, query, user, installation, file, config and cloud-code
// operations, each made on first use behind its queue and handed the root manager (held weakly) and this
// manager as its data sources.
class KMCoreManager : public std::enable_shared_from_this<KMCoreManager> {
  struct Passkey {};

 public:
  static std::shared_ptr<KMCoreManager> managerWithDataSource(
      std::weak_ptr<KMCoreManagerDataSource> dataSource);
  KMCoreManager(Passkey, std::weak_ptr<KMCoreManagerDataSource> dataSource);

  // Empty once the root manager is gone.
  std::shared_ptr<KMCoreManagerDataSource> dataSource() const { return dataSource_.lock(); }

  const std::shared_ptr<platform::DispatchQueue>& locationManagerAccessQueue() const {
    return locationManagerAccessQueue_;
  }
  const std::shared_ptr<platform::DispatchQueue>& controllerAccessQueue() const {
    return controllerAccessQueue_;
  }
  const std::shared_ptr<platform::DispatchQueue>& objectLocalIdStoreAccessQueue() const {
    return objectLocalIdStoreAccessQueue_;
  }

  // Made on first use; defined by the network layer, which owns the controllers.
  std::shared_ptr<KMObjectController> objectController();
  void setObjectController(std::shared_ptr<KMObjectController> controller);
  std::shared_ptr<KMObjectBatchController> objectBatchController();
  // Defined by the object layer.
  std::shared_ptr<KMObjectFilePersistenceController> objectFilePersistenceController();
  // The next objectFilePersistenceController() makes a new one.
  void unloadObjectFilePersistenceController();
  // Defined by the query layer.
  std::shared_ptr<KMCachedQueryController> queryController();
  // Defined by the users layer.
  std::shared_ptr<KMUserAuthenticationController> userAuthenticationController();
  void setUserAuthenticationController(std::shared_ptr<KMUserAuthenticationController> controller);
  std::shared_ptr<KMSessionController> sessionController();
  void setSessionController(std::shared_ptr<KMSessionController> controller);
  std::shared_ptr<KMCurrentUserController> currentUserController();
  void setCurrentUserController(std::shared_ptr<KMCurrentUserController> controller);
  std::shared_ptr<KMUserController> userController();
  void setUserController(std::shared_ptr<KMUserController> controller);

  // The current user as the layers below the users layer reach it: empty until the users layer has installed
  // its getter (it does so when it is linked in), so those layers then run without a user or session.
  std::shared_ptr<KMCurrentUserControlling> currentUserAccess();
  using CurrentUserAccessGetter = std::shared_ptr<KMCurrentUserControlling> (*)(KMCoreManager& manager);
  static void setCurrentUserAccessGetter(CurrentUserAccessGetter getter);
  // The current user's session token as a string, or nil (also without the users layer); never fails.
  std::shared_ptr<TLTask<platform::Value>> currentUserSessionTokenAsync();

 private:
  // Constant after construction.
  const std::shared_ptr<platform::DispatchQueue> locationManagerAccessQueue_;
  // Guards every controller but the location manager and the local id store.
  const std::shared_ptr<platform::DispatchQueue> controllerAccessQueue_;
  const std::shared_ptr<platform::DispatchQueue> objectLocalIdStoreAccessQueue_;
  const std::weak_ptr<KMCoreManagerDataSource> dataSource_;

  // Each touched only on controllerAccessQueue_.
  std::shared_ptr<KMObjectController> objectController_;
  std::shared_ptr<KMObjectBatchController> objectBatchController_;
  std::shared_ptr<KMObjectFilePersistenceController> objectFilePersistenceController_;
  std::shared_ptr<KMCachedQueryController> queryController_;
  std::shared_ptr<KMUserAuthenticationController> userAuthenticationController_;
  std::shared_ptr<KMSessionController> sessionController_;
  std::shared_ptr<KMCurrentUserController> currentUserController_;
  std::shared_ptr<KMUserController> userController_;
};
