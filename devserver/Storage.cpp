#include "Storage.h"

#include <stdexcept>

#include "Json.h"

namespace devserver {

class Storage::Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(const std::string& text) {
    sqlite3_bind_text(statement_, ++index_, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int64_t number) {
    sqlite3_bind_int64(statement_, ++index_, number);
    return *this;
  }
  bool step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
  }
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    return bytes == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(bytes),
                                          static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int index_ = 0;
};

Storage::Storage(const std::string& path) {
  sqlite3* raw = nullptr;
  const int result = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  db_.reset(raw);
  if (result != SQLITE_OK) {
    throw std::runtime_error("cannot open database " + path + ": " +
                             (raw ? sqlite3_errmsg(raw) : "out of memory"));
  }
  execute(
      "CREATE TABLE IF NOT EXISTS objects (class TEXT NOT NULL, id TEXT NOT NULL, created INTEGER NOT NULL, "
      "updated INTEGER NOT NULL, data TEXT NOT NULL, PRIMARY KEY (class, id))");
  execute(
      "CREATE TABLE IF NOT EXISTS relations (parent_class TEXT NOT NULL, parent_id TEXT NOT NULL, "
      "key TEXT NOT NULL, child_id TEXT NOT NULL, PRIMARY KEY (parent_class, parent_id, key, child_id))");
}

void Storage::execute(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("sqlite: " + message);
  }
}

void Storage::reset() {
  execute("DELETE FROM objects");
  execute("DELETE FROM relations");
}

void Storage::begin() {
  execute("BEGIN IMMEDIATE");
}
void Storage::commit() {
  execute("COMMIT");
}
void Storage::rollback() {
  execute("ROLLBACK");
}

std::vector<std::string> Storage::readIds(Statement& statement) {
  std::vector<std::string> ids;
  while (statement.step()) ids.push_back(statement.text(0));
  return ids;
}

std::vector<StoredObject> Storage::readObjects(Statement& statement) {
  std::vector<StoredObject> objects;
  while (statement.step()) {
    StoredObject object;
    object.className = statement.text(0);
    object.objectId = statement.text(1);
    object.createdMillis = statement.integer(2);
    object.updatedMillis = statement.integer(3);
    auto data = json::parse(statement.text(4));
    if (!data || !data->IsObject())
      throw std::runtime_error("corrupt row " + object.className + "/" + object.objectId);
    object.data = std::move(*data);
    objects.push_back(std::move(object));
  }
  return objects;
}

std::optional<StoredObject> Storage::find(const std::string& className, const std::string& objectId) {
  Statement statement(db_.get(),
                      "SELECT class, id, created, updated, data FROM objects WHERE class = ? AND id = ?");
  statement.bind(className).bind(objectId);
  auto objects = readObjects(statement);
  if (objects.empty()) return std::nullopt;
  return std::move(objects.front());
}

std::vector<StoredObject> Storage::all(const std::string& className) {
  Statement statement(
      db_.get(),
      "SELECT class, id, created, updated, data FROM objects WHERE class = ? ORDER BY created, id");
  statement.bind(className);
  return readObjects(statement);
}

std::vector<StoredObject> Storage::findByField(const std::string& className, const std::string& field,
                                               const std::string& value) {
  Statement statement(db_.get(),
                      "SELECT class, id, created, updated, data FROM objects WHERE class = ? AND "
                      "json_extract(data, '$.\"' || ? || '\"') = ? ORDER BY created, id");
  statement.bind(className).bind(field).bind(value);
  return readObjects(statement);
}

void Storage::insert(const StoredObject& object) {
  Statement statement(db_.get(),
                      "INSERT INTO objects (class, id, created, updated, data) VALUES (?, ?, ?, ?, ?)");
  statement.bind(object.className)
      .bind(object.objectId)
      .bind(object.createdMillis)
      .bind(object.updatedMillis);
  statement.bind(json::write(object.data)).step();
}

void Storage::update(const StoredObject& object) {
  Statement statement(db_.get(), "UPDATE objects SET updated = ?, data = ? WHERE class = ? AND id = ?");
  statement.bind(object.updatedMillis)
      .bind(json::write(object.data))
      .bind(object.className)
      .bind(object.objectId);
  statement.step();
}

void Storage::remove(const std::string& className, const std::string& objectId) {
  Statement objects(db_.get(), "DELETE FROM objects WHERE class = ? AND id = ?");
  objects.bind(className).bind(objectId).step();
  Statement relations(db_.get(), "DELETE FROM relations WHERE parent_class = ? AND parent_id = ?");
  relations.bind(className).bind(objectId).step();
}

void Storage::addRelation(const std::string& parentClass, const std::string& parentId, const std::string& key,
                          const std::string& childId) {
  Statement statement(
      db_.get(),
      "INSERT OR IGNORE INTO relations (parent_class, parent_id, key, child_id) VALUES (?, ?, ?, ?)");
  statement.bind(parentClass).bind(parentId).bind(key).bind(childId).step();
}

void Storage::removeRelation(const std::string& parentClass, const std::string& parentId,
                             const std::string& key, const std::string& childId) {
  Statement statement(
      db_.get(),
      "DELETE FROM relations WHERE parent_class = ? AND parent_id = ? AND key = ? AND child_id = ?");
  statement.bind(parentClass).bind(parentId).bind(key).bind(childId).step();
}

std::vector<std::string> Storage::relationMembers(const std::string& parentClass, const std::string& parentId,
                                                  const std::string& key) {
  Statement statement(db_.get(),
                      "SELECT child_id FROM relations WHERE parent_class = ? AND parent_id = ? AND key = ? "
                      "ORDER BY child_id");
  statement.bind(parentClass).bind(parentId).bind(key);
  return readIds(statement);
}

std::vector<std::string> Storage::relationParents(const std::string& parentClass, const std::string& key,
                                                  const std::string& childId) {
  Statement statement(db_.get(),
                      "SELECT parent_id FROM relations WHERE parent_class = ? AND key = ? AND child_id = ? "
                      "ORDER BY parent_id");
  statement.bind(parentClass).bind(key).bind(childId);
  return readIds(statement);
}

}  // namespace devserver
