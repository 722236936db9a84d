#pragma once

#include <memory>

#include "platform/foundation/Application.h"

// What the client needs to know about the application it runs in: how it was installed, whether it is an
// extension, and its icon badge.
class KMApplication {
 public:
  static std::shared_ptr<KMApplication> currentApplication();

  // An App Store build carries no provisioning profile in its bundle.
  bool isAppStoreEnvironment() const;
  bool isExtensionEnvironment() const;

  std::shared_ptr<platform::Application> systemApplication() const;

  long long iconBadgeNumber() const;
  void setIconBadgeNumber(long long number);
};
