/*
 * Owns the SQLite file through one writer connection, guarded by a mutex, and a pool of reader
 * connections that are opened on demand and reused. read() and write() wrap the caller's work in
 * BEGIN or BEGIN IMMEDIATE and COMMIT through runTransaction, rolling back when anything is
 * thrown. The constructor creates the schema on the writer and seeds the set of indexed keys.
 * indexKeys() extends that set under its own mutex and then creates the indexes in a write
 * transaction.
 */
#include "Database.h"

#include <cstdlib>

#include "StorageError.h"

namespace devserver {

namespace {

void execute(sqlite3* db, const char* sql) {
  // The StorageError is built from the connection's current error state.
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw StorageError::of(db);
}

// Never throws: SQLite may already have rolled the transaction back itself (a full disk, an I/O error).
void rollBack(sqlite3* db) noexcept {
  // Autocommit off means a transaction is still open and needs rolling back.
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void runTransaction(sqlite3* db, const char* begin, Storage& storage,
                    const std::function<void(Storage&)>& work) {
  // If BEGIN fails, the error is thrown before work runs, so there is nothing to roll back.
  execute(db, begin);
  try {
    work(storage);
    execute(db, "COMMIT");
  } catch (...) {
    rollBack(db);
    throw;
  }
}

std::filesystem::path makeTemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "devserver-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw StorageError(SQLITE_CANTOPEN, "cannot make a temporary folder");
  return pattern;
}

}  // namespace

Database::Database(const std::string& path) {
  // SQLite counts every allocation under one global lock unless told not to, which serialises the readers.
  // It refuses once initialised, which is harmless.
  static const int configured [[maybe_unused]] = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  if (path == ":memory:") {
    temporaryFolder_ = makeTemporaryFolder();
    path_ = (temporaryFolder_ / "data.sqlite").string();
  } else {
    path_ = path;
  }
  try {
    // The writer must come first: only it may create the file, and it switches the file to WAL,
    // which readers need.
    writer_ = open(false);
    Storage storage(writer_.get());
    storage.createSchema();
    for (auto& key : storage.fieldIndexKeys()) indexedKeys_.insert(std::move(key));
  } catch (...) {
    writer_.reset();
    if (!temporaryFolder_.empty()) std::filesystem::remove_all(temporaryFolder_);
    throw;
  }
}

Database::~Database() {
  // Every connection is closed before the temporary folder holding the file is removed.
  idleReaders_.clear();
  writer_.reset();
  std::error_code ignored;
  if (!temporaryFolder_.empty()) std::filesystem::remove_all(temporaryFolder_, ignored);
}

Database::Connection Database::open(bool reader) const {
  sqlite3* raw = nullptr;
  // NOMUTEX fits because each connection is used by one thread at a time: the writer under
  // writerMutex_, and a reader only by whoever took it from the pool.
  const int flags = SQLITE_OPEN_READWRITE | (reader ? 0 : SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  const int result = sqlite3_open_v2(path_.c_str(), &raw, flags, nullptr);
  // The handle is owned before the result is checked, so a handle that SQLite returns with a
  // failure is still closed.
  Connection connection(raw);
  if (result != SQLITE_OK) {
    throw StorageError(
        result, "cannot open database " + path_ + ": " + (raw ? sqlite3_errmsg(raw) : "out of memory"));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMillis);
  if (!reader) {
    // A process that dies loses nothing committed in this mode; only a power cut could lose the last commits.
    execute(raw, "PRAGMA journal_mode = WAL");
    execute(raw, "PRAGMA synchronous = NORMAL");
  } else {
    // Readers cannot write even if the work tries to.
    execute(raw, "PRAGMA query_only = 1");
  }
  return connection;
}

Database::Connection Database::takeReader() {
  {
    std::lock_guard lock(readersMutex_);
    if (!idleReaders_.empty()) {
      Connection connection = std::move(idleReaders_.back());
      idleReaders_.pop_back();
      return connection;
    }
  }
  // A new reader is opened outside the lock, so other threads can take or return readers
  // meanwhile.
  return open(true);
}

void Database::giveBack(Connection connection) {
  std::lock_guard lock(readersMutex_);
  idleReaders_.push_back(std::move(connection));
}

void Database::read(const std::function<void(Storage&)>& work) {
  Connection connection = takeReader();
  Storage storage(connection.get());
  try {
    runTransaction(connection.get(), "BEGIN", storage, work);
  } catch (...) {
    // The reader goes back to the pool on failure too; rollBack has ended any open transaction.
    giveBack(std::move(connection));
    throw;
  }
  giveBack(std::move(connection));
}

void Database::write(const std::function<void(Storage&)>& work) {
  // Writes inside this process queue on the mutex. BEGIN IMMEDIATE takes the file's write lock at
  // once, so contention shows at BEGIN rather than partway through.
  std::lock_guard lock(writerMutex_);
  Storage storage(writer_.get());
  runTransaction(writer_.get(), "BEGIN IMMEDIATE", storage, work);
}

void Database::indexKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> missing;
  {
    std::lock_guard lock(indexesMutex_);
    for (const auto& key : keys) {
      // A key is skipped if it is not plain, already indexed, or the set already holds
      // kMaxFieldIndexes (32) keys. Once 32 are recorded, no key is ever added.
      if (!isPlainKey(key) || indexedKeys_.contains(key) || indexedKeys_.size() >= kMaxFieldIndexes) continue;
      // Recording the key before the index exists keeps two requests from both trying to create
      // it.
      indexedKeys_.insert(key);
      missing.push_back(key);
    }
  }
  if (missing.empty()) return;
  try {
    // write() takes writerMutex_, which is why this must not be called from inside a write.
    write([&missing](Storage& storage) {
      for (const auto& key : missing) storage.createFieldIndex(key);
    });
  } catch (const StorageError&) {
    // An index only speeds queries up: a busy writer leaves it for a later query to make.
    std::lock_guard lock(indexesMutex_);
    for (const auto& key : missing) indexedKeys_.erase(key);
  }
}

}  // namespace devserver
