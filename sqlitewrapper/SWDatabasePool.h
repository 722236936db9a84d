#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "sqlitewrapper/SWTransactionBlocks.h"

class SWDatabase;
class SWDatabasePool;

// Told by a pool when it makes a new connection; may refuse it.
class SWDatabasePoolDelegate {
 public:
  virtual ~SWDatabasePoolDelegate() = default;
  virtual bool databasePoolShouldAddDatabaseToPool(SWDatabasePool&, const std::shared_ptr<SWDatabase>&) {
    return true;
  }
  virtual void databasePoolDidAddDatabase(SWDatabasePool&, const std::shared_ptr<SWDatabase>&) {}
};

// Hands out connections to one database file, one caller at a time each: a checked-in one when there is one
// (last in, first out), else a new one up to an optional maximum.
class SWDatabasePool : public platform::Object {
  // Keeps the constructor to databasePoolWithPath: a pool is shared by the threads that use it.
  struct Token {
    explicit Token() = default;
  };

 public:
  using DatabaseBlock = std::function<void(const std::shared_ptr<SWDatabase>& db)>;
  using TransactionBlock = sw::TransactionBlock;

  static constexpr int kDefaultOpenFlags = 6;  // read-write, create

  static std::shared_ptr<SWDatabasePool> databasePoolWithPath(std::optional<std::string> path = std::nullopt,
                                                              int flags = kDefaultOpenFlags);
  SWDatabasePool(Token, std::optional<std::string> path, int flags);
  ~SWDatabasePool() override;
  SWDatabasePool(const SWDatabasePool&) = delete;
  SWDatabasePool& operator=(const SWDatabasePool&) = delete;

  const std::optional<std::string>& path() const { return path_; }
  int openFlags() const { return openFlags_; }
  std::shared_ptr<SWDatabasePoolDelegate> delegate() const EXCLUDES(mutex_);
  // The delegate is told outside the pool's lock, so it may use the pool.
  void setDelegate(const std::shared_ptr<SWDatabasePoolDelegate>& delegate) EXCLUDES(mutex_);
  // 0 means no limit.
  unsigned maximumNumberOfDatabasesToCreate() const { return maximumNumberOfDatabasesToCreate_; }
  void setMaximumNumberOfDatabasesToCreate(unsigned maximum) { maximumNumberOfDatabasesToCreate_ = maximum; }

  // The block gets nullptr when no database could be had: the maximum is reached, the file cannot be opened
  // or the delegate refused a new connection.
  void inDatabase(const DatabaseBlock& block);
  // False when no database could be had or the transaction could not begin (the block is then not run), or
  // when it could not end as the block asked.
  [[nodiscard]] bool inTransaction(const TransactionBlock& block) { return beginTransaction(false, block); }
  [[nodiscard]] bool inDeferredTransaction(const TransactionBlock& block) {
    return beginTransaction(true, block);
  }
  [[nodiscard]] bool beginTransaction(bool useDeferred, const TransactionBlock& block);
  [[nodiscard]] std::optional<platform::Error> inSavePoint(const TransactionBlock& block);

  // Checks a database out; nullptr when none can be had.
  std::shared_ptr<SWDatabase> db() EXCLUDES(mutex_);
  // Checks a database back in; returning one twice raises "Database already in pool".
  void pushDatabaseBackInPool(const std::shared_ptr<SWDatabase>& db) EXCLUDES(mutex_);
  std::size_t countOfCheckedInDatabases() const EXCLUDES(mutex_);
  std::size_t countOfCheckedOutDatabases() const EXCLUDES(mutex_);
  std::size_t countOfOpenDatabases() const EXCLUDES(mutex_);
  // Forgets every connection; each closes when its last user lets go of it.
  void releaseAllDatabases() EXCLUDES(mutex_);
  // Runs the block under the pool's lock; the block must not call back into the pool.
  void executeLocked(const std::function<void()>& block) EXCLUDES(mutex_);

 private:
  // Takes a database off the checked-out list again when it never reached its caller.
  void forgetCheckedOut(const std::shared_ptr<SWDatabase>& db) EXCLUDES(mutex_);
  // Checks a database out for the block and back in afterwards, also when the block throws.
  void withCheckedOutDatabase(const DatabaseBlock& use);

  // Constant after construction.
  const std::optional<std::string> path_;
  const int openFlags_;
  std::atomic<unsigned> maximumNumberOfDatabasesToCreate_{0};

  mutable platform::Mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::shared_ptr<SWDatabase>> databaseInPool_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<SWDatabase>> databaseOutPool_ GUARDED_BY(mutex_);
  std::weak_ptr<SWDatabasePoolDelegate> delegate_ GUARDED_BY(mutex_);
};
