#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "sqlitewrapper/SWTransactionBlocks.h"

class SWDatabase;

// Serialises every use of one SWDatabase on a private serial queue, so that any thread may use it; each
// block runs synchronously for its caller.
class SWDatabaseQueue : public platform::Object {
 public:
  using DatabaseBlock = std::function<void(const std::shared_ptr<SWDatabase>& db)>;
  using TransactionBlock = sw::TransactionBlock;
  using DatabaseFactory = std::function<std::shared_ptr<SWDatabase>(const std::optional<std::string>& path)>;

  static constexpr int kDefaultOpenFlags = 6;  // read-write, create

  // Nullptr, with a log line, when the database cannot be opened.
  static std::shared_ptr<SWDatabaseQueue> databaseQueueWithPath(
      std::optional<std::string> path = std::nullopt, int flags = kDefaultOpenFlags,
      const std::optional<std::string>& vfs = std::nullopt);
  ~SWDatabaseQueue() override;

  const std::optional<std::string>& path() const { return path_; }
  int openFlags() const { return openFlags_; }

  void close();
  // Calling it from inside one of this queue's own blocks would deadlock: the program stops instead.
  void inDatabase(const DatabaseBlock& block);
  // False when the transaction could not begin (the block is then not run) or could not end as asked.
  [[nodiscard]] bool inTransaction(const TransactionBlock& block) { return beginTransaction(false, block); }
  [[nodiscard]] bool inDeferredTransaction(const TransactionBlock& block) {
    return beginTransaction(true, block);
  }
  [[nodiscard]] bool beginTransaction(bool useDeferred, const TransactionBlock& block);
  [[nodiscard]] std::optional<platform::Error> inSavePoint(const TransactionBlock& block);

  // The database, reopened after close; for use inside the queue's blocks.
  std::shared_ptr<SWDatabase> database();

 protected:
  SWDatabaseQueue() = default;
  bool initWithPath(std::optional<std::string> path, int flags, const std::optional<std::string>& vfs);
  // What makes the queue's databases; a subclass may answer a subclass of SWDatabase.
  virtual DatabaseFactory databaseClass() const;

 private:
  std::optional<std::string> path_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<SWDatabase> db_;
  int openFlags_ = kDefaultOpenFlags;
};
