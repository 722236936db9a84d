#pragma once

#include <cstdint>
#include <string>

#include "platform/foundation/Object.h"

struct sqlite3_stmt;

// One prepared SQLite statement, cached by its database or owned by a single execute; finalized when closed.
class SWStatement : public platform::Object {
 public:
  SWStatement() = default;
  explicit SWStatement(sqlite3_stmt* statement) : statement_(statement) {}
  ~SWStatement() override;
  SWStatement(const SWStatement&) = delete;
  SWStatement& operator=(const SWStatement&) = delete;

  void close();
  void reset();

  sqlite3_stmt* statement() const { return statement_; }
  void setStatement(sqlite3_stmt* statement) { statement_ = statement; }
  const std::string& query() const { return query_; }
  void setQuery(std::string query) { query_ = std::move(query); }
  std::int64_t useCount() const { return useCount_; }
  void setUseCount(std::int64_t useCount) { useCount_ = useCount; }
  bool inUse() const { return inUse_; }
  void setInUse(bool inUse) { inUse_ = inUse; }
  // The database's schema version when the statement was prepared; -1 when not known.
  int schemaVersion() const { return schemaVersion_; }
  void setSchemaVersion(int version) { schemaVersion_ = version; }

  std::string description() const override;

 private:
  sqlite3_stmt* statement_ = nullptr;
  std::string query_;
  std::int64_t useCount_ = 0;
  bool inUse_ = false;
  int schemaVersion_ = -1;
};
