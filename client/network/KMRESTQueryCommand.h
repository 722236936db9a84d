/*
 * Declares the query commands: a find command on a class, a count command derived from an existing
 * find command, and the parameter builder the find command uses, which can also be called on its
 * own.
 */
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "client/network/KMRESTCommand.h"

// Finds and counts on a class.
class KMRESTQueryCommand : public KMRESTCommand {
 public:
  using KMRESTCommand::KMRESTCommand;

  static std::shared_ptr<KMRESTQueryCommand> findCommandForClassWithName(
      const std::string& className, const std::string& order, const platform::Dictionary& conditions,
      const std::optional<std::set<std::string>>& selectedKeys, const std::set<std::string>& includedKeys,
      std::int64_t limit, std::int64_t skip, const platform::Dictionary& extraOptions, bool tracingEnabled,
      std::optional<std::string> sessionToken);
  // Takes any command, not only a query; its path, method and token are reused.
  static std::shared_ptr<KMRESTQueryCommand> countCommandFromFindCommand(const KMRESTCommand& findCommand);

  static platform::Dictionary findCommandParametersWithOrder(
      const std::string& order, const platform::Dictionary& conditions,
      const std::optional<std::set<std::string>>& selectedKeys, const std::set<std::string>& includedKeys,
      std::int64_t limit, std::int64_t skip, const platform::Dictionary& extraOptions, bool tracingEnabled);

  std::string className() const override { return "KMRESTQueryCommand"; }
};
