// SWDatabase's transactions, savepoints, single-value queries, schema checks and pragmas.
#include <sqlite3.h>

#include <atomic>
#include <cctype>

#include "platform/foundation/Format.h"
#include "sqlitewrapper/SWDatabase.h"
#include "sqlitewrapper/SWResultSet.h"
#include "sqlitewrapper/SWTransactionBlocks.h"

using Arguments = SWDatabase::Arguments;
using platform::Error;
using platform::format;

namespace {

// Doubles each single quote so the name can sit inside a '...' SQL literal, for example a'b
// becomes a''b; callers add the surrounding quotes themselves.
std::string quoted(std::string_view name) {
  std::string escaped;
  escaped.reserve(name.size());
  for (const char c : name) {
    escaped.push_back(c);
    if (c == '\'') escaped.push_back('\'');
  }
  return escaped;
}

// Lowercases byte by byte; the cast to unsigned char keeps bytes above 127 valid for std::tolower.
std::string lowercased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

// Transactions

bool SWDatabase::beginTransaction() {
  // inTransaction_ changes only when the statement succeeds, so a failed begin leaves the flag as
  // it was; the same holds for the deferred form, commit and rollback.
  const bool ok = executeUpdate("begin exclusive transaction");
  if (ok) inTransaction_ = true;
  return ok;
}

bool SWDatabase::beginDeferredTransaction() {
  const bool ok = executeUpdate("begin deferred transaction");
  if (ok) inTransaction_ = true;
  return ok;
}

// A failed commit leaves inTransaction_ true, since the transaction may still be open.
bool SWDatabase::commit() {
  const bool ok = executeUpdate("commit transaction");
  if (ok) inTransaction_ = false;
  return ok;
}

bool SWDatabase::rollback() {
  const bool ok = executeUpdate("rollback transaction");
  if (ok) inTransaction_ = false;
  return ok;
}

// Savepoints

bool SWDatabase::startSavePointWithName(std::string_view name, Error* error) {
  // The name goes through quoted() inside the literal. *error is filled from lastError() only on
  // failure and only when a pointer is given, the same as in the release and rollback forms.
  const bool ok = executeUpdate(format("savepoint '%@';", quoted(name)));
  if (!ok && error) *error = lastError();
  return ok;
}

bool SWDatabase::releaseSavePointWithName(std::string_view name, Error* error) {
  const bool ok = executeUpdate(format("release savepoint '%@';", quoted(name)));
  if (!ok && error) *error = lastError();
  return ok;
}

bool SWDatabase::rollbackToSavePointWithName(std::string_view name, Error* error) {
  const bool ok = executeUpdate(format("rollback transaction to savepoint '%@';", quoted(name)));
  if (!ok && error) *error = lastError();
  return ok;
}

// The static atomic counter gives every call a distinct name, even across threads, such as
// dbSavePoint0 and then dbSavePoint1. The wrapping lambda ignores the database that runSavePoint
// passes in and forwards only the rollback flag; a null block is allowed and runs nothing.
std::optional<Error> SWDatabase::inSavePoint(const std::function<void(bool& rollback)>& block) {
  static std::atomic<unsigned long> savePointIndex{0};
  const std::string name = format("dbSavePoint%ld", static_cast<long long>(savePointIndex++));
  return sw::runSavePoint(shared_from_this(), name, [&](const std::shared_ptr<SWDatabase>&, bool& rollback) {
    if (block) block(rollback);
  });
}

// Single-value queries

std::shared_ptr<SWResultSet> SWDatabase::firstRow(std::string_view sql, const Arguments& arguments) {
  // Returns the set still open and already on its first row; nullptr covers both a failed query
  // and a query that yields no rows.
  auto resultSet = executeQuery(sql, arguments);
  if (!resultSet || !resultSet->next()) return nullptr;
  return resultSet;
}

namespace {

// Reads column 0 of the row, then lets go of the set so that its statement goes back to the cache.
template <class T, class Read>
T readAndClose(const std::shared_ptr<SWResultSet>& resultSet, T none, Read read) {
  // No row, or a failed query, yields the given 'none' value. Closing after the read frees the
  // statement at once instead of when the last shared_ptr goes.
  if (!resultSet) return none;
  T value = read(*resultSet);
  resultSet->close();
  return value;
}

}  // namespace

std::optional<std::string> SWDatabase::stringForQuery(std::string_view sql, const Arguments& arguments) {
  return readAndClose<std::optional<std::string>>(firstRow(sql, arguments), std::nullopt,
                                                  [](SWResultSet& rs) { return rs.stringForColumnIndex(0); });
}

// 0 comes back both for no row and for a stored 0, so callers cannot tell them apart; longForQuery
// and doubleForQuery behave the same way.
int SWDatabase::intForQuery(std::string_view sql, const Arguments& arguments) {
  return readAndClose<int>(firstRow(sql, arguments), 0,
                           [](SWResultSet& rs) { return rs.intForColumnIndex(0); });
}

std::int64_t SWDatabase::longForQuery(std::string_view sql, const Arguments& arguments) {
  return readAndClose<std::int64_t>(firstRow(sql, arguments), 0,
                                    [](SWResultSet& rs) { return rs.longForColumnIndex(0); });
}

// False is returned both when there is no row and when the stored value reads as false.
bool SWDatabase::boolForQuery(std::string_view sql, const Arguments& arguments) {
  return readAndClose<bool>(firstRow(sql, arguments), false,
                            [](SWResultSet& rs) { return rs.boolForColumnIndex(0); });
}

double SWDatabase::doubleForQuery(std::string_view sql, const Arguments& arguments) {
  return readAndClose<double>(firstRow(sql, arguments), 0.0,
                              [](SWResultSet& rs) { return rs.doubleForColumnIndex(0); });
}

std::optional<platform::Data> SWDatabase::dataForQuery(std::string_view sql, const Arguments& arguments) {
  return readAndClose<std::optional<platform::Data>>(
      firstRow(sql, arguments), std::nullopt, [](SWResultSet& rs) { return rs.dataForColumnIndex(0); });
}

std::optional<platform::Date> SWDatabase::dateForQuery(std::string_view sql, const Arguments& arguments) {
  return readAndClose<std::optional<platform::Date>>(
      firstRow(sql, arguments), std::nullopt, [](SWResultSet& rs) { return rs.dateForColumnIndex(0); });
}

// Schema and checks

bool SWDatabase::tableExists(std::string_view tableName) {
  // Matches the name without regard to case by lowercasing both sides, so "Users" finds a table
  // named users. Only entries of type 'table' count, not views or indexes.
  const auto resultSet = executeQuery(
      "select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?", lowercased(tableName));
  if (!resultSet) return false;
  // A first row exists exactly when a matching table does.
  const bool exists = resultSet->next();
  resultSet->close();
  return exists;
}

// Combines the main and temp schemas and leaves out the names SQLite reserves with the sqlite_
// prefix. The rows are sorted by table, then by type in descending order, then by name.
std::shared_ptr<SWResultSet> SWDatabase::getSchema() {
  return executeQuery(
      "SELECT type, name, tbl_name, rootpage, sql FROM (SELECT * FROM sqlite_master UNION ALL SELECT * FROM "
      "sqlite_temp_master) WHERE type != 'meta' AND name NOT LIKE 'sqlite_%' ORDER BY tbl_name, type DESC, "
      "name");
}

std::shared_ptr<SWResultSet> SWDatabase::getTableSchema(std::string_view tableName) {
  // Quotes in the name are doubled, as in a savepoint name, so that one cannot end the literal early.
  return executeQuery(format("pragma table_info('%@')", quoted(tableName)));
}

// Lowercases both names. Each table_info row is compared on its "name" column, and a null name
// counts as an empty string. The set is closed on both the early return and the fall-through path.
bool SWDatabase::columnExists(std::string_view columnName, std::string_view tableName) {
  const std::string column = lowercased(columnName);
  const auto resultSet = getTableSchema(lowercased(tableName));
  if (!resultSet) return false;
  while (resultSet->next()) {
    if (lowercased(resultSet->stringForColumn("name").value_or("")) == column) {
      resultSet->close();
      return true;
    }
  }
  resultSet->close();
  return false;
}

// Takes the same arguments in the other order and forwards them to columnExists.
bool SWDatabase::columnExistsColumnName(std::string_view tableName, std::string_view columnName) {
  return columnExists(columnName, tableName);
}

bool SWDatabase::validateSQL(std::string_view sql, Error* error) {
  sqlite3_stmt* statement = nullptr;
  // Only prepares the statement and never steps it, so nothing is run. Finalizing afterwards is
  // harmless on both paths, because sqlite3_finalize does nothing with a null statement.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  const bool valid = rc == SQLITE_OK;
  // The error code and message are read before the statement is finalized, while the connection
  // still reports the failed prepare.
  if (!valid && error) {
    *error =
        Error("NSCocoaErrorDomain", lastErrorCode(),
              platform::Dictionary{{Error::kLocalizedDescriptionKey, platform::Value(lastErrorMessage())}});
  }
  sqlite3_finalize(statement);
  return valid;
}

// Pragmas

std::uint32_t SWDatabase::pragmaValue(std::string_view sql) {
  // Returns 0 for a failed query or a query with no row. The 64-bit value read is cut to 32 bits.
  const auto resultSet = executeQuery(sql);
  if (!resultSet) return 0;
  std::uint32_t value = 0;
  if (resultSet->next()) value = static_cast<std::uint32_t>(resultSet->longLongIntForColumnIndex(0));
  resultSet->close();
  return value;
}

void SWDatabase::setPragmaValue(const std::string& sql) {
  const auto resultSet = executeQuery(sql);
  if (!resultSet) return;
  // Setting the pragma is the step itself; there is no row to read.
  (void)resultSet->next();
  resultSet->close();
}

std::uint32_t SWDatabase::applicationID() {
  return pragmaValue("pragma application_id");
}

void SWDatabase::setApplicationID(std::uint32_t applicationID) {
  setPragmaValue(format("pragma application_id=%d", static_cast<int>(applicationID)));
}

std::uint32_t SWDatabase::userVersion() {
  return pragmaValue("pragma user_version");
}

void SWDatabase::setUserVersion(std::uint32_t version) {
  setPragmaValue(format("pragma user_version = %d", static_cast<int>(version)));
}
