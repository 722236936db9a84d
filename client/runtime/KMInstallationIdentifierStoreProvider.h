#pragma once

#include <memory>

class KMInstallationIdentifierStore;

// What offers the client's installation identifier store to the controllers.
class KMInstallationIdentifierStoreProvider {
 public:
  virtual ~KMInstallationIdentifierStoreProvider() = default;
  virtual std::shared_ptr<KMInstallationIdentifierStore> installationIdentifierStore() = 0;
};
