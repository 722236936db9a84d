#include "platform/foundation/Application.h"

namespace platform {

std::shared_ptr<Application> Application::sharedApplication() {
  static const std::shared_ptr<Application> application = std::make_shared<Application>();
  return application;
}

}  // namespace platform
