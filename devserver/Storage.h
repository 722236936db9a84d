// The backend's operations on one SQLite connection: objects of every class as JSON rows, relation
// memberships and sessions. It runs inside a transaction that the Database opened for it.
#pragma once

#include <rapidjson/document.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "query/ScanFilter.h"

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
  // Returns false to stop a scan.
  using Visitor = std::function<bool(StoredObject& object)>;

  // Keys looked up by the backend itself; every class shares one index per key.
  static const std::vector<std::string>& builtInIndexKeys();

  explicit Storage(sqlite3* db) : db_(db) {}

  // Creates the tables and built-in indexes; throws StorageError.
  void createSchema();
  // An index serving conditions on `key` (a plain key) in every class.
  void createFieldIndex(const std::string& key);
  // The keys that have such an index, built in or made before.
  std::vector<std::string> fieldIndexKeys();
  void reset();

  std::optional<StoredObject> find(const std::string& className, const std::string& objectId);
  // Objects of the class that may meet `filter` (and surely all that do), by creation time, then id, so
  // that every reader sees one stable order.
  void scan(const std::string& className, const ScanFilter& filter, const Visitor& visit);
  // Objects whose top-level field `field` (a plain key) is the string `value`.
  std::vector<StoredObject> findByField(const std::string& className, const std::string& field,
                                        const std::string& value);
  void insert(const StoredObject& object);
  void update(const StoredObject& object);
  void remove(const std::string& className, const std::string& objectId);

  // Sessions of a user, and the removal of those whose expiry has passed.
  std::vector<std::string> sessionsOfUser(const std::string& userId);
  void removeExpiredSessions(const std::string& nowIso);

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

  void execute(const std::string& sql);
  void readObjects(Statement& statement, const Visitor& visit);
  std::vector<StoredObject> readAll(Statement& statement);
  // The first column of every row.
  std::vector<std::string> readIds(Statement& statement);

  sqlite3* db_;
};

}  // namespace devserver
