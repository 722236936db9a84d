#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/runtime/TLTask.h"
#include "platform/foundation/Value.h"

class KMObject;
class KMRESTCommand;
class KumoManager;

// Fetches and deletes one object that exists on the backend and merges the reply into it. Stateless; a
// subclass may keep another store in step by replacing the processing steps.
class KMObjectController : public std::enable_shared_from_this<KMObjectController> {
 protected:
  struct Passkey {};

 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;
  using ObjectPointer = std::shared_ptr<KMObject>;

  KMObjectController(Passkey, std::weak_ptr<KumoManager> dataSource);
  virtual ~KMObjectController() = default;
  static std::shared_ptr<KMObjectController> controllerWithDataSource(std::weak_ptr<KumoManager> dataSource);

  std::shared_ptr<KumoManager> dataSource() const { return dataSource_.lock(); }

  // Ends with the object.
  virtual Task fetchObjectAsync(const ObjectPointer& object, const std::optional<std::string>& sessionToken);
  virtual Task processFetchResultAsync(const platform::Dictionary& result, const ObjectPointer& object);
  // Ends with nil; an object without an object id sends nothing.
  virtual Task deleteObjectAsync(const ObjectPointer& object, const std::optional<std::string>& sessionToken);
  // No result means the delete failed.
  virtual Task processDeleteResultAsync(const std::optional<platform::Dictionary>& result,
                                        const ObjectPointer& object);

 protected:
  Task _runFetchCommand(const std::shared_ptr<KMRESTCommand>& command, const ObjectPointer& object);
  Task _runDeleteCommand(const std::shared_ptr<KMRESTCommand>& command, const ObjectPointer& object);

 private:
  Task runCommand(const std::shared_ptr<KMRESTCommand>& command) const;

  const std::weak_ptr<KumoManager> dataSource_;
};
