/*
 * Keeps two lists under one mutex: the databases waiting to be used and those handed out. db()
 * takes the most recently checked-in database or makes a new one, and records it as checked out
 * before releasing the lock. It then opens the database and asks the delegate outside the lock,
 * and pushDatabaseBackInPool moves the database back to the waiting list. The block forms wrap the
 * caller's block in this check-out and check-in, returning the database even when the block
 * throws, and releaseAllDatabases empties both lists.
 */
#include "sqlitewrapper/SWDatabasePool.h"

#include <algorithm>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "sqlitewrapper/SWDatabase.h"

using platform::format;
using platform::log;

namespace {

// A linear search by pointer identity, not by any notion of equal connections.
bool holds(const std::vector<std::shared_ptr<SWDatabase>>& list, const std::shared_ptr<SWDatabase>& db) {
  return std::find(list.begin(), list.end(), db) != list.end();
}

}  // namespace

std::shared_ptr<SWDatabasePool> SWDatabasePool::databasePoolWithPath(std::optional<std::string> path,
                                                                     int flags) {
  return std::make_shared<SWDatabasePool>(Token{}, std::move(path), flags);
}

SWDatabasePool::SWDatabasePool(Token, std::optional<std::string> path, int flags)
    : path_(std::move(path)), openFlags_(flags) {}

SWDatabasePool::~SWDatabasePool() = default;

std::shared_ptr<SWDatabasePoolDelegate> SWDatabasePool::delegate() const {
  platform::MutexLock lock(mutex_);
  return delegate_.lock();
}

void SWDatabasePool::setDelegate(const std::shared_ptr<SWDatabasePoolDelegate>& delegate) {
  platform::MutexLock lock(mutex_);
  delegate_ = delegate;
}

void SWDatabasePool::executeLocked(const std::function<void()>& block) {
  platform::MutexLock lock(mutex_);
  block();
}

// Checking out and in

std::shared_ptr<SWDatabase> SWDatabasePool::db() {
  std::shared_ptr<SWDatabase> db;
  std::shared_ptr<SWDatabasePoolDelegate> delegate;
  bool isNew = false;
  {
    platform::MutexLock lock(mutex_);
    delegate = delegate_.lock();
    if (!databaseInPool_.empty()) {
      db = databaseInPool_.back();
      databaseInPool_.pop_back();
    } else {
      // The atomic maximum is read once, so a concurrent change cannot affect this check halfway
      // through.
      const unsigned maximum = maximumNumberOfDatabasesToCreate_;
      // The checked-in list is empty on this branch, so the total is just the checked-out count.
      // With a maximum of 2 and two databases out, a third call logs and returns nullptr.
      const std::size_t open = databaseInPool_.size() + databaseOutPool_.size();
      if (maximum != 0 && open >= maximum) {
        log(format("Maximum number of databases (%ld) has already been reached!",
                   static_cast<long long>(open)));
        return nullptr;
      }
      db = SWDatabase::databaseWithPath(path_);
      isNew = true;
    }
    // Counted from here on, so that check-outs racing this one keep to the maximum.
    databaseOutPool_.push_back(db);
  }

  // Opening and the delegate's say happen outside the lock: the database is this caller's alone by now, and
  // the delegate may use the pool.
  if (!db->openWithFlags(openFlags_)) {
    log(format("Could not open up the database at path %@",
               path_ ? platform::Value(*path_) : platform::Value()));
    // Only a database made by this call is removed from the checked-out list again.
    if (isNew) forgetCheckedOut(db);
    return nullptr;
  }
  if (delegate && !delegate->databasePoolShouldAddDatabaseToPool(*this, db)) {
    // Nothing runs on a connection that is not checked out.
    (void)db->close();
    if (isNew) forgetCheckedOut(db);
    return nullptr;
  }
  // The delegate hears about a new database only after accepting it and only once it has opened.
  if (isNew && delegate) delegate->databasePoolDidAddDatabase(*this, db);
  db->setCheckedOut(true);
  return db;
}

void SWDatabasePool::forgetCheckedOut(const std::shared_ptr<SWDatabase>& db) {
  platform::MutexLock lock(mutex_);
  std::erase(databaseOutPool_, db);
}

void SWDatabasePool::pushDatabaseBackInPool(const std::shared_ptr<SWDatabase>& db) {
  if (!db) return;
  platform::MutexLock lock(mutex_);
  // Checking in the same database twice raises an exception here, under the lock, before either
  // list changes.
  if (holds(databaseInPool_, db)) {
    platform::Exception::raise("Database already in pool",
                               "The SWDatabase being put back into the pool is already present in the pool");
  }
  databaseInPool_.push_back(db);
  std::erase(databaseOutPool_, db);
  db->setCheckedOut(false);
}

std::size_t SWDatabasePool::countOfCheckedInDatabases() const {
  platform::MutexLock lock(mutex_);
  return databaseInPool_.size();
}

std::size_t SWDatabasePool::countOfCheckedOutDatabases() const {
  platform::MutexLock lock(mutex_);
  return databaseOutPool_.size();
}

std::size_t SWDatabasePool::countOfOpenDatabases() const {
  platform::MutexLock lock(mutex_);
  return databaseInPool_.size() + databaseOutPool_.size();
}

void SWDatabasePool::releaseAllDatabases() {
  // Let go of them outside the lock: the last reference closes its connection.
  std::vector<std::shared_ptr<SWDatabase>> released;
  {
    platform::MutexLock lock(mutex_);
    released = std::move(databaseInPool_);
    released.insert(released.end(), databaseOutPool_.begin(), databaseOutPool_.end());
    // A moved-from vector is valid but not guaranteed to be empty, so it is cleared explicitly.
    databaseInPool_.clear();
    databaseOutPool_.clear();
  }
}

// The block forms

void SWDatabasePool::withCheckedOutDatabase(const DatabaseBlock& use) {
  // db may be nullptr; the block receives that value, and pushDatabaseBackInPool returns early on
  // nullptr.
  const auto db = this->db();
  try {
    use(db);
  } catch (...) {
    pushDatabaseBackInPool(db);
    throw;
  }
  // Not from a destructor: a block that returned the database itself must get the double check-in raised to
  // it, not a terminated program.
  pushDatabaseBackInPool(db);
}

void SWDatabasePool::inDatabase(const DatabaseBlock& block) {
  withCheckedOutDatabase(block);
}

bool SWDatabasePool::beginTransaction(bool useDeferred, const TransactionBlock& block) {
  bool ended = false;
  withCheckedOutDatabase([&](const auto& db) { ended = sw::runTransaction(db, useDeferred, block); });
  return ended;
}

std::optional<platform::Error> SWDatabasePool::inSavePoint(const TransactionBlock& block) {
  static std::atomic<unsigned long> savePointIndex{0};
  std::optional<platform::Error> error;
  withCheckedOutDatabase([&](const auto& db) {
    // The counter is static, so it is shared by every pool, and it is taken inside the check-out
    // so each call still gets its own name.
    const std::string name = format("savePoint%ld", static_cast<long long>(savePointIndex++));
    error = sw::runSavePoint(db, name, block);
  });
  return error;
}
