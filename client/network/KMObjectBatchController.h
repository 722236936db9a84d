#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/runtime/TLTask.h"
#include "platform/foundation/Value.h"

class KMObject;
class KMRESTCommand;
class KumoManager;

// Fetches many objects of one class with one find, and deletes many with batches of at most fifty.
class KMObjectBatchController : public std::enable_shared_from_this<KMObjectBatchController> {
  struct Passkey {};

 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;
  using ObjectPointer = std::shared_ptr<KMObject>;
  using Objects = std::vector<ObjectPointer>;

  KMObjectBatchController(Passkey, std::weak_ptr<KumoManager> dataSource);
  static std::shared_ptr<KMObjectBatchController> controllerWithDataSource(
      std::weak_ptr<KumoManager> dataSource);

  std::shared_ptr<KumoManager> dataSource() const { return dataSource_.lock(); }

  // Objects of one class, all with object ids. Ends with nil (the empty array when given none).
  Task fetchObjectsAsync(const Objects& objects, const std::optional<std::string>& sessionToken);
  // Ends with the objects.
  Task deleteObjectsAsync(const Objects& objects, const std::optional<std::string>& sessionToken);

  std::shared_ptr<KMRESTCommand> _fetchCommandForObjects(
      const Objects& objects, const std::optional<std::string>& sessionToken) const;
  std::shared_ptr<KMRESTCommand> _deleteCommandForObjects(
      const Objects& objects, const std::optional<std::string>& sessionToken) const;

  // Raise NSInvalidArgumentException for objects of several classes or without an object id.
  static Objects uniqueObjectsArrayFromArray(const Objects& objects, bool omitObjectsWithData);
  static Objects uniqueObjectsArrayFromArray(const Objects& objects,
                                             const std::function<bool(const ObjectPointer&)>& filter);

 private:
  Task _processFetchResultAsync(const platform::Dictionary& result, const Objects& objects) const;
  Task _processDeleteResultsAsync(const platform::Value& results, const Objects& objects) const;
  Task runCommand(const std::shared_ptr<KMRESTCommand>& command) const;

  const std::weak_ptr<KumoManager> dataSource_;
};
