/*
 * Stores objects of every class as rows of one SQLite table, with their fields as JSON text, and
 * relation memberships in a second table. The private Statement wraps one prepared statement: its
 * bind calls fill the placeholders left to right, and step runs it and turns any failure into a
 * StorageError. Reads go through readObjects, which parses each row's JSON and hands it to a
 * visitor until the visitor returns false; readAll and readIds collect the rows instead. scan
 * builds its SQL from a filter: conditions that an index can serve become rowid subqueries, and
 * their bound values are queued in the order of the text.
 */
#include "Storage.h"

#include "Json.h"
#include "StorageError.h"

namespace devserver {

namespace {

// The same text in every index and every query, so that SQLite matches the expression to its index.
std::string fieldPath(const std::string& key) {
  // For the key email this gives '$."email"'; the double quotes make the whole key one member
  // name, so a dot inside a key does not reach into a nested object.
  return "'$.\"" + key + "\"'";
}
std::string typeOf(const std::string& key) {
  // json_type gives SQL NULL for an absent field, and otherwise a type name such as 'text',
  // 'integer', 'real', 'true', 'false', 'null' or 'array'; scan and findByField compare against
  // these names.
  return "json_type(data, " + fieldPath(key) + ")";
}
std::string valueOf(const std::string& key) {
  return "json_extract(data, " + fieldPath(key) + ")";
}

// A count of 3 gives "?, ?, ?", one marker for each value that the caller binds afterwards.
std::string placeholders(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

// The json_type names that a bound operand of this kind can equal. A number allows both numeric
// types, since 5 and 5.0 compare equal. bind turns a bool into 1 or 0, so only this type test
// keeps true from matching a stored number 1.
const char* kindsOf(const ScanValue& value) {
  if (std::holds_alternative<std::string>(value)) return "'text'";
  if (std::holds_alternative<bool>(value)) return std::get<bool>(value) ? "'true'" : "'false'";
  return "'integer', 'real'";
}

}  // namespace

// Owns one prepared statement and finalizes it on destruction; copying is deleted so that it is
// finalized once. index_ counts the placeholders bound so far, so the bind calls must follow the
// order of the ? marks in the SQL.
class Storage::Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement_, nullptr) !=
        SQLITE_OK) {
      throw StorageError::of(db);
    }
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the text at once. update binds the temporary that
    // json::write returns and steps only after it is destroyed, so the copy is needed.
    check(sqlite3_bind_text64(statement_, ++index_, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
  }
  Statement& bind(int64_t number) {
    check(sqlite3_bind_int64(statement_, ++index_, number));
    return *this;
  }
  // SQLite has no boolean, so a bool is bound as the integer 1 or 0; any alternative not tested
  // above is read as a double.
  Statement& bind(const ScanValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return bind(*text);
    if (const auto* integer = std::get_if<int64_t>(&value)) return bind(*integer);
    if (const auto* flag = std::get_if<bool>(&value)) return bind(int64_t{*flag ? 1 : 0});
    check(sqlite3_bind_double(statement_, ++index_, std::get<double>(value)));
    return *this;
  }
  // Returns true for each row and false once the statement is done; every other result, busy
  // included, throws a StorageError whose code lets callers tell contention apart.
  bool step() {
    const int result = sqlite3_step(statement_);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    throw StorageError::of(db_);
  }
  // A NULL column reads as an empty string. The length comes from sqlite3_column_bytes rather than
  // a terminator, so zero bytes inside the text are kept.
  std::string text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    return bytes == nullptr ? std::string()
                            : std::string(reinterpret_cast<const char*>(bytes),
                                          static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }
  // A NULL column reads as 0.
  int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }

 private:
  void check(int result) const {
    if (result != SQLITE_OK) throw StorageError::of(db_);
  }

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  int index_ = 0;
};

// The function-local static is built once, on the first call.
const std::vector<std::string>& Storage::builtInIndexKeys() {
  static const std::vector<std::string> keys = {"sessionToken", "username", "email", "name"};
  return keys;
}

// Every statement says IF NOT EXISTS, so running this on an existing file changes nothing. The
// relations key includes child_id, so a membership is stored at most once, which addRelation's
// INSERT OR IGNORE relies on.
void Storage::createSchema() {
  execute(
      "CREATE TABLE IF NOT EXISTS objects (class TEXT NOT NULL, id TEXT NOT NULL, created INTEGER NOT NULL, "
      "updated INTEGER NOT NULL, data TEXT NOT NULL, PRIMARY KEY (class, id))");
  execute(
      "CREATE TABLE IF NOT EXISTS relations (parent_class TEXT NOT NULL, parent_id TEXT NOT NULL, "
      "key TEXT NOT NULL, child_id TEXT NOT NULL, PRIMARY KEY (parent_class, parent_id, key, child_id))");
  // Pages of a class come in creation order without sorting the class.
  execute("CREATE INDEX IF NOT EXISTS objects_by_creation ON objects (class, created, id)");
  // Serves relationParents, which looks up by class, key and child and has no parent id to go by.
  execute("CREATE INDEX IF NOT EXISTS relations_by_child ON relations (parent_class, key, child_id)");
  // A partial index over the _Session rows only. sessionsOfUser repeats the same expression text
  // and the class test, so that SQLite can use it.
  execute(
      "CREATE INDEX IF NOT EXISTS sessions_by_user ON objects (json_extract(data, '$.\"user\".objectId')) "
      "WHERE class = '_Session'");
  // Serves removeExpiredSessions with the same expression and class test.
  execute(
      "CREATE INDEX IF NOT EXISTS sessions_by_expiry ON objects "
      "(json_extract(data, '$.\"expiresAt\".iso')) WHERE class = '_Session'");
  for (const auto& key : builtInIndexKeys()) createFieldIndex(key);
}

// The key is pasted into both the index name and the expression, so it is checked first. The name
// "field_" + key is what fieldIndexKeys reads back.
void Storage::createFieldIndex(const std::string& key) {
  if (!isPlainKey(key)) throw StorageError(SQLITE_MISUSE, "not an indexable key: " + key);
  // The type comes first so that one index serves equality, ranges within a type and "is an array".
  execute("CREATE INDEX IF NOT EXISTS \"field_" + key + "\" ON objects (class, " + typeOf(key) + ", " +
          valueOf(key) + ")");
}

// SQLite's substr counts from 1, so position 7 skips the six characters of "field_": field_email
// gives email. The underscore is escaped because LIKE otherwise treats _ as any one character.
std::vector<std::string> Storage::fieldIndexKeys() {
  Statement statement(
      db_,
      "SELECT substr(name, 7) FROM sqlite_master WHERE type = 'index' AND name LIKE 'field\\_%' ESCAPE '\\'");
  return readIds(statement);
}

// Steps until done and discards any rows.
void Storage::execute(const std::string& sql) {
  Statement statement(db_, sql);
  while (statement.step()) {
  }
}

// Empties both tables; the schema and every index stay.
void Storage::reset() {
  execute("DELETE FROM objects");
  execute("DELETE FROM relations");
}

std::vector<std::string> Storage::readIds(Statement& statement) {
  std::vector<std::string> ids;
  while (statement.step()) ids.push_back(statement.text(0));
  return ids;
}

// Every SELECT here lists class, id, created, updated, data in this order, which these column
// numbers rely on. A row whose data is not a JSON object throws a plain runtime_error, not a
// StorageError.
void Storage::readObjects(Statement& statement, const Visitor& visit) {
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
    // A false from the visitor ends the read; the rest of the rows are never stepped.
    if (!visit(object)) return;
  }
}

std::vector<StoredObject> Storage::readAll(Statement& statement) {
  std::vector<StoredObject> objects;
  // The visitor receives a non-const reference, so each object is moved into the vector rather
  // than copied.
  readObjects(statement, [&objects](StoredObject& object) {
    objects.push_back(std::move(object));
    return true;
  });
  return objects;
}

// The primary key (class, id) allows at most one row.
std::optional<StoredObject> Storage::find(const std::string& className, const std::string& objectId) {
  Statement statement(db_,
                      "SELECT class, id, created, updated, data FROM objects WHERE class = ? AND id = ?");
  statement.bind(className).bind(objectId);
  auto objects = readAll(statement);
  if (objects.empty()) return std::nullopt;
  return std::move(objects.front());
}

// Each condition that an index can serve becomes a set of row ids drawn from that index (a union when arrays
// may match too); the rows are then read by id and sorted. Without such a condition the class is read in
// creation order, so that a page can stop early.
void Storage::scan(const std::string& className, const ScanFilter& filter, const Visitor& visit) {
  // One "AND rowid IN (...)" subquery per indexable condition; all of them must hold.
  std::string narrowing;
  // Tests for $exists and missing fields, checked on each row read instead of through an index.
  std::string tests;
  std::vector<ScanValue> values;  // bound after the class, in the order of the text
  // Each subquery repeats "class = ?", so each one queues its own copy of the class name in
  // values.
  const auto rowsWhere = [&](const std::string& condition) {
    return "SELECT rowid FROM objects WHERE class = ? AND " + condition;
  };
  for (const ScanCondition& condition : filter) {
    // objectId lives in the id column, not in the JSON data, so it is compared directly and never
    // as an array.
    const bool isId = condition.key == "objectId";
    if (isId) {
      // Ids are strings: a condition on another kind is left to the engine.
      bool strings = true;
      for (const auto& value : condition.values)
        strings = strings && std::holds_alternative<std::string>(value);
      if (!strings) continue;
    }
    // A field holding JSON null has json_type 'null', not SQL NULL, so here it counts as existing.
    if (condition.op == ScanOp::Exists || condition.op == ScanOp::Missing) {
      tests +=
          " AND " + typeOf(condition.key) + (condition.op == ScanOp::Exists ? " IS NOT NULL" : " IS NULL");
      continue;
    }
    const std::string column = isId ? "id" : valueOf(condition.key);
    std::string test;
    std::vector<const ScanValue*> operands;
    // For email In ["a", 5] this gives: json_type(...) IN ('text', 'integer', 'real') AND
    // json_extract(...) IN (?, ?), binding "a" and 5.
    if (condition.op == ScanOp::Equal || condition.op == ScanOp::In) {
      std::string kinds;
      for (const auto& value : condition.values) {
        kinds += (kinds.empty() ? "" : ", ") + std::string(kindsOf(value));
        operands.push_back(&value);
      }
      test = column + " IN (" + placeholders(condition.values.size()) + ")";
      if (!isId) test = typeOf(condition.key) + " IN (" + kinds + ") AND " + test;
    } else {
      // Only the first value is used. The type test keeps the comparison within one kind: SQLite
      // orders every number below every text, so a bare "> ?" with 5 would also match every
      // string.
      const char* op = condition.op == ScanOp::Less          ? " < ?"
                       : condition.op == ScanOp::LessOrEqual ? " <= ?"
                       : condition.op == ScanOp::Greater     ? " > ?"
                                                             : " >= ?";
      test = column + op;
      if (!isId) test = typeOf(condition.key) + " IN (" + kindsOf(condition.values.front()) + ") AND " + test;
      operands.push_back(&condition.values.front());
    }
    // The subquery opened here is closed after the optional array branch below.
    narrowing += " AND rowid IN (" + rowsWhere(test);
    values.emplace_back(className);
    for (const auto* operand : operands) values.push_back(*operand);
    // Any array field is let through whatever its elements hold; UNION ALL is enough because the
    // result is only used as a set for rowid IN.
    if (!isId) {
      // An array holding a match matches too; which of its elements does is the engine's to check.
      narrowing += " UNION ALL " + rowsWhere(typeOf(condition.key) + " = 'array'");
      values.emplace_back(className);
    }
    narrowing += ")";
  }
  // With row ids to go by, the class must not steer SQLite towards reading the class in order instead.
  std::string sql = "SELECT class, id, created, updated, data FROM objects WHERE " +
                    std::string(narrowing.empty() ? "class = ?" : "+class = ?") + narrowing + tests +
                    " ORDER BY created, id";
  Statement statement(db_, sql);
  // The outer class is bound first, then each subquery's class and operands as queued; the tests
  // bind nothing.
  statement.bind(className);
  for (const ScanValue& value : values) statement.bind(value);
  // Because the rows come ordered by creation, a visitor that returns false stops the read before
  // the whole class is read.
  readObjects(statement, visit);
}

// Only fields whose JSON type is text can match, so a stored number 5 never equals "5". The order
// by creation time, then id, is the same as scan's.
std::vector<StoredObject> Storage::findByField(const std::string& className, const std::string& field,
                                               const std::string& value) {
  if (!isPlainKey(field)) throw StorageError(SQLITE_MISUSE, "not a plain key: " + field);
  Statement statement(db_, "SELECT class, id, created, updated, data FROM objects WHERE class = ? AND " +
                               typeOf(field) + " = 'text' AND " + valueOf(field) +
                               " = ? ORDER BY created, id");
  statement.bind(className).bind(value);
  return readAll(statement);
}

// The primary key makes a second object with the same class and id fail at step with a
// StorageError.
void Storage::insert(const StoredObject& object) {
  Statement statement(db_, "INSERT INTO objects (class, id, created, updated, data) VALUES (?, ?, ?, ?, ?)");
  statement.bind(object.className)
      .bind(object.objectId)
      .bind(object.createdMillis)
      .bind(object.updatedMillis);
  statement.bind(json::write(object.data)).step();
}

// The created time and the key are left as they were; if no row has this class and id, nothing
// changes and nothing is thrown.
void Storage::update(const StoredObject& object) {
  Statement statement(db_, "UPDATE objects SET updated = ?, data = ? WHERE class = ? AND id = ?");
  statement.bind(object.updatedMillis)
      .bind(json::write(object.data))
      .bind(object.className)
      .bind(object.objectId);
  statement.step();
}

// Deletes the object, then the relations where it is the parent; rows that name it as a child are
// not touched here.
void Storage::remove(const std::string& className, const std::string& objectId) {
  Statement objects(db_, "DELETE FROM objects WHERE class = ? AND id = ?");
  objects.bind(className).bind(objectId).step();
  Statement relations(db_, "DELETE FROM relations WHERE parent_class = ? AND parent_id = ?");
  relations.bind(className).bind(objectId).step();
}

// The expression text and class test repeat those of the sessions_by_user index.
std::vector<std::string> Storage::sessionsOfUser(const std::string& userId) {
  Statement statement(db_,
                      "SELECT id FROM objects WHERE class = '_Session' AND "
                      "json_extract(data, '$.\"user\".objectId') = ?");
  statement.bind(userId);
  return readIds(statement);
}

// A session without expiresAt extracts NULL, and NULL < ? is never true, so such a session is
// never removed here.
void Storage::removeExpiredSessions(const std::string& nowIso) {
  // ISO times of one format order as their text does.
  Statement statement(db_,
                      "DELETE FROM objects WHERE class = '_Session' AND "
                      "json_extract(data, '$.\"expiresAt\".iso') < ?");
  statement.bind(nowIso).step();
}

// Adding a membership that already exists is a no-op because of the primary key and OR IGNORE.
void Storage::addRelation(const std::string& parentClass, const std::string& parentId, const std::string& key,
                          const std::string& childId) {
  Statement statement(
      db_, "INSERT OR IGNORE INTO relations (parent_class, parent_id, key, child_id) VALUES (?, ?, ?, ?)");
  statement.bind(parentClass).bind(parentId).bind(key).bind(childId).step();
}

// Removing a membership that does not exist deletes nothing and does not fail.
void Storage::removeRelation(const std::string& parentClass, const std::string& parentId,
                             const std::string& key, const std::string& childId) {
  Statement statement(
      db_, "DELETE FROM relations WHERE parent_class = ? AND parent_id = ? AND key = ? AND child_id = ?");
  statement.bind(parentClass).bind(parentId).bind(key).bind(childId).step();
}

// Sorted by child id, so repeated calls list members in the same order.
std::vector<std::string> Storage::relationMembers(const std::string& parentClass, const std::string& parentId,
                                                  const std::string& key) {
  Statement statement(db_,
                      "SELECT child_id FROM relations WHERE parent_class = ? AND parent_id = ? AND key = ? "
                      "ORDER BY child_id");
  statement.bind(parentClass).bind(parentId).bind(key);
  return readIds(statement);
}

// Served by the relations_by_child index; sorted by parent id.
std::vector<std::string> Storage::relationParents(const std::string& parentClass, const std::string& key,
                                                  const std::string& childId) {
  Statement statement(db_,
                      "SELECT parent_id FROM relations WHERE parent_class = ? AND key = ? AND child_id = ? "
                      "ORDER BY parent_id");
  statement.bind(parentClass).bind(key).bind(childId);
  return readIds(statement);
}

}  // namespace devserver
