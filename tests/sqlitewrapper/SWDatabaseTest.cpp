/*
 * Checks SWDatabase on a temporary file opened fresh by the fixture for each test, plus a few
 * static checks that need no file. Bound values are verified through a separate raw connection
 * with typeof() and quote(), so the tests see what reached disk rather than what the wrapper reads
 * back. The tests cover open and close, each Value kind, positional, array, dictionary and
 * format-string arguments, statement caching, and error reporting through Error, lastError and the
 * captured log. They also cover tracing, refusal of reentrant use from SQL functions, batch
 * execution, date storage, busy handling and the range rules of format specifiers.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/foundation/Exception.h"
#include "sqlitewrapper/SWDatabase.h"
#include "sqlitewrapper/SWDatabasePool.h"
#include "sqlitewrapper/SWResultSet.h"
#include "sqlitewrapper/SWStatement.h"
#include "tests/sqlitewrapper/SWTestSupport.h"

using platform::Array;
using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::Error;
using platform::Number;
using platform::Value;

namespace {

// Made only through their factories: a database outside a shared_ptr could hand out no result set.
static_assert(!std::is_default_constructible_v<SWDatabase>);
static_assert(!std::is_constructible_v<SWDatabase, std::optional<std::string>>);
// The pool likewise has no public constructor from a path and a count.
static_assert(!std::is_constructible_v<SWDatabasePool, std::optional<std::string>, int>);
static_assert(!std::is_default_constructible_v<SWResultSet>);

class SWDatabaseTest : public swtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    db_ = SWDatabase::databaseWithPath(dbPath());
    // databaseWithPath only builds the object; open makes the connection.
    ASSERT_TRUE(db_->open());
  }
  void TearDown() override {
    db_.reset();
    TempFolderTest::TearDown();
  }

  std::shared_ptr<SWDatabase> db_;
};

TEST(SWDatabaseStatic, VersionsAndPaths) {
  EXPECT_EQ(SWDatabase::SWDBUserVersion(), "2.5");
  EXPECT_EQ(SWDatabase::SWDBVersion(), 0x250u);
  EXPECT_EQ(SWDatabase::sqliteLibVersion(), sqlite3_libversion());
  EXPECT_TRUE(SWDatabase::isSQLiteThreadSafe());
  EXPECT_EQ(SWDatabase::databaseWithPath()->sqlitePath(), ":memory:");
  // No path gives ":memory:", while an empty string stays empty, which SQLite opens as a private
  // temporary on-disk database.
  EXPECT_EQ(SWDatabase::databaseWithPath("")->sqlitePath(), "");
}

TEST(SWDatabaseStatic, InMemoryAndTemporaryDatabasesOpen) {
  // Covers both the in-memory form (no path) and the temporary form (empty path).
  for (const auto& path : {std::optional<std::string>(), std::optional<std::string>("")}) {
    const auto db = SWDatabase::databaseWithPath(path);
    ASSERT_TRUE(db->open());
    sqlite3* handle = db->sqliteHandle();
    EXPECT_TRUE(db->open());
    EXPECT_EQ(db->sqliteHandle(), handle) << "a second open keeps the connection";
    EXPECT_TRUE(db->executeUpdate("create table t (a)"));
    EXPECT_TRUE(db->goodConnection());
    EXPECT_TRUE(db->close());
    // Once close has dropped the handle, goodConnection reports false.
    EXPECT_FALSE(db->goodConnection());
  }
}

TEST_F(SWDatabaseTest, FailedOpenLetsGoOfTheHandleSoTheNextOpenTriesAgain) {
  // The "later" directory does not exist yet, so the open fails with SQLITE_CANTOPEN, logged as
  // 14.
  const std::string path = pathFor("later/test.db");
  const auto db = SWDatabase::databaseWithPath(path);
  EXPECT_FALSE(db->openWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE));
  EXPECT_TRUE(log_.contains("error opening!: 14"));
  // The failed handle is released, so a later open starts over instead of treating the object as
  // already open.
  EXPECT_EQ(db->sqliteHandle(), nullptr);
  EXPECT_FALSE(db->open());

  std::filesystem::create_directory(pathFor("later"));
  // The same object opens once the directory exists, with no new factory call.
  ASSERT_TRUE(db->open());
  EXPECT_TRUE(db->executeUpdate("create table t (a)"));
  EXPECT_EQ(swtest::RawConnection(path).text("select name from sqlite_master"), "t");
}

TEST_F(SWDatabaseTest, CloseFinalizesLeakedStatementsAndAlwaysSucceeds) {
  sqlite3_stmt* first = nullptr;
  sqlite3_stmt* second = nullptr;
  // These statements are prepared on the raw handle, outside the wrapper, so only close can find
  // and finalize them.
  sqlite3_prepare_v2(db_->sqliteHandle(), "select 1", -1, &first, nullptr);
  sqlite3_prepare_v2(db_->sqliteHandle(), "select 2", -1, &second, nullptr);
  EXPECT_TRUE(db_->close());
  // Each leaked statement is logged once, and a second close on the closed database still returns
  // true.
  EXPECT_EQ(log_.count("Closing leaked statement"), 2u);
  EXPECT_EQ(db_->sqliteHandle(), nullptr);
  EXPECT_TRUE(db_->close());
}

TEST_F(SWDatabaseTest, ExecutingWithoutAnOpenDatabaseFails) {
  ASSERT_TRUE(db_->close());
  EXPECT_EQ(db_->executeQuery("select 1"), nullptr);
  EXPECT_FALSE(db_->executeUpdate("create table t (a)"));
  db_->makeFunctionNamed("f", 0, [](sqlite3_context*, int, sqlite3_value**) {});
  // makeFunctionNamed logs the same "not open" message, making three in all.
  EXPECT_EQ(log_.count("The SWDatabase " + db_->description() + " is not open."), 3u);
  // SQLite would read these from the missing handle.
  EXPECT_EQ(db_->lastInsertRowId(), 0);
  EXPECT_EQ(db_->changes(), 0);
}

// One row per case: the bound value plus the typeof() and quote() the raw connection must see.
struct BindCase {
  const char* name;
  Value value;
  const char* type;    // typeof() on disk
  std::string quoted;  // quote() on disk
};

TEST_F(SWDatabaseTest, BindsEveryValueKind) {
  // Value() and Value::null() both store NULL. A Date stores REAL seconds, since 1,500,000 becomes
  // 1.5. The largest unsigned long long reads back as -1 because SQLite integers are signed
  // 64-bit. An array is stored as the text of its description.
  const std::vector<BindCase> cases = {
      {"nil", Value(), "null", "NULL"},
      {"null", Value::null(), "null", "NULL"},
      {"data", Value(Data{1, 2, 0xff}), "blob", "X'0102FF'"},
      {"empty data", Value(Data{}), "blob", "X''"},
      {"date", Value(Date(1'500'000)), "real", "1.5"},
      {"bool", Value(true), "integer", "1"},
      {"char", Value('A'), "integer", "65"},
      {"unsigned char", Value(static_cast<unsigned char>(200)), "integer", "200"},
      {"short", Value(static_cast<short>(-3)), "integer", "-3"},
      {"unsigned short", Value(static_cast<unsigned short>(65535)), "integer", "65535"},
      {"int", Value(-7), "integer", "-7"},
      {"unsigned int", Value(4294967295u), "integer", "4294967295"},
      {"long long", Value(-9'000'000'000'000'000'000LL), "integer", "-9000000000000000000"},
      {"unsigned long long", Value(18446744073709551615ULL), "integer", "-1"},
      {"float", Value(1.5f), "real", "1.5"},
      {"double", Value(2.25), "real", "2.25"},
      {"string", Value("h\xc3\xa9llo"), "text", "'h\xc3\xa9llo'"},
      {"array", Value(Array{1, 2}), "text", "'" + Value(Array{1, 2}).description() + "'"},
  };
  ASSERT_TRUE(db_->executeUpdate("create table t (name, v)"));
  // Each value goes through the variadic form, with the case name bound first.
  for (const auto& c : cases) ASSERT_TRUE(db_->executeUpdate("insert into t values (?, ?)", c.name, c.value));

  swtest::RawConnection raw(dbPath());
  for (const auto& c : cases) {
    const std::string where = std::string(" from t where name = '") + c.name + "'";
    EXPECT_EQ(raw.text("select typeof(v)" + where), c.type) << c.name;
    EXPECT_EQ(raw.text("select quote(v)" + where), c.quoted) << c.name;
  }
}

TEST_F(SWDatabaseTest, BindsArraysAndNamedParameters) {
  ASSERT_TRUE(db_->executeUpdate("create table t (a, b)"));
  // Five entry points: an Arguments array, a Dictionary matched by name in any key order, an array
  // with an Error pointer, an Error pointer ahead of variadic values, and update with a null
  // Error.
  EXPECT_TRUE(db_->executeUpdate("insert into t values (?, ?)", SWDatabase::Arguments{1, "one"}));
  EXPECT_TRUE(db_->executeUpdate("insert into t values (:a, :b)", Dictionary{{"b", "two"}, {"a", 2}}));
  Error error;
  EXPECT_TRUE(db_->executeUpdate("insert into t values (?, ?)", SWDatabase::Arguments{3, "three"}, &error));
  EXPECT_TRUE(db_->executeUpdate("insert into t values (?, ?)", &error, 4, "four"));
  EXPECT_TRUE(db_->update("insert into t values (?, ?)", nullptr, 5, "five"));
  swtest::RawConnection raw(dbPath());
  // The concatenation in insertion order shows all five rows stored their values in the right
  // columns.
  EXPECT_EQ(raw.text("select group_concat(a || b, ',') from t"), "1one,2two,3three,4four,5five");

  const auto rs = db_->executeQuery("select b from t where a = :a", Dictionary{{"a", 2}});
  ASSERT_TRUE(rs && rs->next());
  EXPECT_EQ(rs->stringForColumnIndex(0), "two");
}

TEST_F(SWDatabaseTest, BindCountMismatchesFail) {
  ASSERT_TRUE(db_->executeUpdate("create table t (a, b)"));
  // Key c matches no parameter, so only :a is bound; one binding for two parameters fails the
  // update.
  EXPECT_FALSE(db_->executeUpdate("insert into t values (:a, :b)", Dictionary{{"a", 1}, {"c", 2}}));
  EXPECT_TRUE(log_.contains("Could not find index for c"));
  EXPECT_TRUE(
      log_.contains("Error: the bind count (1) is not correct for the # of variables in the query (2) "
                    "(insert into t values (:a, "
                    ":b)) (executeUpdate)"));
  // One argument for two placeholders makes the query return null rather than run with a NULL.
  EXPECT_EQ(db_->executeQuery("select ?, ?", 1), nullptr);
  EXPECT_TRUE(log_.contains("Error: the bind count is not correct for the # of variables (executeQuery)"));
  // Extra arguments beyond the parameters are not bound, and not counted.
  EXPECT_TRUE(db_->executeUpdate("insert into t values (?, ?)", 1, 2, 3));
}

TEST_F(SWDatabaseTest, BoundTextAndBlobsOutliveTheirArguments) {
  const std::string text(4096, 'x');
  const Data bytes(4096, 0x5a);
  // Every form's arguments are temporaries, gone before the query's first step; the second round takes the
  // statements from the cache.
  const std::vector<std::pair<const char*, std::function<std::shared_ptr<SWResultSet>()>>> forms = {
      {"variadic", [&] { return db_->executeQuery("select ?, ?", std::string(text), Data(bytes)); }},
      {"array",
       [&] {
         return db_->executeQuery("select ?, ?", SWDatabase::Arguments{text, bytes});
       }},
      {"dictionary",
       [&] {
         return db_->executeQuery("select :t, :b", Dictionary{{"t", text}, {"b", bytes}});
       }},
      {"format",
       [&] { return db_->executeQueryWithFormat("select %s, %@", std::string(text), Data(bytes)); }},
  };
  // Caching is on, so the second round reuses the prepared statements with new bindings.
  db_->setShouldCacheStatements(true);
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, query] : forms) {
      const auto rs = query();
      ASSERT_TRUE(rs && rs->next()) << name;
      EXPECT_EQ(rs->stringForColumnIndex(0), text) << name << " round " << round;
      EXPECT_EQ(rs->dataForColumnIndex(1), bytes) << name << " round " << round;
    }
  }
}

TEST_F(SWDatabaseTest, ValuesTooBigToBindFailTheStatementInsteadOfStoringNull) {
  ASSERT_TRUE(db_->executeUpdate("create table t (v)"));
  // Limits this connection's values to 100 bytes, so the 200-byte text and blob fail to bind with
  // SQLITE_TOOBIG.
  sqlite3_limit(db_->sqliteHandle(), SQLITE_LIMIT_LENGTH, 100);
  const std::vector<std::pair<const char*, Value>> cases = {
      {"text", Value(std::string(200, 'x'))},
      {"blob", Value(Data(200, 1))},
  };
  for (const auto& [name, value] : cases) {
    EXPECT_FALSE(db_->executeUpdate("insert into t values (?)", value)) << name;
    EXPECT_FALSE(db_->executeUpdate("insert into t values (:v)", Dictionary{{"v", value}})) << name;
    EXPECT_EQ(db_->executeQuery("select ?", value), nullptr) << name;
  }
  // The refused value counts as unbound, so the failure surfaces as zero of one parameters bound.
  EXPECT_TRUE(
      log_.contains("Error: the bind count (0) is not correct for the # of variables in the query (1)"));
  EXPECT_EQ(db_->lastErrorCode(), SQLITE_TOOBIG);
  // Nothing was stored, not even a NULL in place of the rejected value.
  EXPECT_EQ(swtest::RawConnection(dbPath()).integer("select count(*) from t"), 0);
}

TEST_F(SWDatabaseTest, CachesStatementsPerQueryText) {
  db_->setShouldCacheStatements(true);
  ASSERT_TRUE(db_->executeUpdate("create table t (a)"));
  const std::string insert = "insert into t values (?)";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db_->executeUpdate(insert, i));
  const auto cachedInsert = db_->cachedStatementForQuery(insert);
  ASSERT_NE(cachedInsert, nullptr);
  // Three runs of one query text share one cached statement, so its use count is 3.
  EXPECT_EQ(cachedInsert->useCount(), 3);
  EXPECT_EQ(cachedInsert->query(), insert);

  const std::string select = "select a from t order by a";
  auto first = db_->executeQuery(select);
  ASSERT_TRUE(first && first->next());
  // first still holds the only cached statement for this text, so it is in use and not handed out;
  // second gets a new one.
  EXPECT_EQ(db_->cachedStatementForQuery(select), nullptr) << "the only statement is in use";
  auto second = db_->executeQuery(select);
  ASSERT_TRUE(second && second->next());
  EXPECT_NE(first->statement(), second->statement());
  const SWStatement* firstStatement = first->statement().get();
  first->close();
  // Closing first returns its statement to the cache, where the lookup finds it again.
  EXPECT_EQ(db_->cachedStatementForQuery(select).get(), firstStatement);
  second->close();

  // A cached statement that fails the bind-count check stays usable.
  EXPECT_EQ(db_->executeQuery("select a from t where a = ?", 1, 2)->next(), true);
  // No argument for one placeholder fails, and the same cached statement still works on the next
  // call; rows 0, 1, 2 and 9 make 4.
  EXPECT_FALSE(db_->executeUpdate(insert));
  EXPECT_TRUE(db_->executeUpdate(insert, 9));
  EXPECT_EQ(swtest::RawConnection(dbPath()).integer("select count(*) from t"), 4);

  db_->setShouldCacheStatements(false);
  // Turning caching off empties the cache; later updates still run on fresh statements.
  EXPECT_EQ(db_->cachedStatementForQuery(insert), nullptr);
  EXPECT_TRUE(db_->executeUpdate(insert, 10));
}

TEST_F(SWDatabaseTest, ClearingTheCacheFinalizesItsStatements) {
  db_->setShouldCacheStatements(true);
  ASSERT_NE(db_->executeQuery("select 1"), nullptr);
  const auto statement = db_->cachedStatementForQuery("select 1");
  ASSERT_NE(statement, nullptr);
  db_->clearCachedStatements();
  // The test still holds the SWStatement, but clearing the cache finalized its handle.
  EXPECT_EQ(statement->statement(), nullptr);
  EXPECT_EQ(db_->cachedStatementForQuery("select 1"), nullptr);
  EXPECT_NE(statement->description().find(" 1 hit(s) for query select 1"), std::string::npos);
}

TEST_F(SWDatabaseTest, FormatFormsRewriteSpecifiersIntoParameters) {
  struct Case {
    const char* format;
    SWDatabase::Arguments arguments;
    const char* sql;
    SWDatabase::Arguments bound;
  };
  // %@, %d and %s become placeholders, and a nil %@ is written inline as NULL with nothing bound.
  // %c turns 65 into "A", and %g binds a float. The h, q, l and ll prefixes pick the integer
  // width. %x, %h, %lx, %llx and %q take no argument and leave only their letters.
  const std::vector<Case> cases = {
      {"select %@, %d, %s", {"a", 5, "b"}, "select ?, ?, ?", {"a", 5, "b"}},
      {"select %@", {Value()}, "select NULL", {}},
      {"%c%u%f%g", {65, 7u, 1.5, 2.5}, "????", {"A", 7u, 1.5, 2.5f}},
      {"%hi %hu %qi %qu", {1, 2, 3, 4}, "? ? ? ?", {short(1), (unsigned short)2, 3LL, 4ULL}},
      {"%ld %lu %lld %llu", {1, 2, 3, 4}, "? ? ? ?", {1L, 2UL, 3LL, 4ULL}},
      {"%x %h %lx %llx %q", {}, "x h lx llx q", {}},
      {"like 'a%%' or %%%d", {1}, "like 'a%' or %%?", {1}},
  };
  for (const auto& c : cases) {
    std::string sql;
    SWDatabase::Arguments bound;
    db_->extractSQL(c.format, c.arguments, sql, bound);
    EXPECT_EQ(sql, c.sql) << c.format;
    EXPECT_EQ(bound, c.bound) << c.format;
  }
  std::string sql;
  SWDatabase::Arguments bound;
  db_->extractSQL("%hi", {7}, sql, bound);
  // %hi binds a Number of kind Short, not just an equal value of another width.
  EXPECT_EQ(bound[0].number()->kind(), Number::Kind::Short);
}

TEST_F(SWDatabaseTest, FormatFormsRefuseMissingOrMismatchedArguments) {
  // A missing argument, text or a double for %d, an integer for %s or %f, and too few arguments
  // for two specifiers.
  const std::vector<std::pair<const char*, SWDatabase::Arguments>> cases = {
      {"select %d", {}},  {"select %d", {"text"}}, {"select %d", {1.5}},
      {"select %s", {1}}, {"select %f", {1}},      {"select %d, %@", {1}},
  };
  for (const auto& [format, arguments] : cases) {
    std::string sql;
    SWDatabase::Arguments bound;
    try {
      db_->extractSQL(format, arguments, sql, bound);
      ADD_FAILURE() << format << " was accepted";
    } catch (const platform::Exception& exception) {
      EXPECT_EQ(exception.name(), platform::Exception::kInvalidArgument);
      EXPECT_NE(exception.reason().find("SQL format"), std::string::npos) << exception.reason();
    }
  }
}

TEST_F(SWDatabaseTest, FormatFormsRunTheirSQL) {
  ASSERT_TRUE(db_->executeUpdate("create table t (a, b, c)"));
  // The nil %@ goes in as NULL, which columnIndexIsNull confirms for c.
  EXPECT_TRUE(db_->executeUpdateWithFormat("insert into t values (%d, %s, %@)", 42, "x", Value()));
  const auto rs = db_->executeQueryWithFormat("select b, c from t where a = %lld", 42LL);
  ASSERT_TRUE(rs && rs->next());
  EXPECT_EQ(rs->stringForColumn("b"), "x");
  EXPECT_TRUE(rs->columnIndexIsNull(1));
}

TEST_F(SWDatabaseTest, UpdateFailuresAreLoggedAndReported) {
  Error error;
  // The misspelled keyword fills error with the SWDatabase domain, SQLITE_ERROR and SQLite's
  // message.
  EXPECT_FALSE(db_->executeUpdate("creat table t (a)", SWDatabase::Arguments{}, &error));
  EXPECT_EQ(error.domain(), "SWDatabase");
  EXPECT_EQ(error.code(), SQLITE_ERROR);
  EXPECT_EQ(error.localizedDescription(), "near \"creat\": syntax error");
  EXPECT_TRUE(log_.contains("DB Error: 1 \"near \"creat\": syntax error\""));
  EXPECT_TRUE(log_.contains("DB Query: creat table t (a)"));
  EXPECT_TRUE(log_.contains("DB Path: " + dbPath()));
  EXPECT_TRUE(db_->hadError());
  EXPECT_EQ(db_->lastErrorCode(), SQLITE_ERROR);

  log_.clear();
  // A select through executeUpdate steps to SQLITE_ROW, code 100, which counts as a failure here.
  EXPECT_FALSE(db_->executeUpdate("select 1"));
  EXPECT_TRUE(log_.contains("Unknown error calling sqlite3_step (100: "));
  EXPECT_TRUE(log_.contains(") eu"));

  ASSERT_TRUE(db_->executeUpdate("create table u (a unique)"));
  ASSERT_TRUE(db_->executeUpdate("insert into u values (1)"));
  log_.clear();
  // A unique-constraint violation, code 19, is logged both at step and at finalize or reset.
  EXPECT_FALSE(db_->executeUpdate("insert into u values (1)"));
  EXPECT_TRUE(log_.contains("Unknown error calling sqlite3_step (19: "));
  EXPECT_TRUE(log_.contains("Unknown error finalizing or resetting statement (19: "));

  db_->setLogsErrors(false);
  log_.clear();
  EXPECT_FALSE(db_->executeUpdate("insert into u values (1)"));
  // With error logging off, a failing update leaves the log empty.
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(SWDatabaseTest, QueryFailuresReportTheLastError) {
  Error error;
  EXPECT_EQ(db_->executeQuery("select * from missing", SWDatabase::Arguments{}, &error), nullptr);
  EXPECT_EQ(error.domain(), "SWDatabase");
  EXPECT_EQ(error.localizedDescription(), "no such table: missing");
  EXPECT_EQ(db_->lastError().code(), SQLITE_ERROR);
}

TEST_F(SWDatabaseTest, CountersAndTrace) {
  ASSERT_TRUE(db_->executeUpdate("create table t (a)"));
  ASSERT_TRUE(db_->executeUpdate("insert into t values (1), (2)"));
  // One statement inserting two rows reports 2 changes and rowid 2.
  EXPECT_EQ(db_->changes(), 2);
  EXPECT_EQ(db_->lastInsertRowId(), 2);

  db_->setTraceExecution(true);
  ASSERT_TRUE(db_->executeUpdate("insert into t values (?)", Data{1, 2}));
  ASSERT_TRUE(db_->executeUpdate("insert into t values (:a)", Dictionary{{"a", 5}}));
  ASSERT_NE(db_->executeQuery("select ?", "x"), nullptr);
  // Tracing logs each statement with the database description, then its bound values: data as a
  // byte count, named ones as ":a = 5", and objects as "obj:".
  EXPECT_TRUE(log_.contains(db_->description() + " executeUpdate: insert into t values (?)"));
  EXPECT_TRUE(log_.contains("data: 2 bytes"));
  EXPECT_TRUE(log_.contains(":a = 5"));
  EXPECT_TRUE(log_.contains(db_->description() + " executeQuery: select ?"));
  EXPECT_TRUE(log_.contains("obj: x"));
}

TEST_F(SWDatabaseTest, ReentrantUseFromAFunctionIsRefused) {
  std::shared_ptr<SWResultSet> inner;
  long long rowId = -1;
  // The function calls back into db_ while the insert runs. Both calls are refused and logged as
  // in use, so inner stays null and lastInsertRowId gives 0. The function's own result is still 21
  // × 2 = 42.
  db_->makeFunctionNamed("peek", 1, [&](sqlite3_context* context, int argc, sqlite3_value** argv) {
    EXPECT_EQ(argc, 1);
    inner = db_->executeQuery("select 1");
    rowId = db_->lastInsertRowId();
    sqlite3_result_int(context, sqlite3_value_int(argv[0]) * 2);
  });
  ASSERT_TRUE(db_->executeUpdate("create table t (a)"));
  ASSERT_TRUE(db_->executeUpdate("insert into t values (peek(?))", 21));
  EXPECT_EQ(inner, nullptr);
  EXPECT_EQ(rowId, 0);
  EXPECT_EQ(log_.count("The SWDatabase " + db_->description() + " is currently in use."), 2u);
  EXPECT_EQ(swtest::RawConnection(dbPath()).integer("select a from t"), 42);
}

TEST_F(SWDatabaseTest, ExecutesBatchesWithARowCallback) {
  EXPECT_TRUE(
      db_->executeStatements("create table t (a, b); insert into t values (1, 'x'); insert into t values "
                             "(2, null);"));
  std::vector<Dictionary> rows;
  // The callback gets each row as a Dictionary of text values, with NULL as Value::null();
  // returning 0 continues.
  EXPECT_TRUE(db_->executeStatements("select a, b from t order by a", [&](const Dictionary& row) {
    rows.push_back(row);
    return 0;
  }));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Dictionary{{"a", "1"}, {"b", "x"}}));
  EXPECT_EQ(rows[1], (Dictionary{{"a", "2"}, {"b", Value::null()}}));

  int seen = 0;
  // A non-zero return stops after the first row and makes the batch return false.
  EXPECT_FALSE(db_->executeStatements("select a from t", [&](const Dictionary&) { return ++seen; }));
  EXPECT_EQ(seen, 1);
  EXPECT_FALSE(db_->executeStatements("insert into nowhere values (1)"));
  // A failing batch is logged with the SQLite message.
  EXPECT_TRUE(log_.contains("Error inserting batch: no such table: nowhere"));
}

TEST_F(SWDatabaseTest, DatesAreSecondsUntilAFormatterIsSet) {
  ASSERT_TRUE(db_->executeUpdate("create table t (d)"));
  const Date date(1'700'000'000'250'000);
  // With no formatter the date is stored as REAL seconds, 1700000000.25, from the microsecond
  // value.
  ASSERT_TRUE(db_->executeUpdate("insert into t values (?)", date));
  // After a formatter is set, dates are stored as text in its pattern.
  db_->setDateFormat(SWDatabase::storeableDateFormat("yyyy-MM-dd HH:mm:ss.SSS"));
  ASSERT_TRUE(db_->hasDateFormatter());
  ASSERT_TRUE(db_->executeUpdate("insert into t values (?)", date));

  swtest::RawConnection raw(dbPath());
  EXPECT_EQ(raw.text("select d from t where rowid = 1"), "1700000000.25");
  EXPECT_EQ(raw.text("select d from t where rowid = 2"), "2023-11-14 22:13:20.250");
  EXPECT_EQ(db_->dateForQuery("select d from t where rowid = 2"), date);
  // Text the formatter cannot parse gives nullopt.
  EXPECT_EQ(db_->dateFromString("nonsense"), std::nullopt);
  db_->setDateFormat(nullptr);
  // Without the formatter the numeric seconds read back as the same Date.
  EXPECT_EQ(db_->dateForQuery("select d from t where rowid = 1"), date);
}

TEST_F(SWDatabaseTest, BusyRetryAndObsoleteAccessorsAndKeys) {
  EXPECT_EQ(db_->maxBusyRetryTimeInterval(), 2.0);
  // The obsolete accessor answers -1 and only logs a pointer to the replacement.
  EXPECT_EQ(db_->busyRetryTimeout(), -1);
  EXPECT_TRUE(log_.contains("SWDB: busyRetryTimeout no longer works, please use maxBusyRetryTimeInterval"));
  db_->setBusyRetryTimeout(5);
  EXPECT_TRUE(
      log_.contains("SWDB: setBusyRetryTimeout does nothing, please use setMaxBusyRetryTimeInterval:"));
  EXPECT_TRUE(log_.contains("-[SWDatabase setBusyRetryTimeout:]:"));
  // Keys are not supported, so both calls return false.
  EXPECT_FALSE(db_->setKey("secret"));
  EXPECT_FALSE(db_->rekeyWithData(Data{1}));

  // Without a busy handler a locked database fails at once.
  swtest::RawConnection raw(dbPath());
  ASSERT_EQ(raw.exec("begin exclusive"), SQLITE_OK);
  // A zero interval removes the busy handler, so the exclusive lock held by raw fails the update
  // at once with SQLITE_BUSY.
  db_->setMaxBusyRetryTimeInterval(0);
  EXPECT_FALSE(db_->executeUpdate("create table t (a)"));
  EXPECT_EQ(db_->lastErrorCode(), SQLITE_BUSY);
  db_->setMaxBusyRetryTimeInterval(0.15);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db_->executeUpdate("create table t (a)"));
  // With 0.15 s the wrapper keeps retrying for at least 150 ms before giving up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  raw.exec("rollback");
  EXPECT_TRUE(db_->executeUpdate("create table t (a)"));
}

TEST_F(SWDatabaseTest, AFailedOpenKeepsItsReasonUntilTheNextOpen) {
  const auto db = SWDatabase::databaseWithPath(pathFor("later/test.db"));
  EXPECT_FALSE(db->open());
  EXPECT_EQ(db->lastErrorCode(), SQLITE_CANTOPEN);
  EXPECT_EQ(db->lastErrorMessage(), "unable to open database file");
  EXPECT_TRUE(db->hadError());
  EXPECT_EQ(db->lastError().code(), SQLITE_CANTOPEN);

  std::filesystem::create_directory(pathFor("later"));
  ASSERT_TRUE(db->open());
  // A successful open resets the stored error to SQLITE_OK.
  EXPECT_EQ(db->lastErrorCode(), SQLITE_OK);
  EXPECT_FALSE(db->hadError());
}

TEST_F(SWDatabaseTest, CloseIsRefusedWhileAStatementOfTheConnectionRuns) {
  db_->setShouldCacheStatements(true);
  ASSERT_TRUE(db_->executeUpdate("create table t (a)"));
  ASSERT_TRUE(db_->executeUpdate("insert into t values (1)"));
  bool closed = true;
  // Each of these would finalize or reset the statement that is running.
  const auto tryToClose = [&] {
    db_->clearCachedStatements();
    db_->closeOpenResultSets();
    closed = db_->close();
  };
  // The function runs while its own statement is executing on this connection.
  db_->makeFunctionNamed("closer", 0, [&](sqlite3_context* context, int, sqlite3_value**) {
    tryToClose();
    sqlite3_result_int(context, 1);
  });
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"a function during an update",
       [&] { EXPECT_TRUE(db_->executeUpdate("insert into t values (closer())")); }},
      {"a function during next",
       [&] {
         const auto rs = db_->executeQuery("select closer() from t");
         ASSERT_TRUE(rs);
         EXPECT_TRUE(rs->next());
         rs->close();
       }},
      {"a row callback of a batch",
       [&] {
         EXPECT_TRUE(db_->executeStatements("select 1; select a from t limit 1", [&](const Dictionary& row) {
           // "select 1" yields a row without column a, so only the second statement's row attempts
           // the closes.
           if (!row.contains("a")) return 0;
           tryToClose();
           return 0;
         }));
       }},
  };
  for (const auto& [name, run] : cases) {
    SCOPED_TRACE(name);
    closed = true;
    const auto warnings = log_.count("is currently in use");
    run();
    EXPECT_FALSE(closed);
    // Each case refuses three times, once each for clear, closeOpenResultSets and close; close
    // returns false and the connection stays good.
    EXPECT_EQ(log_.count("is currently in use"), warnings + 3);
    EXPECT_TRUE(db_->goodConnection());
  }
  // Once no statement is running, close succeeds.
  EXPECT_TRUE(db_->close());
}

TEST_F(SWDatabaseTest, FormatFormsRefuseValuesOutsideTheSpecifiersRange) {
  // 2^40 does not fit %d or %i. Negatives are refused for unsigned specifiers, and 2^33 is too big
  // for %u. 40,000 and 70,000 overflow the short types, and 300 overflows %c. The largest unsigned
  // 64-bit value does not fit the signed %qi and %lld. 1e300 exceeds a float for %g.
  const std::vector<std::pair<const char*, Value>> refused = {
      {"%d", Value(1LL << 40)}, {"%i", Value(-(1LL << 40))}, {"%u", Value(-1)},     {"%u", Value(1LL << 33)},
      {"%hi", Value(40'000)},   {"%hu", Value(70'000)},      {"%hu", Value(-1)},    {"%c", Value(300)},
      {"%qi", Value(~0ULL)},    {"%lld", Value(~0ULL)},      {"%llu", Value(-5LL)}, {"%lu", Value(-5LL)},
      {"%g", Value(1e300)},
  };
  for (const auto& [format, argument] : refused) {
    std::string sql;
    SWDatabase::Arguments bound;
    try {
      db_->extractSQL(format, {argument}, sql, bound);
      ADD_FAILURE() << format << " took " << argument.description();
    } catch (const platform::Exception& exception) {
      EXPECT_EQ(exception.name(), platform::Exception::kInvalidArgument);
      EXPECT_NE(exception.reason().find("out of range"), std::string::npos) << exception.reason();
    }
  }
  // Each boundary value that still fits is accepted and bound unchanged.
  const std::vector<std::pair<const char*, Value>> accepted = {
      {"%d", Value(-2'147'483'647 - 1)},
      {"%u", Value(4'294'967'295U)},
      {"%hi", Value(-32'768)},
      {"%hu", Value(65'535)},
      {"%qu", Value(~0ULL)},
      {"%lld", Value(-(1LL << 62))},
      {"%g", Value(1.5)},
  };
  for (const auto& [format, argument] : accepted) {
    std::string sql;
    SWDatabase::Arguments bound;
    db_->extractSQL(format, {argument}, sql, bound);
    ASSERT_EQ(bound.size(), 1u) << format;
    EXPECT_EQ(bound[0], argument) << format;
  }
}

TEST_F(SWDatabaseTest, DatesBeyondSixtyFourBitMicrosecondsSaturate) {
  ASSERT_TRUE(db_->executeUpdate("create table t (d)"));
  // The largest and smallest 64-bit microsecond dates round-trip through the stored seconds.
  for (const Date date : {Date(INT64_MAX), Date(INT64_MIN)}) {
    ASSERT_TRUE(db_->executeUpdate("delete from t"));
    ASSERT_TRUE(db_->executeUpdate("insert into t values (?)", date));
    EXPECT_EQ(db_->dateForQuery("select d from t"), date);
  }
  ASSERT_TRUE(db_->executeUpdate("update t set d = 1e300"));
  // 1e300 seconds exceeds 64-bit microseconds and saturates to INT64_MAX; -1e300 saturates to
  // INT64_MIN.
  EXPECT_EQ(db_->dateForQuery("select d from t"), Date(INT64_MAX));
  ASSERT_TRUE(db_->executeUpdate("update t set d = -1e300"));
  EXPECT_EQ(db_->dateForQuery("select d from t"), Date(INT64_MIN));
}

}  // namespace
