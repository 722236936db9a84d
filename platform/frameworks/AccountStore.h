#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

// The shape of the system's account store (the Accounts framework): account types, access requests,
// accounts with their OAuth credential, credential renewal. No such store exists on this machine; the
// framework registry offers one only when a test registers a double.
class AccountStore {
 public:
  struct AccountType {
    std::string identifier;
  };
  struct Account {
    std::string oauthToken;  // the credential's token; empty when the account has none
  };
  enum RenewResult : long { kRenewed = 0, kRejected = 1, kFailed = 2 };
  using AccessCompletion = std::function<void(bool granted, std::shared_ptr<Error> error)>;
  using RenewCompletion = std::function<void(long result, std::shared_ptr<Error> error)>;

  virtual ~AccountStore() = default;

  virtual std::optional<AccountType> accountTypeWithAccountTypeIdentifier(const std::string& identifier) = 0;
  virtual bool accessGranted(const AccountType& type) = 0;
  virtual std::vector<Account> accountsWithAccountType(const AccountType& type) = 0;
  // Answers on a thread of the store's own.
  virtual void requestAccessToAccountsWithType(const AccountType& type, const Dictionary& options,
                                               AccessCompletion completion) = 0;
  virtual void renewCredentialsForAccount(const Account& account, RenewCompletion completion) = 0;
};

}  // namespace platform
