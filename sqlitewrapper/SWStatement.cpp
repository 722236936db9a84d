/*
 * Owns one prepared SQLite statement. close finalizes it and clears the handle, so a second close
 * or the destructor does nothing. reset only rewinds the statement for reuse. Both clear the
 * in-use flag.
 */
#include "sqlitewrapper/SWStatement.h"

#include <sqlite3.h>

#include "platform/foundation/Format.h"

SWStatement::~SWStatement() {
  close();
}

void SWStatement::close() {
  if (statement_) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
  inUse_ = false;
}

void SWStatement::reset() {
  if (statement_) sqlite3_reset(statement_);
  inUse_ = false;
}

std::string SWStatement::description() const {
  return platform::format("%@ %ld hit(s) for query %@", Object::description(),
                          static_cast<long long>(useCount_), query_);
}
