#pragma once

#include <memory>

class KMPersistenceController;

// What offers the client's persistence controller to the controllers.
class KMPersistenceControllerProvider {
 public:
  virtual ~KMPersistenceControllerProvider() = default;
  virtual std::shared_ptr<KMPersistenceController> persistenceController() = 0;
};
