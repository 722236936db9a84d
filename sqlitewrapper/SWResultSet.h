#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

struct sqlite3_stmt;

class SWDatabase;
class SWStatement;

// The cursor over the rows of one query, read one next() at a time with typed getters by column index or
// by (case-insensitive) column name. Keeps its database alive until it closes.
class SWResultSet : public platform::Object {
  // Keeps the constructor to resultSetWithStatement: a database hands its sets out shared.
  struct Token {
    explicit Token() = default;
  };

 public:
  static std::shared_ptr<SWResultSet> resultSetWithStatement(std::shared_ptr<SWStatement> statement,
                                                             std::shared_ptr<SWDatabase> parentDB);
  explicit SWResultSet(Token) {}
  ~SWResultSet() override;
  SWResultSet(const SWResultSet&) = delete;
  SWResultSet& operator=(const SWResultSet&) = delete;

  void close();
  bool next() { return nextWithError(nullptr); }
  bool nextWithError(platform::Error* error);
  bool hasAnotherRow() const;

  int columnCount() const;
  // -1, with a warning, for a name the query has no column for.
  int columnIndexForName(std::string_view columnName);
  std::string columnNameForIndex(int columnIndex) const;

  // An index outside the row (a column name that was not found, or a closed set) reads as zero or nil.
  int intForColumnIndex(int columnIndex) const;
  std::int64_t longForColumnIndex(int columnIndex) const;
  long long longLongIntForColumnIndex(int columnIndex) const;
  unsigned long long unsignedLongLongIntForColumnIndex(int columnIndex) const;
  bool boolForColumnIndex(int columnIndex) const;
  double doubleForColumnIndex(int columnIndex) const;
  std::optional<std::string> stringForColumnIndex(int columnIndex) const;
  // SQLite's own text, valid until the next step.
  const char* UTF8StringForColumnIndex(int columnIndex) const;
  std::optional<platform::Data> dataForColumnIndex(int columnIndex) const;
  // SQLite's own bytes, valid until the next step.
  std::optional<std::span<const std::uint8_t>> dataNoCopyForColumnIndex(int columnIndex) const;
  std::optional<platform::Date> dateForColumnIndex(int columnIndex) const;
  bool columnIndexIsNull(int columnIndex) const;
  // A 64-bit integer, a double, data or a string; null for a NULL column.
  platform::Value objectForColumnIndex(int columnIndex) const;

  int intForColumn(std::string_view name) { return intForColumnIndex(columnIndexForName(name)); }
  std::int64_t longForColumn(std::string_view name) { return longForColumnIndex(columnIndexForName(name)); }
  long long longLongIntForColumn(std::string_view name) {
    return longLongIntForColumnIndex(columnIndexForName(name));
  }
  unsigned long long unsignedLongLongIntForColumn(std::string_view name) {
    return unsignedLongLongIntForColumnIndex(columnIndexForName(name));
  }
  bool boolForColumn(std::string_view name) { return boolForColumnIndex(columnIndexForName(name)); }
  double doubleForColumn(std::string_view name) { return doubleForColumnIndex(columnIndexForName(name)); }
  std::optional<std::string> stringForColumn(std::string_view name) {
    return stringForColumnIndex(columnIndexForName(name));
  }
  const char* UTF8StringForColumn(std::string_view name) {
    return UTF8StringForColumnIndex(columnIndexForName(name));
  }
  std::optional<platform::Data> dataForColumn(std::string_view name) {
    return dataForColumnIndex(columnIndexForName(name));
  }
  std::optional<std::span<const std::uint8_t>> dataNoCopyForColumn(std::string_view name) {
    return dataNoCopyForColumnIndex(columnIndexForName(name));
  }
  std::optional<platform::Date> dateForColumn(std::string_view name) {
    return dateForColumnIndex(columnIndexForName(name));
  }
  bool columnIsNull(std::string_view name) { return columnIndexIsNull(columnIndexForName(name)); }
  platform::Value objectForColumn(std::string_view name) {
    return objectForColumnIndex(columnIndexForName(name));
  }

  platform::Value operator[](int columnIndex) { return objectForColumnIndex(columnIndex); }
  platform::Value operator[](std::string_view columnName) { return objectForColumn(columnName); }

  // The current row by column name as SQLite gives it; nil, with a warning, when the row has no data.
  std::optional<platform::Dictionary> resultDictionary() const;
  // The older form, keyed by lowercased column names.
  std::optional<platform::Dictionary> resultDict();
  // Hands every non-NULL column's text to the setter, under the column's name.
  void kvcMagic(
      const std::function<void(const std::string& key, const std::string& value)>& setValueForKey) const;

  const std::shared_ptr<SWDatabase>& parentDB() const { return parentDB_; }
  void setParentDB(std::shared_ptr<SWDatabase> parentDB);
  const std::string& query() const { return query_; }
  void setQuery(std::string query) { query_ = std::move(query); }
  const std::shared_ptr<SWStatement>& statement() const { return statement_; }
  void setStatement(std::shared_ptr<SWStatement> statement) { statement_ = std::move(statement); }

 private:
  sqlite3_stmt* handle() const;
  bool hasColumn(int columnIndex) const;
  const std::unordered_map<std::string, int>& columnNameToIndexMap();
  void stepFailed(int rc, platform::Error* error);

  std::shared_ptr<SWDatabase> parentDB_;
  std::shared_ptr<SWStatement> statement_;
  std::string query_;
  std::optional<std::unordered_map<std::string, int>> columnNameToIndexMap_;
  // How often SQLite had prepared the statement again when the map was built.
  int columnNamesPrepared_ = -1;
};
