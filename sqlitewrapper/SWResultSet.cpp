/*
 * Wraps a stepped SQLite statement as a cursor over one query's rows. resultSetWithStatement marks
 * the shared statement in use and ties it to its database. nextWithError steps the statement; when
 * the rows end or a step fails it calls close, which resets and drops the statement and tells the
 * database the set has closed. The getters read the current row through handle(), and hasColumn
 * guards each index, so a bad index or a closed set reads as zero or empty. Column names match
 * case-insensitively through a lowercased name map, which is rebuilt whenever SQLite prepares the
 * statement again.
 */
#include "sqlitewrapper/SWResultSet.h"

#include <sqlite3.h>

#include <cctype>

#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "sqlitewrapper/SWDatabase.h"
#include "sqlitewrapper/SWStatement.h"

using platform::Dictionary;
using platform::Error;
using platform::format;
using platform::log;
using platform::Value;

namespace {

// Goes through unsigned char because std::tolower is undefined for negative char values. Column
// names are compared in this form, so "Score" and "SCORE" both look up "score".
std::string lowercased(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

std::shared_ptr<SWResultSet> SWResultSet::resultSetWithStatement(std::shared_ptr<SWStatement> statement,
                                                                 std::shared_ptr<SWDatabase> parentDB) {
  // Token is private to the class, so this factory is the only way to construct a set, and every
  // set is held by a shared_ptr.
  auto resultSet = std::make_shared<SWResultSet>(Token{});
  // The flag is cleared again by SWStatement::reset, which close calls before it drops the
  // statement.
  statement->setInUse(true);
  resultSet->statement_ = std::move(statement);
  resultSet->parentDB_ = std::move(parentDB);
  return resultSet;
}

// Setting the same database again does not call the detach notification.
void SWResultSet::setParentDB(std::shared_ptr<SWDatabase> parentDB) {
  // The old database keeps only a plain pointer to this set: it must forget it before it loses track of it.
  // It also keeps the set's statement to finalize when it closes, which must happen through the statement.
  if (parentDB_ && parentDB_ != parentDB) parentDB_->resultSetDidDetach(this, statement_);
  parentDB_ = std::move(parentDB);
}

SWResultSet::~SWResultSet() {
  // A set that is dropped without close still resets its statement and reports to its database.
  close();
}

sqlite3_stmt* SWResultSet::handle() const {
  // After close this is null, so every later SQLite call on the set gets a null statement.
  return statement_ ? statement_->statement() : nullptr;
}

// Close can be called more than once: both pointers are cleared, so a second call, such as the
// destructor after next returned false, does nothing. The statement is reset before the database
// is told, so the database never hears of a close while the statement is still mid-step.
void SWResultSet::close() {
  if (statement_) {
    statement_->reset();
    statement_.reset();
  }
  if (parentDB_) {
    parentDB_->resultSetDidClose(this);
    parentDB_.reset();
  }
}

// Stepping

bool SWResultSet::nextWithError(Error* error) {
  sqlite3_stmt* statement = handle();
  // Starting at SQLITE_MISUSE means a closed set goes through stepFailed as misuse without
  // stepping.
  int rc = SQLITE_MISUSE;
  if (statement) {
    // Held through the step: a SQL function may take this set from its database meanwhile.
    const auto db = parentDB_;
    if (db) db->statementWillStep();
    rc = sqlite3_step(statement);
    if (db) db->statementDidStep();
  }
  // A row keeps the set open, so the getters can read it until the next step.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    // The statement is released as soon as the rows run out. A further next() has no handle and
    // takes the MISUSE path.
    close();
    return false;
  }
  stepFailed(rc, error);
  close();
  return false;
}

void SWResultSet::stepFailed(int rc, Error* error) {
  // The message comes from the statement's own connection when there is one, otherwise from the
  // database's handle.
  const char* message = statement_ && statement_->statement()
                            ? sqlite3_errmsg(sqlite3_db_handle(statement_->statement()))
                            : sqlite3_errmsg(parentDB_ ? parentDB_->sqliteHandle() : nullptr);
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    const auto& path = parentDB_ ? parentDB_->databasePath() : std::nullopt;
    log(format("%s:%d Database busy (%@)", "-[SWResultSet nextWithError:]", 158,
               path ? Value(*path) : Value()));
    log("Database busy");
  } else if (rc == SQLITE_ERROR || rc == SQLITE_MISUSE) {
    log(format("Error calling sqlite3_step (%d: %s) rs", rc, message));
  } else {
    log(format("Unknown error calling sqlite3_step (%d: %s) rs", rc, message));
  }
  // With no error pointer the failure is only logged.
  if (!error) return;
  // The database's last error takes priority. Without a database only misuse builds an error here;
  // other codes leave *error as it was.
  if (parentDB_) {
    *error = parentDB_->lastError();
  } else if (rc == SQLITE_MISUSE) {
    *error = Error("SWDatabase", SQLITE_MISUSE,
                   Dictionary{{Error::kLocalizedDescriptionKey, Value("parentDB does not exist")}});
  }
}

bool SWResultSet::hasAnotherRow() const {
  // This reads the database's last result code, not the set's own step. It is false whenever there
  // is no database, including after close.
  return parentDB_ && parentDB_->lastErrorCode() == SQLITE_ROW;
}

// Columns

int SWResultSet::columnCount() const {
  // hasColumn bounds every index by this count, so a set whose count is zero accepts no index.
  return sqlite3_column_count(handle());
}

const std::unordered_map<std::string, int>& SWResultSet::columnNameToIndexMap() {
  // SQLite prepares a statement again when the schema changed under it, and its columns may change with it.
  sqlite3_stmt* statement = handle();
  // The reprepare counter is -1 when there is no statement. For example, a map built at count 0 is
  // rebuilt once a schema change makes SQLite reprepare and the count becomes 1.
  const int prepared = statement ? sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0) : -1;
  if (!columnNameToIndexMap_ || prepared != columnNamesPrepared_) {
    columnNamesPrepared_ = prepared;
    // emplace replaces the old map, so names from an earlier preparation do not survive.
    columnNameToIndexMap_.emplace();
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
      (*columnNameToIndexMap_)[lowercased(sqlite3_column_name(handle(), i))] = i;
    }
  }
  return *columnNameToIndexMap_;
}

int SWResultSet::columnIndexForName(std::string_view columnName) {
  // The lookup is lowercased the same way the map keys are.
  const std::string name = lowercased(columnName);
  const auto& map = columnNameToIndexMap();
  if (const auto found = map.find(name); found != map.end()) return found->second;
  log(format("Warning: I could not find the column named '%@'.", name));
  // The -1 falls outside hasColumn, so every by-name getter turns an unknown name into zero or
  // empty.
  return -1;
}

std::string SWResultSet::columnNameForIndex(int columnIndex) const {
  // An out-of-range index and a null name from SQLite both give an empty string.
  if (!hasColumn(columnIndex)) return "";
  const char* name = sqlite3_column_name(handle(), columnIndex);
  return name ? name : "";
}

// Typed getters. An index outside the row (a column name that was not found, or a closed set) is answered
// here: SQLite would set the connection's error code to SQLITE_RANGE, which hasAnotherRow reads, and it
// does not check a closed set's missing statement in every call.

bool SWResultSet::hasColumn(int columnIndex) const {
  // The index must lie in 0 to count-1. For example, with 3 columns, -1 and 3 are both rejected.
  return columnIndex >= 0 && columnIndex < columnCount();
}

int SWResultSet::intForColumnIndex(int columnIndex) const {
  return hasColumn(columnIndex) ? sqlite3_column_int(handle(), columnIndex) : 0;
}

std::int64_t SWResultSet::longForColumnIndex(int columnIndex) const {
  // Delegates to the 64-bit getter, so both read the same value.
  return longLongIntForColumnIndex(columnIndex);
}

long long SWResultSet::longLongIntForColumnIndex(int columnIndex) const {
  return hasColumn(columnIndex) ? sqlite3_column_int64(handle(), columnIndex) : 0;
}

unsigned long long SWResultSet::unsignedLongLongIntForColumnIndex(int columnIndex) const {
  // The signed value is reinterpreted, so a stored -1 reads as the largest unsigned long long.
  return static_cast<unsigned long long>(longLongIntForColumnIndex(columnIndex));
}

bool SWResultSet::boolForColumnIndex(int columnIndex) const {
  // Any nonzero integer reads as true, as do an out-of-range index (no) — an out-of-range index
  // reads as 0 and therefore false.
  return intForColumnIndex(columnIndex) != 0;
}

double SWResultSet::doubleForColumnIndex(int columnIndex) const {
  return hasColumn(columnIndex) ? sqlite3_column_double(handle(), columnIndex) : 0;
}

bool SWResultSet::columnIndexIsNull(int columnIndex) const {
  // An index outside the row counts as NULL.
  return !hasColumn(columnIndex) || sqlite3_column_type(handle(), columnIndex) == SQLITE_NULL;
}

// SQLite answers a NULL column with a null pointer, so the text and blob getters need no type check of their
// own (one lock of the connection fewer per value).

std::optional<std::string> SWResultSet::stringForColumnIndex(int columnIndex) const {
  const char* text = UTF8StringForColumnIndex(columnIndex);
  if (!text) return std::nullopt;
  // The length is taken after the text call, as SQLite requires for the UTF-8 length, so text with
  // embedded NUL bytes is kept whole.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(handle(), columnIndex)));
}

const char* SWResultSet::UTF8StringForColumnIndex(int columnIndex) const {
  if (!hasColumn(columnIndex)) return nullptr;
  return reinterpret_cast<const char*>(sqlite3_column_text(handle(), columnIndex));
}

std::optional<platform::Data> SWResultSet::dataForColumnIndex(int columnIndex) const {
  // This copies SQLite's bytes into a Data that outlives the next step.
  if (!hasColumn(columnIndex)) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle(), columnIndex));
  // SQLite gives a null pointer both for NULL and for a zero-length blob, so both come back as
  // nullopt here, unlike dataNoCopyForColumnIndex.
  if (!bytes) return std::nullopt;
  return platform::Data(bytes, bytes + sqlite3_column_bytes(handle(), columnIndex));
}

// Unlike the copying getter, this one keeps an empty blob apart from NULL.
std::optional<std::span<const std::uint8_t>> SWResultSet::dataNoCopyForColumnIndex(int columnIndex) const {
  if (!hasColumn(columnIndex)) return std::nullopt;
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle(), columnIndex));
  if (bytes) {
    return std::span<const std::uint8_t>(
        bytes, static_cast<std::size_t>(sqlite3_column_bytes(handle(), columnIndex)));
  }
  // No pointer: a NULL column, or an empty blob.
  if (columnIndexIsNull(columnIndex)) return std::nullopt;
  // A non-NULL column with no bytes gives an empty span rather than nullopt.
  return std::span<const std::uint8_t>();
}

std::optional<platform::Date> SWResultSet::dateForColumnIndex(int columnIndex) const {
  if (columnIndexIsNull(columnIndex)) return std::nullopt;
  // When the database has a date formatter, dates are read as text and parsed by the database.
  // Text that cannot be read yields whatever dateFromString returns.
  if (parentDB_ && parentDB_->hasDateFormatter()) {
    const auto text = stringForColumnIndex(columnIndex);
    return text ? parentDB_->dateFromString(*text) : std::nullopt;
  }
  // Without a formatter the column is taken as seconds since 1970: 86400 gives one day after the
  // epoch.
  return platform::Date::fromSecondsSince1970(doubleForColumnIndex(columnIndex));
}

Value SWResultSet::objectForColumnIndex(int columnIndex) const {
  if (!hasColumn(columnIndex)) return Value::null();
  // The default case takes both TEXT and NULL. For NULL the text pointer is null, so the column
  // yields a null value.
  switch (sqlite3_column_type(handle(), columnIndex)) {
    case SQLITE_INTEGER:
      return Value(longLongIntForColumnIndex(columnIndex));
    case SQLITE_FLOAT:
      return Value(doubleForColumnIndex(columnIndex));
    case SQLITE_BLOB:
      if (auto data = dataForColumnIndex(columnIndex)) return Value(std::move(*data));
      return Value::null();
    default:
      if (auto text = stringForColumnIndex(columnIndex)) return Value(std::move(*text));
      return Value::null();
  }
}

// Row dictionaries

std::optional<Dictionary> SWResultSet::resultDictionary() const {
  // The data count is zero when no row is current: before the first next, after the rows end, or
  // after close.
  if (sqlite3_data_count(handle()) <= 0) {
    log("Warning: There seem to be no columns in this set.");
    return std::nullopt;
  }
  Dictionary row;
  const int count = columnCount();
  // Keys are the names exactly as SQLite reports them.
  for (int i = 0; i < count; ++i) row.set(sqlite3_column_name(handle(), i), objectForColumnIndex(i));
  return row;
}

std::optional<Dictionary> SWResultSet::resultDict() {
  if (sqlite3_data_count(handle()) <= 0) {
    log("Warning: There seem to be no columns in this set.");
    return std::nullopt;
  }
  Dictionary row;
  const int count = columnCount();
  for (int i = 0; i < count; ++i) {
    // Each value is fetched by name, so columns that share a name read the same, last one: for
    // "a", "b", "a" both "a" entries take the value from index 2.
    const std::string name = lowercased(sqlite3_column_name(handle(), i));
    row.set(name, objectForColumn(name));
  }
  return row;
}

void SWResultSet::kvcMagic(
    const std::function<void(const std::string& key, const std::string& value)>& setValueForKey) const {
  const int count = columnCount();
  for (int i = 0; i < count; ++i) {
    // Every value is read as text, with SQLite converting numbers. For example, an integer 7 is
    // handed over as "7".
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle(), i));
    // NULL columns are skipped, so the setter is never called for them.
    if (!text) continue;
    setValueForKey(sqlite3_column_name(handle(), i), text);
  }
}
