#pragma once

#include <memory>

class KMFileManager;

// What offers the client's file manager to the controllers.
class KMFileManagerProvider {
 public:
  virtual ~KMFileManagerProvider() = default;
  virtual std::shared_ptr<KMFileManager> fileManager() = 0;
};
