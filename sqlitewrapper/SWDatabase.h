#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "sqlitewrapper/SWDateFormatter.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

class SWResultSet;
class SWStatement;

// What a variadic execute binds: anything that makes a dynamic value. A dictionary goes to the
// named-parameter form instead, and a bare nullptr is taken for an absent error out-parameter, never for
// text.
template <class T>
concept SWBindable = std::is_convertible_v<T, platform::Value> &&
                     !std::is_same_v<std::remove_cvref_t<T>, platform::Dictionary> &&
                     !std::is_same_v<std::remove_cvref_t<T>, std::nullptr_t>;

// One connection to one SQLite database: runs SQL with bound arguments, hands out result sets and caches
// prepared statements. Not for sharing between threads; SWDatabaseQueue and SWDatabasePool are for that.
// Always owned through a shared_ptr, so only made by databaseWithPath: result sets keep their database alive.
class SWDatabase : public platform::Object, public std::enable_shared_from_this<SWDatabase> {
 protected:
  // Keeps the constructor to this class and its subclasses; everyone else goes through databaseWithPath.
  struct Token {
    explicit Token() = default;
  };

 public:
  using Arguments = std::vector<platform::Value>;
  using ExecuteStatementsCallback = std::function<int(const platform::Dictionary& row)>;
  using FunctionBlock = std::function<void(sqlite3_context* context, int argc, sqlite3_value** argv)>;

  // A nil path is an in-memory database; an empty path is SQLite's private temporary database.
  static std::shared_ptr<SWDatabase> databaseWithPath(std::optional<std::string> path = std::nullopt);
  SWDatabase(Token, std::optional<std::string> path);
  ~SWDatabase() override;
  SWDatabase(const SWDatabase&) = delete;
  SWDatabase& operator=(const SWDatabase&) = delete;

  const std::optional<std::string>& databasePath() const { return databasePath_; }
  sqlite3* sqliteHandle() const { return db_; }
  std::string sqlitePath() const;

  static std::string sqliteLibVersion();
  static bool isSQLiteThreadSafe();
  static std::string SWDBUserVersion();
  static std::uint32_t SWDBVersion();

  // Opening and closing.
  [[nodiscard]] bool open();
  [[nodiscard]] bool openWithFlags(int flags, const std::optional<std::string>& vfs = std::nullopt);
  // False, with a log line, while a statement of this connection runs (from a SQL function or a row
  // callback): closing would finalize the statement under SQLite's feet.
  [[nodiscard]] bool close();
  [[nodiscard]] bool goodConnection();
  bool databaseExists() const;

  // Busy handling.
  void setMaxBusyRetryTimeInterval(double seconds);
  double maxBusyRetryTimeInterval() const { return maxBusyRetryTimeInterval_; }
  int busyRetryTimeout() const;
  void setBusyRetryTimeout(int timeout);

  // Result sets and the statement cache.
  bool hasOpenResultSets() const { return !openResultSets_.empty(); }
  // Both refuse, with a log line, while a statement of this connection runs.
  void closeOpenResultSets();
  void clearCachedStatements();
  void resultSetDidClose(SWResultSet* resultSet);
  std::shared_ptr<SWStatement> cachedStatementForQuery(std::string_view query) const;
  void setCachedStatement(const std::shared_ptr<SWStatement>& statement, std::string_view query);
  bool shouldCacheStatements() const { return cachedStatements_ != nullptr; }
  void setShouldCacheStatements(bool value);

  // Queries: nullptr on failure. Positional arguments, an array, or a dictionary of ":name" parameters.
  template <SWBindable... Args>
  [[nodiscard]] std::shared_ptr<SWResultSet> executeQuery(std::string_view sql, Args&&... arguments) {
    return runQuery(sql, stackValues(std::forward<Args>(arguments)...), nullptr);
  }
  [[nodiscard]] std::shared_ptr<SWResultSet> executeQuery(std::string_view sql, const Arguments& arguments) {
    return runQuery(sql, arguments, nullptr);
  }
  [[nodiscard]] std::shared_ptr<SWResultSet> executeQuery(std::string_view sql, const Arguments& values,
                                                          platform::Error* error);
  [[nodiscard]] std::shared_ptr<SWResultSet> executeQuery(std::string_view sql,
                                                          const platform::Dictionary& arguments) {
    return runQuery(sql, {}, &arguments);
  }
  // printf-like: each specifier becomes a "?" bound to its argument, whose kind must fit the specifier.
  template <SWBindable... Args>
  [[nodiscard]] std::shared_ptr<SWResultSet> executeQueryWithFormat(std::string_view format,
                                                                    Args&&... arguments) {
    std::string sql;
    Arguments bound;
    extractSQL(format, Arguments{platform::Value(std::forward<Args>(arguments))...}, sql, bound);
    return executeQuery(sql, bound);
  }

  // Updates: whether the statement ran to completion.
  template <SWBindable... Args>
  [[nodiscard]] bool executeUpdate(std::string_view sql, Args&&... arguments) {
    return runUpdate(sql, nullptr, stackValues(std::forward<Args>(arguments)...), nullptr);
  }
  [[nodiscard]] bool executeUpdate(std::string_view sql, const Arguments& arguments) {
    return runUpdate(sql, nullptr, arguments, nullptr);
  }
  [[nodiscard]] bool executeUpdate(std::string_view sql, const Arguments& values, platform::Error* error) {
    return runUpdate(sql, error, values, nullptr);
  }
  [[nodiscard]] bool executeUpdate(std::string_view sql, const platform::Dictionary& arguments) {
    return runUpdate(sql, nullptr, {}, &arguments);
  }
  // The error out-parameter first, then the arguments.
  template <SWBindable... Args>
  [[nodiscard]] bool executeUpdate(std::string_view sql, platform::Error* error, Args&&... arguments) {
    return runUpdate(sql, error, stackValues(std::forward<Args>(arguments)...), nullptr);
  }
  template <SWBindable... Args>
  [[nodiscard]] bool update(std::string_view sql, platform::Error* error, Args&&... arguments) {
    return executeUpdate(sql, error, std::forward<Args>(arguments)...);
  }
  template <SWBindable... Args>
  [[nodiscard]] bool executeUpdateWithFormat(std::string_view format, Args&&... arguments) {
    std::string sql;
    Arguments bound;
    extractSQL(format, Arguments{platform::Value(std::forward<Args>(arguments))...}, sql, bound);
    return executeUpdate(sql, bound);
  }

  // Batches of several statements; the callback sees each result row and stops the batch with non-zero.
  [[nodiscard]] bool executeStatements(std::string_view sql) { return executeStatements(sql, nullptr); }
  [[nodiscard]] bool executeStatements(std::string_view sql, const ExecuteStatementsCallback& block);

  // Errors and counters.
  std::string lastErrorMessage() const;
  int lastErrorCode() const;
  bool hadError() const;
  platform::Error lastError() const;
  platform::Error errorWithMessage(std::string_view message) const;
  std::int64_t lastInsertRowId();
  int changes();

  // Binding.
  void bindObject(const platform::Value& object, int column, sqlite3_stmt* statement) const;
  // Rewrites a printf-like format into SQL with "?" placeholders and the arguments they bind. Raises
  // NSInvalidArgumentException when an argument is missing or of a kind its specifier cannot take.
  void extractSQL(std::string_view format, const Arguments& argumentsList, std::string& sql,
                  Arguments& arguments) const;

  // Dates: seconds since 1970 as a double, or text once a formatter is set.
  static std::shared_ptr<SWDateFormatter> storeableDateFormat(std::string_view format);
  bool hasDateFormatter() const { return dateFormat_ != nullptr; }
  void setDateFormat(std::shared_ptr<SWDateFormatter> format) { dateFormat_ = std::move(format); }
  std::optional<platform::Date> dateFromString(std::string_view text) const;
  std::optional<std::string> stringFromDate(platform::Date date) const;

  // Encryption keys: this build has no encryption, so these change nothing and answer false.
  [[nodiscard]] bool setKey(std::string_view key);
  [[nodiscard]] bool setKeyWithData(const platform::Data& keyData);
  [[nodiscard]] bool rekey(std::string_view key);
  [[nodiscard]] bool rekeyWithData(const platform::Data& keyData);

  // SQL functions: the block lives as long as this connection.
  void makeFunctionNamed(std::string_view name, int maximumArguments, FunctionBlock block);

  bool logsErrors() const { return logsErrors_; }
  void setLogsErrors(bool value) { logsErrors_ = value; }
  bool crashOnErrors() const { return crashOnErrors_; }
  void setCrashOnErrors(bool value) { crashOnErrors_ = value; }
  bool traceExecution() const { return traceExecution_; }
  void setTraceExecution(bool value) { traceExecution_ = value; }
  bool checkedOut() const { return checkedOut_; }
  void setCheckedOut(bool value) { checkedOut_ = value; }

  // Transactions and savepoints.
  [[nodiscard]] bool beginTransaction();
  [[nodiscard]] bool beginDeferredTransaction();
  [[nodiscard]] bool commit();
  [[nodiscard]] bool rollback();
  bool inTransaction() const { return inTransaction_; }
  [[nodiscard]] bool startSavePointWithName(std::string_view name, platform::Error* error = nullptr);
  [[nodiscard]] bool releaseSavePointWithName(std::string_view name, platform::Error* error = nullptr);
  [[nodiscard]] bool rollbackToSavePointWithName(std::string_view name, platform::Error* error = nullptr);
  // Runs the block inside an anonymous savepoint; setting the flag rolls its work back, and so does a throw,
  // which then goes on to the caller.
  [[nodiscard]] std::optional<platform::Error> inSavePoint(const std::function<void(bool& rollback)>& block);

  // Single values from column 0 of the first row; zero or nil without a row.
  template <SWBindable... Args>
  std::optional<std::string> stringForQuery(std::string_view sql, Args&&... arguments) {
    return stringForQuery(sql, Arguments{platform::Value(std::forward<Args>(arguments))...});
  }
  template <SWBindable... Args>
  int intForQuery(std::string_view sql, Args&&... arguments) {
    return intForQuery(sql, Arguments{platform::Value(std::forward<Args>(arguments))...});
  }
  template <SWBindable... Args>
  std::int64_t longForQuery(std::string_view sql, Args&&... arguments) {
    return longForQuery(sql, Arguments{platform::Value(std::forward<Args>(arguments))...});
  }
  template <SWBindable... Args>
  bool boolForQuery(std::string_view sql, Args&&... arguments) {
    return boolForQuery(sql, Arguments{platform::Value(std::forward<Args>(arguments))...});
  }
  template <SWBindable... Args>
  double doubleForQuery(std::string_view sql, Args&&... arguments) {
    return doubleForQuery(sql, Arguments{platform::Value(std::forward<Args>(arguments))...});
  }
  template <SWBindable... Args>
  std::optional<platform::Data> dataForQuery(std::string_view sql, Args&&... arguments) {
    return dataForQuery(sql, Arguments{platform::Value(std::forward<Args>(arguments))...});
  }
  template <SWBindable... Args>
  std::optional<platform::Date> dateForQuery(std::string_view sql, Args&&... arguments) {
    return dateForQuery(sql, Arguments{platform::Value(std::forward<Args>(arguments))...});
  }

  // Schema and checks.
  bool tableExists(std::string_view tableName);
  [[nodiscard]] std::shared_ptr<SWResultSet> getSchema();
  [[nodiscard]] std::shared_ptr<SWResultSet> getTableSchema(std::string_view tableName);
  bool columnExists(std::string_view columnName, std::string_view tableName);
  // The older form, table first.
  bool columnExistsColumnName(std::string_view tableName, std::string_view columnName);
  [[nodiscard]] bool validateSQL(std::string_view sql, platform::Error* error = nullptr);
  std::uint32_t applicationID();
  void setApplicationID(std::uint32_t applicationID);
  std::uint32_t userVersion();
  void setUserVersion(std::uint32_t version);

 private:
  // A result set steps its statement and hands it over when taken from this database while open.
  friend class SWResultSet;

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using StatementCache =
      std::unordered_map<std::string, std::vector<std::shared_ptr<SWStatement>>, StringHash, std::equal_to<>>;

  static int busyHandler(void* context, int count);
  // Keeps the handle only when the open succeeded, and applies the busy time-out to it.
  bool finishOpen(int rc);
  // Whether a statement of this connection is being prepared, bound or stepped right now.
  bool isRunningStatement() const { return isExecutingStatement_ || runningStatements_ > 0; }
  void statementWillStep() { ++runningStatements_; }
  void statementDidStep() { --runningStatements_; }
  // The statement of an open set that was taken from this database: still ours to finalize on close, and
  // only through its SWStatement, which would otherwise finalize it a second time.
  void resultSetDidDetach(SWResultSet* resultSet, const std::shared_ptr<SWStatement>& statement);
  void closeDetachedStatements();
  // The main database's schema version, read again only after the file changed; -1 when it cannot be read.
  int schemaVersion();
  // Prepares an idle cached statement again when the schema changed since it was prepared. SQLite would do so
  // at its next step, but until then it answers the old columns, which a result set may read before stepping.
  void renewIfSchemaChanged(SWStatement& statement, std::string_view sql);

  // The variadic forms keep their arguments on the stack: no allocation beyond the values themselves.
  template <class... Args>
  static std::array<platform::Value, sizeof...(Args)> stackValues(Args&&... arguments) {
    return {platform::Value(std::forward<Args>(arguments))...};
  }

  std::shared_ptr<SWResultSet> runQuery(std::string_view sql, std::span<const platform::Value> array,
                                        const platform::Dictionary* dictionary);
  bool runUpdate(std::string_view sql, platform::Error* error, std::span<const platform::Value> array,
                 const platform::Dictionary* dictionary);
  // Shared by queries and updates: the open and in-use checks, then a cached or freshly prepared statement.
  bool canExecute() const;
  sqlite3_stmt* prepare(std::string_view sql, std::shared_ptr<SWStatement>& cached);
  void logPrepareFailure(std::string_view sql) const;
  // Text and blobs are bound without a copy only where the arguments outlive the statement's step.
  enum class Copy { Transient, Static };
  int bindArguments(sqlite3_stmt* statement, std::span<const platform::Value> array,
                    const platform::Dictionary* dictionary, Copy copy) const;
  // SQLite's answer: anything but SQLITE_OK means the value was not bound.
  int bindValue(const platform::Value& object, int column, sqlite3_stmt* statement, Copy copy) const;
  void discardStatement(const std::shared_ptr<SWStatement>& cached, sqlite3_stmt* statement) const;
  void warnInUse() const;

  std::shared_ptr<SWResultSet> firstRow(std::string_view sql, const Arguments& arguments);
  std::optional<std::string> stringForQuery(std::string_view sql, const Arguments& arguments);
  int intForQuery(std::string_view sql, const Arguments& arguments);
  std::int64_t longForQuery(std::string_view sql, const Arguments& arguments);
  bool boolForQuery(std::string_view sql, const Arguments& arguments);
  double doubleForQuery(std::string_view sql, const Arguments& arguments);
  std::optional<platform::Data> dataForQuery(std::string_view sql, const Arguments& arguments);
  std::optional<platform::Date> dateForQuery(std::string_view sql, const Arguments& arguments);
  std::uint32_t pragmaValue(std::string_view sql);
  void setPragmaValue(const std::string& sql);

  sqlite3* db_ = nullptr;
  std::optional<std::string> databasePath_;
  bool logsErrors_ = true;
  bool crashOnErrors_ = false;
  bool traceExecution_ = false;
  bool checkedOut_ = false;
  bool isExecutingStatement_ = false;
  // Steps under way: result sets' next, batches. A SQL function or row callback may run inside them.
  int runningStatements_ = 0;
  // Why the last open failed, reported while there is no handle to ask; cleared by the next open.
  int openErrorCode_ = 0;
  std::string openErrorMessage_;
  bool inTransaction_ = false;
  double maxBusyRetryTimeInterval_ = 2.0;
  double startBusyRetryTime_ = 0;
  std::unique_ptr<StatementCache> cachedStatements_;
  // The cache entry found last: a loop of one statement then skips hashing its text every time.
  mutable const StatementCache::value_type* lastCacheEntry_ = nullptr;
  sqlite3_stmt* schemaVersionStatement_ = nullptr;
  int schemaVersion_ = -1;
  unsigned schemaCheckedAtDataVersion_ = 0;
  std::unordered_set<SWResultSet*> openResultSets_;
  std::vector<std::weak_ptr<SWStatement>> detachedStatements_;
  std::vector<std::unique_ptr<FunctionBlock>> openFunctions_;
  std::shared_ptr<SWDateFormatter> dateFormat_;
};
