/*
 * Callers get the adapter through sharedInstance() or create(), request access with permissions,
 * and receive a token or an error through AccessHandler. Renewals report the store's long result
 * code through RenewHandler. One mutex guards all lazily loaded members, because the adapter is
 * reached from store callbacks and from the main queue.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/frameworks/AccountStore.h"

namespace platformkit {

// The Plaza account entered in the device's settings, through the system account store loaded by name;
// where the Accounts framework is absent there is no store and every operation reports failure.
class PZSystemAccountStoreAdapter final : public std::enable_shared_from_this<PZSystemAccountStoreAdapter> {
  // The constructor must be public for make_shared, but only code that can name this private type
  // can call it.
  struct Token {};

 public:
  using AccessHandler =
      std::function<void(std::optional<std::string> token, std::shared_ptr<platform::Error>)>;
  using RenewHandler = std::function<void(long result, std::shared_ptr<platform::Error>)>;

  static std::shared_ptr<PZSystemAccountStoreAdapter> sharedInstance();
  static void setSharedInstance(std::shared_ptr<PZSystemAccountStoreAdapter> adapter);
  static std::shared_ptr<PZSystemAccountStoreAdapter> create();
  explicit PZSystemAccountStoreAdapter(Token);

  // Starts from the value persisted in the user defaults; the setter writes it back.
  bool forceBlockingRenew() const;
  void setForceBlockingRenew(bool force);
  std::optional<std::string> accessTokenString();

  void requestAccessToPlazaAccountStore(const std::set<std::string>& permissions,
                                        const std::optional<std::string>& defaultAudience, bool isReauthorize,
                                        const std::optional<std::string>& appID, AccessHandler handler);
  // With retrying true, a result with neither a token nor an error goes straight to the handler
  // instead of triggering a renewal.
  void requestAccessToPlazaAccountStore(const platform::Dictionary& options, bool retrying,
                                        AccessHandler handler);
  void renewSystemAuthorization(RenewHandler handler);

 private:
  std::shared_ptr<platform::AccountStore> accountStore();
  std::optional<platform::AccountStore::AccountType> accountType();

  mutable platform::Mutex mutex_;
  // Separates "not yet tried" from "tried and found no store", so a failed load is not repeated.
  bool storeLoaded_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<platform::AccountStore> store_ GUARDED_BY(mutex_);
  // Set only by a lookup done while a store exists; stays empty until then.
  std::optional<platform::AccountStore::AccountType> type_ GUARDED_BY(mutex_);
  bool forceBlockingRenew_ GUARDED_BY(mutex_) = false;
};

}  // namespace platformkit
