// The backend's SQLite store: objects of every class as JSON rows, and relation memberships.
#pragma once

#include <rapidjson/document.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct StoredObject {
  std::string className;
  std::string objectId;
  int64_t createdMillis = 0;
  int64_t updatedMillis = 0;
  rapidjson::Document data;  // the fields, ACL included; never objectId, createdAt or updatedAt
};

class Storage {
 public:
  // Throws std::runtime_error when the database cannot be opened or its tables cannot be made.
  explicit Storage(const std::string& path);

  void reset();
  void begin();
  void commit();
  void rollback();

  std::optional<StoredObject> find(const std::string& className, const std::string& objectId);
  // Ordered by creation time, then id, so that every reader sees one stable order.
  std::vector<StoredObject> all(const std::string& className);
  // Objects whose top-level string field `field` equals `value`.
  std::vector<StoredObject> findByField(const std::string& className, const std::string& field,
                                        const std::string& value);
  void insert(const StoredObject& object);
  void update(const StoredObject& object);
  void remove(const std::string& className, const std::string& objectId);

  void addRelation(const std::string& parentClass, const std::string& parentId, const std::string& key,
                   const std::string& childId);
  void removeRelation(const std::string& parentClass, const std::string& parentId, const std::string& key,
                      const std::string& childId);
  std::vector<std::string> relationMembers(const std::string& parentClass, const std::string& parentId,
                                           const std::string& key);
  // Ids of the parents of `parentClass` whose relation `key` holds `childId`.
  std::vector<std::string> relationParents(const std::string& parentClass, const std::string& key,
                                           const std::string& childId);

 private:
  class Statement;
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };

  void execute(const char* sql);
  std::vector<StoredObject> readObjects(Statement& statement);
  // The first column of every row.
  std::vector<std::string> readIds(Statement& statement);

  std::unique_ptr<sqlite3, Closer> db_;
};

// Rolls back unless committed, so that a failed request leaves nothing behind.
class Transaction {
 public:
  explicit Transaction(Storage& storage) : storage_(storage) { storage_.begin(); }
  ~Transaction() {
    if (!done_) storage_.rollback();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    storage_.commit();
    done_ = true;
  }

 private:
  Storage& storage_;
  bool done_ = false;
};

}  // namespace devserver
