#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/foundation/Error.h"

class SWDatabase;

// The transaction and savepoint dance shared by SWDatabaseQueue and SWDatabasePool, so that both end every
// transaction they begin before the connection is used again.
namespace sw {

using TransactionBlock = std::function<void(const std::shared_ptr<SWDatabase>& db, bool& rollback)>;

// False when the transaction could not begin (the block is then not run) or could not end as the block asked.
// A failed commit is rolled back, and so is the transaction when the block throws.
[[nodiscard]] bool runTransaction(const std::shared_ptr<SWDatabase>& db, bool useDeferred,
                                  const TransactionBlock& block);

// The error of the last savepoint step that failed (or that there was no database to run it on), or nil.
// When the block throws, its work is rolled back and the savepoint released before the exception goes on.
[[nodiscard]] std::optional<platform::Error> runSavePoint(const std::shared_ptr<SWDatabase>& db,
                                                          std::string_view name,
                                                          const TransactionBlock& block);

}  // namespace sw
