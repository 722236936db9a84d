#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/query/KMQueryState.h"
#include "client/runtime/TLTask.h"

class KumoManager;
class KMRESTCommand;
class TLCancellationToken;

// Runs query states on the network: builds the find or count command and turns the reply into objects.
class KMQueryController : public std::enable_shared_from_this<KMQueryController> {
  struct Passkey {};

 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;
  using TokenPtr = std::shared_ptr<TLCancellationToken>;

  KMQueryController(Passkey, std::weak_ptr<KumoManager> dataSource);

  virtual ~KMQueryController() = default;
  static std::shared_ptr<KMQueryController> controllerWithCommonDataSource(
      std::weak_ptr<KumoManager> dataSource);

  // An array of objects in the order of the reply.
  Task findObjectsAsyncForQueryState(const KMQueryState& state, const TokenPtr& token,
                                     const std::optional<std::string>& sessionToken);
  // The number of matches.
  Task countObjectsAsyncForQueryState(const KMQueryState& state, const TokenPtr& token,
                                      const std::optional<std::string>& sessionToken);

  virtual Task runNetworkCommandAsync(const std::shared_ptr<KMRESTCommand>& command, const TokenPtr& token,
                                      const KMQueryState& state);

  static std::shared_ptr<KMRESTCommand> findCommandForQueryState(
      const KMQueryState& state, const std::optional<std::string>& sessionToken);

 protected:
  // For subclasses, which are made through their own factories.
  explicit KMQueryController(std::weak_ptr<KumoManager> dataSource) : dataSource_(std::move(dataSource)) {}
  std::shared_ptr<KumoManager> dataSource() const { return dataSource_.lock(); }

 private:
  std::weak_ptr<KumoManager> dataSource_;
};
