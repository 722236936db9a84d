#include "sqlitewrapper/SWDatabasePool.h"

#include <algorithm>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "sqlitewrapper/SWDatabase.h"

using platform::format;
using platform::log;

namespace {

bool holds(const std::vector<std::shared_ptr<SWDatabase>>& list, const std::shared_ptr<SWDatabase>& db) {
  return std::find(list.begin(), list.end(), db) != list.end();
}

}  // namespace

std::shared_ptr<SWDatabasePool> SWDatabasePool::databasePoolWithPath(std::optional<std::string> path,
                                                                     int flags) {
  return std::make_shared<SWDatabasePool>(std::move(path), flags);
}

SWDatabasePool::SWDatabasePool(std::optional<std::string> path, int flags)
    : path_(std::move(path)),
      openFlags_(flags),
      lockQueue_(platform::DispatchQueue::create(format("swdb.%@", description()))) {}

SWDatabasePool::~SWDatabasePool() = default;

std::shared_ptr<SWDatabasePoolDelegate> SWDatabasePool::delegate() const {
  std::shared_ptr<SWDatabasePoolDelegate> delegate;
  lockQueue_->sync([&] { delegate = delegate_.lock(); });
  return delegate;
}

void SWDatabasePool::setDelegate(const std::shared_ptr<SWDatabasePoolDelegate>& delegate) {
  executeLocked([&] { delegate_ = delegate; });
}

void SWDatabasePool::executeLocked(const std::function<void()>& block) {
  lockQueue_->sync(block);
}

// Checking out and in

std::shared_ptr<SWDatabase> SWDatabasePool::db() {
  std::shared_ptr<SWDatabase> db;
  executeLocked([&] { db = checkOutLocked(); });
  return db;
}

std::shared_ptr<SWDatabase> SWDatabasePool::checkOutLocked() {
  std::shared_ptr<SWDatabase> db;
  bool isNew = false;
  if (!databaseInPool_.empty()) {
    db = databaseInPool_.back();
    databaseOutPool_.push_back(db);
    databaseInPool_.pop_back();
  } else {
    const unsigned maximum = maximumNumberOfDatabasesToCreate_;
    const std::size_t open = databaseInPool_.size() + databaseOutPool_.size();
    if (maximum != 0 && open >= maximum) {
      log(format("Maximum number of databases (%ld) has already been reached!",
                 static_cast<long long>(open)));
      return nullptr;
    }
    db = SWDatabase::databaseWithPath(path_);
    isNew = true;
  }

  if (!db->openWithFlags(openFlags_)) {
    log(format("Could not open up the database at path %@",
               path_ ? platform::Value(*path_) : platform::Value()));
    return nullptr;
  }
  const auto delegate = delegate_.lock();
  if (delegate && !delegate->databasePoolShouldAddDatabaseToPool(*this, db)) {
    // Nothing runs on a connection that is not checked out.
    (void)db->close();
    return nullptr;
  }
  if (!holds(databaseOutPool_, db)) {
    databaseOutPool_.push_back(db);
    if (isNew && delegate) delegate->databasePoolDidAddDatabase(*this, db);
  }
  db->setCheckedOut(true);
  return db;
}

void SWDatabasePool::pushDatabaseBackInPool(const std::shared_ptr<SWDatabase>& db) {
  if (!db) return;
  executeLocked([&] {
    if (holds(databaseInPool_, db)) {
      platform::Exception::raise(
          "Database already in pool",
          "The SWDatabase being put back into the pool is already present in the pool");
    }
    databaseInPool_.push_back(db);
    std::erase(databaseOutPool_, db);
    db->setCheckedOut(false);
  });
}

std::size_t SWDatabasePool::countOfCheckedInDatabases() {
  std::size_t count = 0;
  executeLocked([&] { count = databaseInPool_.size(); });
  return count;
}

std::size_t SWDatabasePool::countOfCheckedOutDatabases() {
  std::size_t count = 0;
  executeLocked([&] { count = databaseOutPool_.size(); });
  return count;
}

std::size_t SWDatabasePool::countOfOpenDatabases() {
  std::size_t count = 0;
  executeLocked([&] { count = databaseInPool_.size() + databaseOutPool_.size(); });
  return count;
}

void SWDatabasePool::releaseAllDatabases() {
  executeLocked([&] {
    databaseInPool_.clear();
    databaseOutPool_.clear();
  });
}

// The block forms

void SWDatabasePool::withCheckedOutDatabase(const DatabaseBlock& use) {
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
    const std::string name = format("savePoint%ld", static_cast<long long>(savePointIndex++));
    error = sw::runSavePoint(db, name, block);
  });
  return error;
}
