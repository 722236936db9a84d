#include "platform/foundation/Application.h"

#include "platform/foundation/NoDestructor.h"

namespace platform {

std::shared_ptr<Application> Application::sharedApplication() {
  // Never destroyed: code still running on other threads at exit may reach it.
  static const NoDestructor<std::shared_ptr<Application>> application(std::make_shared<Application>());
  return *application;
}

}  // namespace platform
