/*
 * Wraps one SQLite connection handle: opening and closing it, preparing and running statements,
 * and binding values. Queries and updates pass canExecute, mark the database in use with an
 * ExecutingScope, get a handle from prepare and bind through bindArguments. prepare reuses an idle
 * cached SWStatement, re-preparing it when the schema changed, or prepares afresh. A query returns
 * an SWResultSet that stays in openResultSets_ until it reports closing or detaching. An update
 * steps once, then resets or finalizes. close finalizes cached, detached and result-set statements
 * before closing the handle. extractSQL turns a printf-like format into SQL with ? placeholders
 * and a checked argument list.
 */
#include "sqlitewrapper/SWDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <random>
#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "sqlitewrapper/SWResultSet.h"
#include "sqlitewrapper/SWStatement.h"

using Arguments = SWDatabase::Arguments;
using platform::Dictionary;
using platform::Error;
using platform::format;
using platform::log;
using platform::Value;

namespace {

// Clears the in-use flag on every way out of an execute.
class ExecutingScope {
 public:
  explicit ExecutingScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~ExecutingScope() { flag_ = false; }
  ExecutingScope(const ExecutingScope&) = delete;
  ExecutingScope& operator=(const ExecutingScope&) = delete;

 private:
  bool& flag_;
};

// Counts a step of the connection under way for the length of a scope.
class SteppingScope {
 public:
  explicit SteppingScope(int& count) : count_(count) { ++count_; }
  ~SteppingScope() { --count_; }
  SteppingScope(const SteppingScope&) = delete;
  SteppingScope& operator=(const SteppingScope&) = delete;

 private:
  int& count_;
};

// Wall-clock seconds as a double, fractional part kept; busyHandler only uses differences of two
// readings.
double referenceTimeNow() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

int randomBusySleepMilliseconds() {
  thread_local std::mt19937 generator{std::random_device{}()};
  // A wait of 50 to 99 milliseconds. The generator is per thread and seeded once, so no lock is
  // needed, and the spread makes two waiting connections less likely to retry in step.
  return 50 + std::uniform_int_distribution<int>(0, 49)(generator);
}

// The 64-bit forms take any length: an int length would wrap for text or blobs over 2 GiB. Too long a value
// fails with SQLITE_TOOBIG instead of being cut short.
int bindText(sqlite3_stmt* statement, int column, std::string_view text, sqlite3_destructor_type keep) {
  // The size goes to SQLite as a 64-bit count with SQLITE_UTF8, so the text need not end in a NUL.
  return sqlite3_bind_text64(statement, column, text.data(), text.size(), keep, SQLITE_UTF8);
}

// The unsigned kinds keep their bits: a value above the signed range is stored as the negative with the same
// bits.
int bindNumber(const platform::Number& number, int column, sqlite3_stmt* statement) {
  switch (number.typeCode()) {
    case 'c':
    case 'C':
    case 's':
    case 'S':
    case 'i':
    case 'B':
      return sqlite3_bind_int(statement, column, number.intValue());
    case 'I':
    case 'q':
    case 'Q':
      return sqlite3_bind_int64(statement, column,
                                static_cast<sqlite3_int64>(number.unsignedLongLongValue()));
    case 'f':
    case 'd':
      return sqlite3_bind_double(statement, column, number.doubleValue());
    default:
      // Any other kind is bound as its string form, copied because that string is a temporary.
      return bindText(statement, column, number.stringValue(), SQLITE_TRANSIENT);
  }
}

// SQLite calls this once per result row of sqlite3_exec. NULL columns become Value::null, and a
// nonzero return from the callback makes sqlite3_exec stop with SQLITE_ABORT.
int executeRowCallback(void* context, int columns, char** values, char** names) {
  auto& block = *static_cast<const SWDatabase::ExecuteStatementsCallback*>(context);
  Dictionary row;
  for (int i = 0; i < columns; ++i) {
    row.set(names[i], values[i] ? Value(values[i]) : Value::null());
  }
  return block(row);
}

void functionTrampoline(sqlite3_context* context, int argc, sqlite3_value** argv) {
  // The user data is the FunctionBlock that makeFunctionNamed stored in openFunctions_.
  auto& block = *static_cast<SWDatabase::FunctionBlock*>(sqlite3_user_data(context));
  try {
    block(context, argc, argv);
  } catch (const std::exception& exception) {
    // Unwinding through SQLite's C frames is undefined; report it as the function's error instead.
    sqlite3_result_error(context, exception.what(), -1);
  } catch (...) {
    sqlite3_result_error(context, "unknown exception", -1);
  }
}

}  // namespace

// Creation and identity

std::shared_ptr<SWDatabase> SWDatabase::databaseWithPath(std::optional<std::string> path) {
  return std::make_shared<SWDatabase>(Token{}, std::move(path));
}

SWDatabase::SWDatabase(Token, std::optional<std::string> path) : databasePath_(std::move(path)) {
  // An assert, so the check only runs in builds that keep asserts.
  assert(sqlite3_threadsafe() && "the SQLite library must be built thread-safe");
}

SWDatabase::~SWDatabase() {
  // Nothing can be stepping here: every statement's caller holds this database.
  (void)close();
}

std::string SWDatabase::sqlitePath() const {
  // Without a path the database lives in memory and is gone once closed.
  if (!databasePath_) return ":memory:";
  return *databasePath_;
}

std::string SWDatabase::sqliteLibVersion() {
  return format("%s", sqlite3_libversion());
}

bool SWDatabase::isSQLiteThreadSafe() {
  return sqlite3_threadsafe() != 0;
}

std::string SWDatabase::SWDBUserVersion() {
  return "2.5";
}

std::uint32_t SWDatabase::SWDBVersion() {
  static const std::uint32_t version = [] {
    std::string text = SWDBUserVersion();
    // "2.5" has one dot, so it becomes "2.5.0". With the dots removed that is "250", read as hex:
    // 0x250, which is 592. Computed once and cached in the static.
    if (std::count(text.begin(), text.end(), '.') < 2) text += ".0";
    std::erase(text, '.');
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  }();
  return version;
}

// Opening and closing

bool SWDatabase::open() {
  // An open database answers true without reopening, so later flags or a different vfs are not
  // applied.
  if (db_) return true;
  // The open errors from an earlier failed attempt are cleared so lastErrorCode does not report
  // them.
  openErrorCode_ = SQLITE_OK;
  openErrorMessage_.clear();
  return finishOpen(sqlite3_open(sqlitePath().c_str(), &db_));
}

bool SWDatabase::openWithFlags(int flags, const std::optional<std::string>& vfs) {
  if (db_) return true;
  openErrorCode_ = SQLITE_OK;
  openErrorMessage_.clear();
  // A null vfs name selects SQLite's default.
  return finishOpen(sqlite3_open_v2(sqlitePath().c_str(), &db_, flags, vfs ? vfs->c_str() : nullptr));
}

bool SWDatabase::finishOpen(int rc) {
  if (rc != SQLITE_OK) {
    log(format("error opening!: %d", rc));
    // sqlite3_open can hand back a handle even when it fails, and its error code is more exact
    // than rc; without a handle the message comes from rc itself.
    openErrorCode_ = db_ ? sqlite3_errcode(db_) : rc;
    openErrorMessage_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    // A dead handle kept here would make the next open answer yes without trying again.
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // A fresh handle has no busy handler, so an interval set earlier is installed again here.
  if (maxBusyRetryTimeInterval_ > 0) setMaxBusyRetryTimeInterval(maxBusyRetryTimeInterval_);
  return true;
}

bool SWDatabase::close() {
  // A running statement makes close refuse and return false, leaving everything open.
  if (isRunningStatement()) {
    warnInUse();
    return false;
  }
  // A result set may hold the last reference to this database and let go of it below.
  const auto keepAlive = weak_from_this().lock();
  // Every statement must be finalized before sqlite3_close, or the close fails with SQLITE_BUSY.
  clearCachedStatements();
  closeDetachedStatements();
  closeOpenResultSets();
  sqlite3_finalize(schemaVersionStatement_);
  schemaVersionStatement_ = nullptr;
  // -1 marks the schema version unknown, so the next schemaVersion reads it afresh.
  schemaVersion_ = -1;
  // A database that was never opened still counts as closed.
  if (!db_) return true;
  int rc = sqlite3_close(db_);
  // BUSY or LOCKED here means statements are still live. sqlite3_next_stmt with nullptr returns
  // the first remaining one, so the loop finalizes until none is left.
  if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
    bool finalizedAny = false;
    while (sqlite3_stmt* leaked = sqlite3_next_stmt(db_, nullptr)) {
      log("Closing leaked statement");
      sqlite3_finalize(leaked);
      finalizedAny = true;
    }
    if (finalizedAny) rc = sqlite3_close(db_);
  }
  // A BUSY or LOCKED result from the second close is not logged, and past this point the handle is
  // dropped and true returned either way.
  if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) log(format("error closing!: %d", rc));
  db_ = nullptr;
  return true;
}

bool SWDatabase::goodConnection() {
  if (!db_) return false;
  // A real query against sqlite_master, so an unreadable or unusable file fails here even though
  // the handle exists.
  const auto resultSet = executeQuery("select name from sqlite_master where type='table'");
  if (!resultSet) return false;
  resultSet->close();
  return true;
}

bool SWDatabase::databaseExists() const {
  if (db_) return true;
  log(format("The SWDatabase %@ is not open.", description()));
  return false;
}

// Busy handling

void SWDatabase::setMaxBusyRetryTimeInterval(double seconds) {
  // Kept even while closed, so finishOpen can install it when the database opens.
  maxBusyRetryTimeInterval_ = seconds;
  if (!db_) return;
  if (seconds > 0) {
    sqlite3_busy_handler(db_, &SWDatabase::busyHandler, this);
  } else {
    // With no handler, a locked database fails with SQLITE_BUSY at once.
    sqlite3_busy_handler(db_, nullptr, nullptr);
  }
}

int SWDatabase::busyHandler(void* context, int count) {
  auto& self = *static_cast<SWDatabase*>(context);
  // On the first call of a wait, count is 0: the start is recorded and SQLite retries at once
  // without sleeping.
  if (count == 0) {
    self.startBusyRetryTime_ = referenceTimeNow();
    return 1;
  }
  // Returning 0 makes SQLite give up with SQLITE_BUSY. With a 2-second interval and 50 to 99 ms
  // sleeps, that is roughly 20 to 40 retries.
  if (referenceTimeNow() - self.startBusyRetryTime_ >= self.maxBusyRetryTimeInterval_) return 0;
  const int requested = randomBusySleepMilliseconds();
  // sqlite3_sleep returns the milliseconds it actually slept, which differs when the platform
  // cannot sleep that finely.
  const int slept = sqlite3_sleep(requested);
  if (slept != requested) {
    log(format(
        "WARNING: Requested sleep of %i milliseconds, but SQLite returned %i. Maybe SQLite wasn't built "
        "with HAVE_USLEEP=1?",
        requested, slept));
  }
  return 1;
}

// Kept only to log a warning; it always answers -1.
int SWDatabase::busyRetryTimeout() const {
  log(format("%s:%d", "-[SWDatabase busyRetryTimeout]", __LINE__));
  log("SWDB: busyRetryTimeout no longer works, please use maxBusyRetryTimeInterval");
  return -1;
}

void SWDatabase::setBusyRetryTimeout(int) {
  log(format("%s:%d", "-[SWDatabase setBusyRetryTimeout:]", __LINE__));
  log("SWDB: setBusyRetryTimeout does nothing, please use setMaxBusyRetryTimeInterval:");
}

// Result sets and the statement cache

void SWDatabase::closeOpenResultSets() {
  if (isRunningStatement()) {
    warnInUse();
    return;
  }
  // A set may hold the last reference to this database.
  const auto keepAlive = weak_from_this().lock();
  // Copied because close calls back into resultSetDidClose, which erases from openResultSets_
  // while the loop would still be walking it.
  const auto resultSets = openResultSets_;
  for (SWResultSet* resultSet : resultSets) {
    // Closing lets go of the set's statement and of this database, and takes the set off the list.
    resultSet->close();
    // Erasing again is harmless when the set already took itself off.
    openResultSets_.erase(resultSet);
  }
}

void SWDatabase::resultSetDidClose(SWResultSet* resultSet) {
  openResultSets_.erase(resultSet);
}

void SWDatabase::resultSetDidDetach(SWResultSet* resultSet, const std::shared_ptr<SWStatement>& statement) {
  // A detached set leaves the open list, but its statement is held weakly here so close can still
  // close it if it is alive.
  openResultSets_.erase(resultSet);
  if (!statement) return;
  // Entries whose statements are already gone are pruned first, so the list does not grow with
  // each detach.
  std::erase_if(detachedStatements_, [](const auto& held) { return held.expired(); });
  detachedStatements_.push_back(statement);
}

void SWDatabase::closeDetachedStatements() {
  for (const auto& held : detachedStatements_) {
    if (const auto statement = held.lock()) statement->close();
  }
  detachedStatements_.clear();
}

void SWDatabase::clearCachedStatements() {
  if (!cachedStatements_) return;
  // Clearing is refused while a statement runs, since it could be one of these.
  if (isRunningStatement()) {
    warnInUse();
    return;
  }
  for (auto& [query, statements] : *cachedStatements_) {
    for (const auto& statement : statements) statement->close();
  }
  cachedStatements_->clear();
  // lastCacheEntry_ points into the map, so it must be dropped with the entries.
  lastCacheEntry_ = nullptr;
}

std::shared_ptr<SWStatement> SWDatabase::cachedStatementForQuery(std::string_view query) const {
  if (!cachedStatements_) return nullptr;
  // lastCacheEntry_ remembers the previous lookup, so the same query run again skips the map
  // search.
  if (!lastCacheEntry_ || lastCacheEntry_->first != query) {
    const auto found = cachedStatements_->find(query);
    if (found == cachedStatements_->end()) return nullptr;
    lastCacheEntry_ = &*found;
  }
  // The first statement of the query that is not in use is returned. When all are busy, the result
  // is null, and the caller prepares another one that is added to the same list.
  for (const auto& statement : lastCacheEntry_->second) {
    if (!statement->inUse()) return statement;
  }
  return nullptr;
}

void SWDatabase::setCachedStatement(const std::shared_ptr<SWStatement>& statement, std::string_view query) {
  if (!cachedStatements_) return;
  statement->setQuery(std::string(query));
  // The schema version at caching time lets renewIfSchemaChanged see later changes.
  if (db_) statement->setSchemaVersion(schemaVersion());
  auto found = cachedStatements_->find(query);
  // A query not yet cached gets a new, empty list.
  if (found == cachedStatements_->end()) found = cachedStatements_->emplace(std::string(query), 0).first;
  found->second.push_back(statement);
}

void SWDatabase::setShouldCacheStatements(bool value) {
  if (value) {
    if (!cachedStatements_) cachedStatements_ = std::make_unique<StatementCache>();
    return;
  }
  // Turning caching off drops the cache and the pointer into it together.
  cachedStatements_.reset();
  lastCacheEntry_ = nullptr;
}

// Running statements

bool SWDatabase::canExecute() const {
  if (!databaseExists()) return false;
  // A second execute while one is under way is refused rather than nested.
  if (isExecutingStatement_) {
    warnInUse();
    return false;
  }
  return true;
}

void SWDatabase::warnInUse() const {
  log(format("The SWDatabase %@ is currently in use.", description()));
}

// When a cached statement is reused, cached is set and its handle returned. Otherwise cached stays
// null and the returned handle is new, and the caller must cache or finalize it.
sqlite3_stmt* SWDatabase::prepare(std::string_view sql, std::shared_ptr<SWStatement>& cached) {
  if (cachedStatements_) {
    cached = cachedStatementForQuery(sql);
    if (cached) {
      // Idle statements went back to the cache reset; only one left mid-step needs it again.
      if (sqlite3_stmt_busy(cached->statement())) cached->reset();
      renewIfSchemaChanged(*cached, sql);
      return cached->statement();
    }
  }
  sqlite3_stmt* statement = nullptr;
  // The length is passed explicitly because a string_view need not end in a NUL.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
  if (rc == SQLITE_OK) return statement;
  logPrepareFailure(sql);
  // crashOnErrors_ turns a failed prepare into an abort.
  if (crashOnErrors_) std::abort();
  sqlite3_finalize(statement);
  return nullptr;
}

int SWDatabase::schemaVersion() {
  // Cheap to ask: the pager's count of changes to the file, by this connection or another.
  unsigned dataVersion = 0;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &dataVersion) != SQLITE_OK) return -1;
  if (schemaVersion_ >= 0 && dataVersion == schemaCheckedAtDataVersion_) return schemaVersion_;
  if (!schemaVersionStatement_ &&
      sqlite3_prepare_v2(db_, "pragma schema_version", -1, &schemaVersionStatement_, nullptr) != SQLITE_OK) {
    return -1;
  }
  const bool read = sqlite3_step(schemaVersionStatement_) == SQLITE_ROW;
  schemaVersion_ = read ? sqlite3_column_int(schemaVersionStatement_, 0) : -1;
  sqlite3_reset(schemaVersionStatement_);
  // Read after the pragma, whose read transaction may have found the file changed.
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_DATA_VERSION, &schemaCheckedAtDataVersion_);
  return schemaVersion_;
}

void SWDatabase::renewIfSchemaChanged(SWStatement& statement, std::string_view sql) {
  const int current = schemaVersion();
  // When the version is unknown or unchanged, the statement is left alone.
  if (current < 0 || current == statement.schemaVersion()) return;
  sqlite3_stmt* renewed = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &renewed, nullptr) != SQLITE_OK) {
    // Left as it is: its own step reports what is wrong with it now.
    sqlite3_finalize(renewed);
    return;
  }
  // The old handle is finalized only after the new one is ready, so the SWStatement always holds a
  // working handle.
  sqlite3_finalize(statement.statement());
  statement.setStatement(renewed);
  statement.setSchemaVersion(current);
}

void SWDatabase::logPrepareFailure(std::string_view sql) const {
  if (!logsErrors_) return;
  log(format("DB Error: %d \"%@\"", lastErrorCode(), lastErrorMessage()));
  log(format("DB Query: %@", sql));
  log(format("DB Path: %@", databasePath_ ? Value(*databasePath_) : Value()));
}

void SWDatabase::discardStatement(const std::shared_ptr<SWStatement>& cached, sqlite3_stmt* statement) const {
  // A cached statement goes back to the cache idle; finalizing it would leave a dead handle there.
  if (cached) {
    cached->reset();
    return;
  }
  sqlite3_finalize(statement);
}

std::shared_ptr<SWResultSet> SWDatabase::executeQuery(std::string_view sql, const Arguments& values,
                                                      Error* error) {
  auto resultSet = runQuery(sql, values, nullptr);
  if (!resultSet && error) *error = lastError();
  return resultSet;
}

std::shared_ptr<SWResultSet> SWDatabase::runQuery(std::string_view sql, std::span<const Value> array,
                                                  const Dictionary* dictionary) {
  // A dictionary, when given, takes precedence over the array in bindArguments.
  if (!canExecute()) return nullptr;
  ExecutingScope executing(isExecutingStatement_);
  if (traceExecution_) log(format("%@ executeQuery: %@", description(), sql));

  std::shared_ptr<SWStatement> statement;
  sqlite3_stmt* handle = prepare(sql, statement);
  if (!handle) return nullptr;
  // The first step comes after this call returns, when the arguments may be gone: SQLite keeps copies.
  if (bindArguments(handle, array, dictionary, Copy::Transient) != sqlite3_bind_parameter_count(handle)) {
    // For example, "where a = ? and b = ?" with one value binds 1 of 2 parameters and is refused
    // here.
    log("Error: the bind count is not correct for the # of variables (executeQuery)");
    discardStatement(statement, handle);
    return nullptr;
  }
  // A statement that did not come from the cache is wrapped now, and cached when caching is on.
  if (!statement) {
    statement = std::make_shared<SWStatement>(handle);
    if (cachedStatements_) setCachedStatement(statement, sql);
  }
  // The result set holds this database through shared_from_this, so the database must be owned by
  // a shared_ptr, as databaseWithPath does.
  auto resultSet = SWResultSet::resultSetWithStatement(statement, shared_from_this());
  resultSet->setQuery(std::string(sql));
  // A raw pointer, tracked until the set reports that it closed or detached.
  openResultSets_.insert(resultSet.get());
  statement->setUseCount(statement->useCount() + 1);
  return resultSet;
}

bool SWDatabase::runUpdate(std::string_view sql, Error* error, std::span<const Value> array,
                           const Dictionary* dictionary) {
  if (!canExecute()) return false;
  ExecutingScope executing(isExecutingStatement_);
  if (traceExecution_) log(format("%@ executeUpdate: %@", description(), sql));

  std::shared_ptr<SWStatement> statement;
  sqlite3_stmt* handle = prepare(sql, statement);
  if (!handle) {
    if (error) *error = errorWithMessage(lastErrorMessage());
    return false;
  }
  // The arguments outlive the one step below; a cached statement is always rebound before its next step.
  const int bound = bindArguments(handle, array, dictionary, Copy::Static);
  const int parameters = sqlite3_bind_parameter_count(handle);
  if (bound != parameters) {
    log(
        format("Error: the bind count (%d) is not correct for the # of variables in the query (%d) (%@) "
               "(executeUpdate)",
               bound, parameters, sql));
    discardStatement(statement, handle);
    return false;
  }

  // Exactly one step. A statement that yields a row gives SQLITE_ROW, which counts as failure in
  // the return below.
  const int rc = sqlite3_step(handle);
  if (rc != SQLITE_DONE && logsErrors_) {
    const char* message = sqlite3_errmsg(db_);
    if (rc == SQLITE_ERROR) {
      log(format("Error calling sqlite3_step (%d: %s) SQLITE_ERROR", rc, message));
    } else if (rc == SQLITE_MISUSE) {
      log(format("Error calling sqlite3_step (%d: %s) SQLITE_MISUSE", rc, message));
    } else {
      log(format("Unknown error calling sqlite3_step (%d: %s) eu", rc, message));
    }
    log(format("DB Query: %@", sql));
  }

  if (cachedStatements_ && !statement) {
    statement = std::make_shared<SWStatement>(handle);
    setCachedStatement(statement, sql);
  }
  int closeRc;
  // A cached statement is reset for its next use; an uncached one is finalized, as no one else
  // holds it.
  if (statement) {
    statement->setUseCount(statement->useCount() + 1);
    closeRc = sqlite3_reset(handle);
  } else {
    closeRc = sqlite3_finalize(handle);
  }
  if (closeRc != SQLITE_OK && logsErrors_) {
    log(format("Unknown error finalizing or resetting statement (%d: %s)", closeRc, sqlite3_errmsg(db_)));
    log(format("DB Query: %@", sql));
  }
  return rc == SQLITE_DONE || rc == SQLITE_OK;
}

bool SWDatabase::executeStatements(std::string_view sql, const ExecuteStatementsCallback& block) {
  // canExecute is not used here; the run is counted through runningStatements_ instead of the
  // in-use flag.
  if (!databaseExists()) return false;
  SteppingScope stepping(runningStatements_);
  // Copied so sqlite3_exec gets a NUL-terminated string.
  const std::string text(sql);
  char* errorText = nullptr;
  std::exception_ptr thrown;
  // The callback may throw; unwinding through SQLite's C frames is undefined, so stop the batch and rethrow.
  ExecuteStatementsCallback guarded;
  if (block) {
    // Captured by reference; guarded and thrown live until sqlite3_exec returns.
    guarded = [&](const Dictionary& row) {
      try {
        return block(row);
      } catch (...) {
        thrown = std::current_exception();
        // A nonzero return stops sqlite3_exec, so no later row or statement runs after a throw.
        return 1;
      }
    };
  }
  // Without a block, SQLite gets no callback and discards the rows.
  const int rc = sqlite3_exec(db_, text.c_str(), guarded ? &executeRowCallback : nullptr,
                              guarded ? &guarded : nullptr, &errorText);
  if (errorText && logsErrors_) log(format("Error inserting batch: %s", errorText));
  // The message is allocated by SQLite and freed with sqlite3_free before any rethrow, so it is
  // not lost.
  sqlite3_free(errorText);
  if (thrown) std::rethrow_exception(thrown);
  return rc == SQLITE_OK;
}

// Errors and counters

std::string SWDatabase::lastErrorMessage() const {
  // After a failed open there is no handle, so the saved open error is reported instead.
  if (!db_ && openErrorCode_ != SQLITE_OK) return openErrorMessage_;
  return sqlite3_errmsg(db_);
}

int SWDatabase::lastErrorCode() const {
  if (!db_ && openErrorCode_ != SQLITE_OK) return openErrorCode_;
  return sqlite3_errcode(db_);
}

bool SWDatabase::hadError() const {
  const int code = lastErrorCode();
  // Only the error codes from 1 to 99 count; SQLITE_OK, SQLITE_ROW and SQLITE_DONE do not.
  return code > SQLITE_OK && code < SQLITE_ROW;
}

Error SWDatabase::lastError() const {
  return errorWithMessage(lastErrorMessage());
}

Error SWDatabase::errorWithMessage(std::string_view message) const {
  // The error domain is "SWDatabase", and the code is the current error code.
  return Error("SWDatabase", lastErrorCode(), Dictionary{{Error::kLocalizedDescriptionKey, Value(message)}});
}

std::int64_t SWDatabase::lastInsertRowId() {
  // SQLite reads the counters straight from the handle; a closed database has none to read.
  if (!db_) return 0;
  if (isExecutingStatement_) {
    warnInUse();
    return 0;
  }
  // Marked in use for the read, like an execute.
  ExecutingScope executing(isExecutingStatement_);
  return sqlite3_last_insert_rowid(db_);
}

int SWDatabase::changes() {
  if (!db_) return 0;
  if (isExecutingStatement_) {
    warnInUse();
    return 0;
  }
  ExecutingScope executing(isExecutingStatement_);
  return sqlite3_changes(db_);
}

// Binding

void SWDatabase::bindObject(const Value& object, int column, sqlite3_stmt* statement) const {
  // The caller may step the statement after the value is gone.
  bindValue(object, column, statement, Copy::Transient);
}

int SWDatabase::bindValue(const Value& object, int column, sqlite3_stmt* statement, Copy copy) const {
  const sqlite3_destructor_type keep = copy == Copy::Static ? SQLITE_STATIC : SQLITE_TRANSIENT;
  // Both nil and null bind as SQL NULL.
  if (object.isNil() || object.isNull()) return sqlite3_bind_null(statement, column);
  if (const auto* data = object.data()) {
    static constexpr std::uint8_t empty = 0;
    // SQLite binds NULL for a null data pointer, so an empty blob points at one static byte and
    // binds a zero-length blob.
    const void* bytes = data->empty() ? &empty : data->data();
    return sqlite3_bind_blob64(statement, column, bytes, data->size(), keep);
  }
  if (const auto* date = object.date()) {
    // With a date format, a date is stored as text, copied since the string is temporary; without
    // one it is stored as seconds since 1970.
    if (dateFormat_) return bindText(statement, column, dateFormat_->stringFromDate(*date), SQLITE_TRANSIENT);
    return sqlite3_bind_double(statement, column, date->timeIntervalSince1970());
  }
  if (const auto* number = object.number()) return bindNumber(*number, column, statement);
  if (const auto* text = object.string()) return bindText(statement, column, *text, keep);
  // Any other kind is bound as its description text.
  return bindText(statement, column, object.description(), SQLITE_TRANSIENT);
}

int SWDatabase::bindArguments(sqlite3_stmt* statement, std::span<const Value> array,
                              const Dictionary* dictionary, Copy copy) const {
  // Named parameters take the form ":key". For example, {"id": 1} with "where id = :id" finds
  // index 1 and binds 1 of 1. Unknown names are skipped and not counted, so the caller's count
  // check fails.
  if (dictionary) {
    int bound = 0;
    for (const auto& [key, value] : *dictionary) {
      const std::string name = ":" + key;
      if (traceExecution_) log(format("%@ = %@", name, value));
      const int index = sqlite3_bind_parameter_index(statement, name.c_str());
      if (index < 1) {
        log(format("Could not find index for %@", key));
        continue;
      }
      if (bindValue(value, index, statement, copy) == SQLITE_OK) ++bound;
    }
    return bound;
  }
  const int parameters = sqlite3_bind_parameter_count(statement);
  // A value SQLite refuses (too big) is not counted: the bind-count check then fails the statement rather
  // than run it with NULL in that place.
  int bound = 0;
  // Values beyond the parameter count are ignored; too few values leave bound below the count.
  for (int index = 0; index < parameters && static_cast<std::size_t>(index) < array.size(); ++index) {
    const Value& value = array[static_cast<std::size_t>(index)];
    if (traceExecution_) {
      if (const auto* data = value.data()) {
        log(format("data: %ld bytes", static_cast<long long>(data->size())));
      } else {
        log(format("obj: %@", value));
      }
    }
    // SQLite's parameter indexes start at 1.
    if (bindValue(value, index + 1, statement, copy) == SQLITE_OK) ++bound;
  }
  return bound;
}

// Dates

std::shared_ptr<SWDateFormatter> SWDatabase::storeableDateFormat(std::string_view format) {
  return std::make_shared<SWDateFormatter>(format);
}

std::optional<platform::Date> SWDatabase::dateFromString(std::string_view text) const {
  if (!dateFormat_) return std::nullopt;
  return dateFormat_->dateFromString(text);
}

std::optional<std::string> SWDatabase::stringFromDate(platform::Date date) const {
  if (!dateFormat_) return std::nullopt;
  return dateFormat_->stringFromDate(date);
}

// Encryption keys

bool SWDatabase::setKey(std::string_view key) {
  return setKeyWithData(platform::Data(key.begin(), key.end()));
}

bool SWDatabase::setKeyWithData(const platform::Data&) {
  return false;
}

bool SWDatabase::rekey(std::string_view key) {
  return rekeyWithData(platform::Data(key.begin(), key.end()));
}

bool SWDatabase::rekeyWithData(const platform::Data&) {
  return false;
}

// SQL functions

void SWDatabase::makeFunctionNamed(std::string_view name, int maximumArguments, FunctionBlock block) {
  if (!databaseExists()) return;
  // Each block is held through unique_ptr, so its address stays valid as SQLite's user data even
  // when the vector grows.
  openFunctions_.push_back(std::make_unique<FunctionBlock>(std::move(block)));
  const std::string functionName(name);
  // maximumArguments is SQLite's argument count for the function, where -1 means any number.
  sqlite3_create_function(db_, functionName.c_str(), maximumArguments, SQLITE_UTF8,
                          openFunctions_.back().get(), &functionTrampoline, nullptr, nullptr);
}

// The format forms

namespace {

// Names an argument's kind for the refusal messages below.
std::string kindName(const Value& value) {
  switch (value.type()) {
    case Value::Type::Nil:
      return "nil";
    case Value::Type::Null:
      return "null";
    case Value::Type::Number:
      return value.number()->isFloatingPoint() ? "a floating number" : "an integer number";
    case Value::Type::String:
      return "a string";
    default:
      return format("\"%@\"", value.description());
  }
}

// Hands out the format's arguments in order, refusing one whose kind its specifier cannot read.
class FormatArguments {
 public:
  // Holds a reference, so the list must outlive this object.
  explicit FormatArguments(const Arguments& list) : list_(list) {}

  const Value& any(std::string_view specifier) {
    // More specifiers than arguments raises here: "%@ %@" with one argument reports argument 2.
    if (next_ >= list_.size()) {
      platform::Exception::raise(platform::Exception::kInvalidArgument,
                                 format("SQL format: no argument for %%%@ (argument %ld)", specifier,
                                        static_cast<long long>(next_ + 1)));
    }
    return list_[next_++];
  }

  // An integer number within the range of the specifier's C type: one outside it would be cut short.
  template <class T>
  T integer(std::string_view specifier) {
    const Value& value = any(specifier);
    const auto* number = value.number();
    if (!number || number->isFloatingPoint()) refuse(specifier, "an integer number", value);
    if (!fits<T>(*number)) outOfRange(specifier);
    // The cast happens only after fits has checked the range, so it cannot wrap.
    return number->isUnsigned() ? static_cast<T>(number->unsignedLongLongValue())
                                : static_cast<T>(number->longLongValue());
  }

  double floating(std::string_view specifier) {
    const Value& value = any(specifier);
    const auto* number = value.number();
    if (!number || !number->isFloatingPoint()) refuse(specifier, "a floating number", value);
    return number->doubleValue();
  }

  // Refuses the argument read last.
  [[noreturn]] void outOfRange(std::string_view specifier) const {
    platform::Exception::raise(
        platform::Exception::kInvalidArgument,
        format("SQL format: argument %ld (%@) is out of range for %%%@", static_cast<long long>(next_),
               list_[next_ - 1].description(), specifier));
  }

  float singleFloating(std::string_view specifier) {
    const double value = floating(specifier);
    // Infinities and NaN pass through unchanged, while a finite 1e39 exceeds float's range and is
    // refused.
    if (std::isfinite(value) && std::abs(value) > std::numeric_limits<float>::max()) {
      outOfRange(specifier);
    }
    return static_cast<float>(value);
  }

  const std::string& string(std::string_view specifier) {
    const Value& value = any(specifier);
    const auto* text = value.string();
    if (!text) refuse(specifier, "a string", value);
    return *text;
  }

 private:
  template <class T>
  static bool fits(const platform::Number& number) {
    // cmp_less_equal and cmp_greater_equal compare across signedness without conversion. For
    // unsigned int, -1 is refused; an unsigned 300 fits short; 2^63 is refused for long long.
    if (number.isUnsigned()) {
      return number.unsignedLongLongValue() <= static_cast<unsigned long long>(std::numeric_limits<T>::max());
    }
    const long long signedValue = number.longLongValue();
    if (signedValue < 0) return std::cmp_greater_equal(signedValue, std::numeric_limits<T>::min());
    return std::cmp_less_equal(signedValue, std::numeric_limits<T>::max());
  }

  [[noreturn]] void refuse(std::string_view specifier, std::string_view expected, const Value& value) const {
    // next_ has already moved past the argument, so here it is that argument's 1-based number.
    platform::Exception::raise(platform::Exception::kInvalidArgument,
                               format("SQL format: %%%@ needs %@ but argument %ld is %@", specifier, expected,
                                      static_cast<long long>(next_), kindName(value)));
  }

  const Arguments& list_;
  std::size_t next_ = 0;
};

bool isIntegerConversion(char c) {
  return c == 'd' || c == 'u';
}

// Reads the length-modified specifier that starts at format[i] ('h', 'q' or 'l'). Returns the number of
// characters it took, or 0 when the form is incomplete.
std::size_t readModified(std::string_view format, std::size_t i, FormatArguments& arguments, Value& value) {
  const char modifier = format[i];
  const auto at = [&](std::size_t k) { return i + k < format.size() ? format[i + k] : '\0'; };
  // "%hi" reads a short, "%hu" an unsigned short, "%qi" a long long and "%qu" an unsigned long
  // long.
  if (modifier == 'h' || modifier == 'q') {
    const char conversion = at(1);
    if (conversion != 'i' && conversion != 'u') return 0;
    const std::string_view specifier = format.substr(i, 2);
    if (modifier == 'h') {
      value = conversion == 'i' ? Value(arguments.integer<short>(specifier))
                                : Value(arguments.integer<unsigned short>(specifier));
    } else {
      value = conversion == 'i' ? Value(arguments.integer<long long>(specifier))
                                : Value(arguments.integer<unsigned long long>(specifier));
    }
    return 2;
  }
  // "%ld" and "%lu" read long and unsigned long.
  if (isIntegerConversion(at(1))) {
    const std::string_view specifier = format.substr(i, 2);
    value = at(1) == 'd' ? Value(arguments.integer<long>(specifier))
                         : Value(arguments.integer<unsigned long>(specifier));
    return 2;
  }
  // "%lld" and "%llu" read long long and unsigned long long, taking three characters.
  if (at(1) == 'l' && isIntegerConversion(at(2))) {
    const std::string_view specifier = format.substr(i, 3);
    value = at(2) == 'd' ? Value(arguments.integer<long long>(specifier))
                         : Value(arguments.integer<unsigned long long>(specifier));
    return 3;
  }
  return 0;
}

}  // namespace

// last holds the previous character: a '%' is never copied, and the character after it selects the
// specifier. For example, "a = %d and b = %@" with 5 and "x" gives "a = ? and b = ?" with
// arguments 5 and "x".
void SWDatabase::extractSQL(std::string_view format, const Arguments& argumentsList, std::string& sql,
                            Arguments& arguments) const {
  FormatArguments next(argumentsList);
  sql.clear();
  arguments.clear();
  char last = '\0';
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char current = format[i];
    if (last != '%') {
      if (current != '%') sql.push_back(current);
      last = current;
      continue;
    }
    last = current;
    const std::string_view specifier = format.substr(i, 1);
    Value value;
    switch (current) {
      case '@':
        value = next.any(specifier);
        // A nil argument is written as the literal NULL and gets no placeholder; a null value is
        // still bound.
        if (value.isNil()) {
          sql += "NULL";
          continue;
        }
        break;
      case 'c': {
        // Either signedness of char: the byte is what counts.
        const int character = next.integer<short>(specifier);
        // Read through short's range, then limited to -128 through 255, so both signed and
        // unsigned bytes are accepted.
        if (character < std::numeric_limits<signed char>::min() ||
            character > std::numeric_limits<unsigned char>::max()) {
          next.outOfRange(specifier);
        }
        value = std::string(1, static_cast<char>(character));
        break;
      }
      case 's':
        value = next.string(specifier);
        break;
      case 'd':
      case 'D':
      case 'i':
        value = next.integer<int>(specifier);
        break;
      case 'u':
      case 'U':
        value = next.integer<unsigned int>(specifier);
        break;
      case 'f':
        value = next.floating(specifier);
        break;
      case 'g':
        value = next.singleFloating(specifier);
        break;
      case 'h':
      case 'q':
      case 'l': {
        const std::size_t taken = readModified(format, i, next, value);
        // For example, "%lx" copies "l" and then "x" as ordinary text, and "%llx" copies "ll".
        if (taken == 0) {
          // An incomplete form is copied as it stands, without its percent sign.
          const std::size_t length = current == 'l' && i + 1 < format.size() && format[i + 1] == 'l' ? 2 : 1;
          sql += format.substr(i, length);
          i += length - 1;
          continue;
        }
        // Skips the characters readModified consumed beyond the current one.
        i += taken - 1;
        break;
      }
      default:
        // An unknown specifier is copied without its percent sign and takes no argument.
        sql.push_back(current);
        continue;
    }
    // The placeholder and its value are added together, so the Nth ? always matches the Nth
    // argument.
    sql.push_back('?');
    arguments.push_back(std::move(value));
  }
}
