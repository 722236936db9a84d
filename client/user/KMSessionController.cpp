#include "client/user/KMSessionController.h"

#include "platform/foundation/Exception.h"

KMSessionController::KMSessionController(Passkey, std::weak_ptr<KumoManager> dataSource)
    : dataSource_(std::move(dataSource)) {}

std::shared_ptr<KMSessionController> KMSessionController::controllerWithDataSource(
    std::weak_ptr<KumoManager> dataSource) {
  return std::make_shared<KMSessionController>(Passkey{}, std::move(dataSource));
}

KMSessionController::Task KMSessionController::getCurrentSessionAsyncWithSessionToken(
    const std::optional<std::string>&) {
  return TLTask<platform::Value>::taskWithException(
      platform::Exception(platform::Exception::kInternalInconsistency,
                          "getCurrentSessionAsyncWithSessionToken is not built yet."));
}
