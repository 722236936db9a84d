#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/runtime/TLTask.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"

class KMInstallationIdentifierStoreProvider;
class KMRESTCommand;

namespace platform {
class Bundle;
}

// Turns a REST command into the HTTP request of the backend's protocol: URL below "/1/", method tunnelling,
// JSON body and the per-request headers (session token, installation id).
class KMCommandURLRequestConstructor {
  struct Passkey {};

 public:
  using RequestTask = std::shared_ptr<TLTask<platform::URLRequest>>;

  KMCommandURLRequestConstructor(Passkey, std::weak_ptr<KMInstallationIdentifierStoreProvider> dataSource);
  static std::shared_ptr<KMCommandURLRequestConstructor> constructorWithDataSource(
      std::weak_ptr<KMInstallationIdentifierStoreProvider> dataSource);

  std::shared_ptr<KMInstallationIdentifierStoreProvider> dataSource() const { return dataSource_.lock(); }

  RequestTask getDataURLRequestAsyncForCommand(const std::shared_ptr<KMRESTCommand>& command) const;
  RequestTask getFileUploadURLRequestAsyncForCommand(const std::shared_ptr<KMRESTCommand>& command,
                                                     const std::optional<std::string>& contentType,
                                                     const std::string& contentSourceFilePath) const;

  // The headers every request of the command runner's session carries.
  static platform::HTTPHeaders defaultURLRequestHeadersForApplicationId(const std::string& applicationId,
                                                                        const std::string& clientKey,
                                                                        const platform::Bundle& bundle);

 private:
  std::shared_ptr<TLTask<platform::HTTPHeaders>> _getURLRequestHeadersAsyncForCommand(
      const std::shared_ptr<KMRESTCommand>& command) const;

  const std::weak_ptr<KMInstallationIdentifierStoreProvider> dataSource_;
};
