#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/runtime/TLTask.h"
#include "platform/foundation/Value.h"

class KumoManager;

// Fetches the session of a token from the backend. Keeps no state of its own.
class KMSessionController : public std::enable_shared_from_this<KMSessionController> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;

  // The data source runs the commands; held weakly.
  KMSessionController(Passkey, std::weak_ptr<KumoManager> dataSource);
  static std::shared_ptr<KMSessionController> controllerWithDataSource(std::weak_ptr<KumoManager> dataSource);

  // Ends with the KMSession.
  Task getCurrentSessionAsyncWithSessionToken(const std::optional<std::string>& sessionToken);

 private:
  const std::weak_ptr<KumoManager> dataSource_;
};
