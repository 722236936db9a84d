#pragma once

#include <string>

// An object told, on the main queue, when the client has been configured.
class KumoModule {
 public:
  virtual ~KumoModule() = default;
  virtual void kumoDidInitializeWithApplicationId(const std::string& applicationId,
                                                  const std::string& clientKey) = 0;
};
