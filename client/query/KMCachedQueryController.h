#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/query/KMQueryController.h"

// The query controller without the offline store: keeps raw query replies in the key-value cache under the
// command's cache key and answers from it as the state's cache policy says.
class KMCachedQueryController : public KMQueryController {
  struct Passkey {};

 public:
  KMCachedQueryController(Passkey, std::weak_ptr<KumoManager> dataSource)
      : KMQueryController(std::move(dataSource)) {}
  static std::shared_ptr<KMCachedQueryController> controllerWithCommonDataSource(
      std::weak_ptr<KumoManager> dataSource);

  Task runNetworkCommandAsync(const std::shared_ptr<KMRESTCommand>& command, const TokenPtr& token,
                              const KMQueryState& state) override;

  std::string cacheKeyForQueryState(const KMQueryState& state,
                                    const std::optional<std::string>& sessionToken) const;
  bool hasCachedResultForQueryState(const KMQueryState& state,
                                    const std::optional<std::string>& sessionToken) const;
  void clearCachedResultForQueryState(const KMQueryState& state,
                                      const std::optional<std::string>& sessionToken) const;
  void clearAllCachedResults() const;

 private:
  Task networkRunAsync(const std::shared_ptr<KMRESTCommand>& command, const TokenPtr& token,
                       const KMQueryState& state);
  Task cacheReadAsync(const std::shared_ptr<KMRESTCommand>& command, const KMQueryState& state) const;
};
