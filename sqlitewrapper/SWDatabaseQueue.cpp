/*
 * Runs every use of one SWDatabase as a synchronous block on a private dispatch queue.
 * initWithPath opens the database first, and only after that succeeds does it create the queue and
 * mark it with a non-owning pointer to this object. inDatabase checks that mark to stop a call
 * from one of the queue's own blocks before it deadlocks. database() reopens the database lazily
 * after close(), and close() itself runs on the queue, so it waits for any block in progress.
 */
#include "sqlitewrapper/SWDatabaseQueue.h"

#include <atomic>

#include "platform/dispatch/Termination.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "sqlitewrapper/SWDatabase.h"

using platform::format;
using platform::log;

namespace {

// The queue-specific key that marks a queue's own thread of work, to catch re-entrant inDatabase calls.
constexpr char kDispatchQueueSpecificKey = 0;

}  // namespace

std::shared_ptr<SWDatabaseQueue> SWDatabaseQueue::databaseQueueWithPath(
    std::optional<std::string> path, int flags, const std::optional<std::string>& vfs) {
  // The local subclass lets make_shared reach the protected default constructor.
  struct Made : SWDatabaseQueue {};
  std::shared_ptr<SWDatabaseQueue> queue = std::make_shared<Made>();
  if (!queue->initWithPath(std::move(path), flags, vfs)) return nullptr;
  return queue;
}

bool SWDatabaseQueue::initWithPath(std::optional<std::string> path, int flags,
                                   const std::optional<std::string>& vfs) {
  db_ = databaseClass()(path);
  if (!db_->openWithFlags(flags, vfs)) {
    log(format("Could not create database queue for path %@",
               path ? platform::Value(*path) : platform::Value()));
    db_.reset();
    return false;
  }
  // path_ and the queue are set only after the open succeeds; a failed open returns nullptr from
  // the factory.
  path_ = std::move(path);
  queue_ = platform::DispatchQueue::create(format("swdb.%@", description()));
  // Not owning: the dispatch queue is ours, and a strong value would keep us alive forever.
  queue_->setSpecific(&kDispatchQueueSpecificKey, std::shared_ptr<void>(std::shared_ptr<void>(), this));
  openFlags_ = flags;
  return true;
}

SWDatabaseQueue::~SWDatabaseQueue() = default;

SWDatabaseQueue::DatabaseFactory SWDatabaseQueue::databaseClass() const {
  return [](const std::optional<std::string>& path) { return SWDatabase::databaseWithPath(path); };
}

// After close(), or after a failed reopen, each call tries to open the database again. It returns
// nullptr while the open keeps failing.
std::shared_ptr<SWDatabase> SWDatabaseQueue::database() {
  if (db_) return db_;
  db_ = databaseClass()(path_);
  if (!db_->openWithFlags(openFlags_)) {
    log(format("SWDatabaseQueue could not reopen database for path %@",
               path_ ? platform::Value(*path_) : platform::Value()));
    db_.reset();
  }
  return db_;
}

void SWDatabaseQueue::close() {
  queue_->sync([this] {
    // Only the queue's own blocks use the database, and none is running now.
    if (db_) (void)db_->close();
    db_.reset();
  });
}

void SWDatabaseQueue::inDatabase(const DatabaseBlock& block) {
  // The specific value is this object only while one of this queue's own blocks is running, which
  // is exactly when a synchronous call would wait on itself.
  if (platform::DispatchQueue::getCurrentSpecific(&kDispatchQueueSpecificKey).get() == this) {
    platform::terminateWithMessage(
        "currentSyncQueue != self && \"inDatabase: was called reentrantly on the same queue, which would "
        "lead to a "
        "deadlock\"");
  }
  queue_->sync([&] {
    const auto db = database();
    block(db);
    // A result set left open by the block is only logged, not closed.
    if (db && db->hasOpenResultSets()) {
      log("Warning: there is at least one open result set around after performing [SWDatabaseQueue "
          "inDatabase:]");
    }
  });
}

bool SWDatabaseQueue::beginTransaction(bool useDeferred, const TransactionBlock& block) {
  bool ended = false;
  queue_->sync([&] { ended = sw::runTransaction(database(), useDeferred, block); });
  return ended;
}

std::optional<platform::Error> SWDatabaseQueue::inSavePoint(const TransactionBlock& block) {
  static std::atomic<unsigned long> savePointIndex{0};
  std::optional<platform::Error> error;
  queue_->sync([&] {
    // A separate static counter from the one in SWDatabase::inSavePoint, so the names here run
    // savePoint0, savePoint1 and so on.
    const std::string name = format("savePoint%ld", static_cast<long long>(savePointIndex++));
    error = sw::runSavePoint(database(), name, block);
  });
  return error;
}
