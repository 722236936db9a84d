#include "sqlitewrapper/SWTransactionBlocks.h"

#include <sqlite3.h>

#include "sqlitewrapper/SWDatabase.h"

namespace sw {

bool runTransaction(const std::shared_ptr<SWDatabase>& db, bool useDeferred, const TransactionBlock& block) {
  if (!db) return false;
  const bool began = useDeferred ? db->beginDeferredTransaction() : db->beginTransaction();
  if (!began) return false;
  bool shouldRollback = false;
  try {
    block(db, shouldRollback);
  } catch (...) {
    // The block's exception is the news; a failed rollback is logged by the database.
    (void)db->rollback();
    throw;
  }
  if (shouldRollback) return db->rollback();
  if (db->commit()) return true;
  (void)db->rollback();
  return false;
}

std::optional<platform::Error> runSavePoint(const std::shared_ptr<SWDatabase>& db, std::string_view name,
                                            const TransactionBlock& block) {
  // Without a database the block never ran; answering no error would report a failure as success.
  if (!db) {
    return platform::Error(
        "SWDatabase", SQLITE_CANTOPEN,
        {{platform::Error::kLocalizedDescriptionKey, "The database could not be opened."}});
  }
  platform::Error error;
  if (!db->startSavePointWithName(name, &error)) return error;
  std::optional<platform::Error> lastFailure;
  bool shouldRollback = false;
  try {
    block(db, shouldRollback);
  } catch (...) {
    // Undone and ended before the exception goes on: an open savepoint is an open transaction, which would
    // hold the file's lock and keep the connection's later writes from ever reaching the disk.
    (void)db->rollbackToSavePointWithName(name);
    (void)db->releaseSavePointWithName(name);
    throw;
  }
  if (shouldRollback && !db->rollbackToSavePointWithName(name, &error)) lastFailure = error;
  if (!db->releaseSavePointWithName(name, &error)) lastFailure = error;
  return lastFailure;
}

}  // namespace sw
