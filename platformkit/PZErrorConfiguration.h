#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "platformkit/PZErrorRecoveryConfiguration.h"

namespace platformkit {

class PZZozedRequest;

// Maps a Zozed AZI error code and subcode ("*" for any) to its recovery: built-in defaults, then the
// server configuration's categories merged over them.
class PZErrorConfiguration final : public platform::Object {
 public:
  using Table =
      std::map<std::string, std::map<std::string, std::shared_ptr<const PZErrorRecoveryConfiguration>>>;

  // The default table.
  PZErrorConfiguration();
  explicit PZErrorConfiguration(Table table) : table_(std::move(table)) {}

  // Merges a list of category entries; entries of the wrong shape are skipped.
  void parseArray(const platform::Value& array);
  std::shared_ptr<const PZErrorRecoveryConfiguration> recoveryConfigurationForCode(
      const std::optional<std::string>& code, const std::optional<std::string>& subcode,
      const PZZozedRequest* request) const;
  const Table& table() const { return table_; }

  platform::Value encode() const;
  static std::shared_ptr<PZErrorConfiguration> decode(const platform::Value& value);

 private:
  Table table_;
};

}  // namespace platformkit
