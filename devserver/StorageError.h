// A failed SQLite call, with the result code that tells contention and a full disk from the rest.
#pragma once

#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace devserver {

class StorageError : public std::runtime_error {
 public:
  StorageError(int code, const std::string& message)
      : std::runtime_error("sqlite: " + message), code_(code) {}
  static StorageError of(sqlite3* db) {
    return StorageError(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
  }

  int code() const { return code_; }
  // Another connection holds the lock: the same request may well succeed a moment later.
  bool isContention() const {
    const int primary = code_ & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
  }
  // The disk or the file system failed the write.
  bool isStorageFailure() const {
    const int primary = code_ & 0xff;
    return primary == SQLITE_FULL || primary == SQLITE_IOERR || primary == SQLITE_NOMEM;
  }

 private:
  int code_;
};

}  // namespace devserver
