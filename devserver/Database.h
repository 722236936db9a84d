// The backend's SQLite file and its connections: one writer, whose transactions run one at a time, and a
// pool of readers that run read-only transactions side by side with it (write-ahead log).
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Storage.h"

namespace devserver {

class Database {
 public:
  // How long a transaction waits for a lock that another process holds before it reports contention.
  static constexpr int kBusyTimeoutMillis = 2000;
  // Indexes made on demand for keys that queries test; more would slow every write.
  static constexpr size_t kMaxFieldIndexes = 32;

  // ":memory:" is a file of its own in a temporary folder, removed when the database is destroyed: readers
  // need a file to share with the writer. Throws StorageError when the file cannot be opened or set up.
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs `work` in a transaction of its own, committed when `work` returns and rolled back when it throws
  // (the exception goes on). Contention for the file's lock throws a StorageError whose isContention() holds.
  void read(const std::function<void(Storage&)>& work);
  void write(const std::function<void(Storage&)>& work);

  // Makes sure that conditions on each key (plain keys only) are served by an index, within the cap.
  void indexKeys(const std::vector<std::string>& keys);

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  using Connection = std::unique_ptr<sqlite3, Closer>;

  Connection open(bool reader) const;
  Connection takeReader();
  void giveBack(Connection connection);

  std::filesystem::path temporaryFolder_;  // empty unless the database lives only as long as this object
  std::string path_;
  std::mutex writerMutex_;
  Connection writer_;
  std::mutex readersMutex_;
  std::vector<Connection> idleReaders_;
  std::mutex indexesMutex_;
  std::set<std::string> indexedKeys_;
};

}  // namespace devserver
