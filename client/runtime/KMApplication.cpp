/*
 * Answers questions about the running application from its main bundle and passes the icon badge
 * through to the system application, always through one shared instance.
 */
#include "client/runtime/KMApplication.h"

#include "platform/foundation/Bundle.h"

std::shared_ptr<KMApplication> KMApplication::currentApplication() {
  // A function-local static is made once, on the first call, and every later call returns that
  // same instance.
  static const std::shared_ptr<KMApplication> application = std::make_shared<KMApplication>();
  return application;
}

bool KMApplication::isAppStoreEnvironment() const {
  // True only when the lookup of that resource in the main bundle finds nothing.
  return !platform::Bundle::mainBundle()->pathForResource("embedded", "mobileprovision");
}

bool KMApplication::isExtensionEnvironment() const {
  return platform::Bundle::mainBundle()->bundlePath().ends_with(".appex");
}

std::shared_ptr<platform::Application> KMApplication::systemApplication() const {
  return platform::Application::sharedApplication();
}

long long KMApplication::iconBadgeNumber() const {
  return systemApplication()->applicationIconBadgeNumber();
}

void KMApplication::setIconBadgeNumber(long long number) {
  const auto application = systemApplication();
  // Writing the badge is not free on the system, so an unchanged number is not written again.
  if (application->applicationIconBadgeNumber() != number) application->setApplicationIconBadgeNumber(number);
}
