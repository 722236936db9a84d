/*
 * Checks SWResultSet against one stored row whose columns are chosen to hit each getter's edge.
 * The row holds text, an integer of 5,000,000,000 (beyond 32 bits), the real 2.5, a two-byte blob,
 * a NULL and an empty blob. row() returns a set already stepped onto that row. The tests cover
 * typed getters, case-insensitive column names, indexes outside the row and row dictionaries. They
 * also cover how a set closes itself at the end, on busy or on error, and how the database tracks
 * and closes open sets. Cached statements must follow schema changes.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "sqlitewrapper/SWDatabase.h"
#include "sqlitewrapper/SWResultSet.h"
#include "sqlitewrapper/SWStatement.h"
#include "tests/sqlitewrapper/SWTestSupport.h"

using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::Error;
using platform::Number;
using platform::Value;

namespace {

class SWResultSetTest : public swtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    db_ = SWDatabase::databaseWithPath(dbPath());
    ASSERT_TRUE(db_->open());
    ASSERT_TRUE(db_->executeUpdate("create table t (Name, Count, Ratio, Bytes, Absent, Empty)"));
    ASSERT_TRUE(db_->executeUpdate("insert into t values (?, ?, ?, ?, ?, ?)", "ann", 5'000'000'000LL, 2.5,
                                   Data{7, 8}, Value::null(), Data{}));
  }
  void TearDown() override {
    db_.reset();
    TempFolderTest::TearDown();
  }

  std::shared_ptr<SWResultSet> row() {
    auto rs = db_->executeQuery("select * from t");
    // EXPECT rather than ASSERT, because gtest's ASSERT cannot return from a function returning a
    // value.
    EXPECT_TRUE(rs && rs->next());
    return rs;
  }

  std::shared_ptr<SWDatabase> db_;
};

TEST_F(SWResultSetTest, TypedGettersByIndex) {
  const auto rs = row();
  EXPECT_EQ(rs->columnCount(), 6);
  EXPECT_EQ(rs->columnNameForIndex(0), "Name");
  EXPECT_EQ(rs->stringForColumnIndex(0), "ann");
  EXPECT_STREQ(rs->UTF8StringForColumnIndex(0), "ann");
  EXPECT_EQ(rs->longForColumnIndex(1), 5'000'000'000LL);
  EXPECT_EQ(rs->longLongIntForColumnIndex(1), 5'000'000'000LL);
  EXPECT_EQ(rs->unsignedLongLongIntForColumnIndex(1), 5'000'000'000ULL);
  // Read as int, 5,000,000,000 keeps only its low 32 bits, matching the cast; read as bool, any
  // non-zero value is true.
  EXPECT_EQ(rs->intForColumnIndex(1), static_cast<int>(5'000'000'000LL));
  EXPECT_TRUE(rs->boolForColumnIndex(1));
  EXPECT_EQ(rs->doubleForColumnIndex(2), 2.5);
  // REAL 2.5 read as a date means 2.5 seconds, which is 2,500,000 microseconds.
  EXPECT_EQ(rs->dateForColumnIndex(2), Date(2'500'000));
  EXPECT_EQ(rs->dataForColumnIndex(3), (Data{7, 8}));
  const auto noCopy = rs->dataNoCopyForColumnIndex(3);
  ASSERT_TRUE(noCopy);
  // The non-copying getter gives a byte range instead of Data, so the test copies it before
  // comparing.
  EXPECT_EQ(Data(noCopy->begin(), noCopy->end()), (Data{7, 8}));

  EXPECT_TRUE(rs->columnIndexIsNull(4));
  EXPECT_EQ(rs->stringForColumnIndex(4), std::nullopt);
  EXPECT_EQ(rs->UTF8StringForColumnIndex(4), nullptr);
  EXPECT_EQ(rs->dataForColumnIndex(4), std::nullopt);
  EXPECT_EQ(rs->dateForColumnIndex(4), std::nullopt);
  EXPECT_EQ(rs->objectForColumnIndex(4), Value::null());

  // An empty blob has no pointer: the copying getter gives nil, the non-copying one empty data.
  EXPECT_FALSE(rs->columnIndexIsNull(5));
  EXPECT_EQ(rs->dataForColumnIndex(5), std::nullopt);
  ASSERT_TRUE(rs->dataNoCopyForColumnIndex(5));
  EXPECT_TRUE(rs->dataNoCopyForColumnIndex(5)->empty());
}

TEST_F(SWResultSetTest, ObjectsKeepSQLiteTypes) {
  const auto rs = row();
  const Value count = rs->objectForColumnIndex(1);
  ASSERT_TRUE(count.number());
  // An integer column yields kind LongLong and a real one Double, not a common numeric kind.
  EXPECT_EQ(count.number()->kind(), Number::Kind::LongLong);
  EXPECT_EQ(rs->objectForColumnIndex(2).number()->kind(), Number::Kind::Double);
  EXPECT_EQ((*rs)[0], Value("ann"));
  // Subscripting by name ignores case, so "BYTES" finds Bytes.
  EXPECT_EQ((*rs)["BYTES"], Value(Data{7, 8}));
  // Through subscripting, the empty blob reads as null.
  EXPECT_EQ((*rs)[5], Value::null());
}

TEST_F(SWResultSetTest, ColumnNamesIgnoreCase) {
  const auto rs = row();
  EXPECT_EQ(rs->stringForColumn("NAME"), "ann");
  EXPECT_EQ(rs->stringForColumn("name"), "ann");
  EXPECT_EQ(rs->columnIndexForName("rAtIo"), 2);
  EXPECT_EQ(rs->doubleForColumn("ratio"), 2.5);
  EXPECT_TRUE(rs->columnIsNull("absent"));

  EXPECT_EQ(rs->columnIndexForName("Missing"), -1);
  // The warning shows the name lowercased, and every typed getter falls back to 0 or nullopt.
  EXPECT_TRUE(log_.contains("Warning: I could not find the column named 'missing'."));
  EXPECT_EQ(rs->intForColumn("missing"), 0);
  EXPECT_EQ(rs->doubleForColumn("missing"), 0);
  EXPECT_EQ(rs->stringForColumn("missing"), std::nullopt);
  EXPECT_EQ(rs->dataForColumn("missing"), std::nullopt);
  EXPECT_EQ(rs->dateForColumn("missing"), std::nullopt);
  EXPECT_TRUE(rs->hasAnotherRow()) << "a missing column must not disturb the step state";
}

TEST_F(SWResultSetTest, IndexesOutsideTheRowReadAsZeroOrNil) {
  auto rs = row();
  // Covers -1, one past the last column and a far-out index.
  for (const int index : {-1, 6, 1'000'000}) {
    EXPECT_EQ(rs->intForColumnIndex(index), 0) << index;
    EXPECT_EQ(rs->longLongIntForColumnIndex(index), 0) << index;
    EXPECT_EQ(rs->doubleForColumnIndex(index), 0) << index;
    EXPECT_EQ(rs->stringForColumnIndex(index), std::nullopt) << index;
    EXPECT_EQ(rs->dataNoCopyForColumnIndex(index), std::nullopt) << index;
    EXPECT_EQ(rs->objectForColumnIndex(index), Value::null()) << index;
    EXPECT_TRUE(rs->columnIndexIsNull(index)) << index;
    EXPECT_EQ(rs->columnNameForIndex(index), "") << index;
  }
  EXPECT_TRUE(rs->hasAnotherRow()) << "an index outside the row must not disturb the step state";

  // A closed set has no statement left to ask.
  rs->close();
  EXPECT_EQ(rs->columnNameForIndex(0), "");
  EXPECT_EQ(rs->stringForColumnIndex(0), std::nullopt);
  EXPECT_EQ(rs->columnCount(), 0);
}

TEST_F(SWResultSetTest, TakingAnOpenSetFromItsDatabaseLeavesNoDanglingEntry) {
  auto rs = db_->executeQuery("select * from t");
  ASSERT_TRUE(rs);
  // Detaching removes the set from the database's list of open sets.
  rs->setParentDB(nullptr);
  EXPECT_FALSE(db_->hasOpenResultSets());
  rs.reset();
  // The set is gone; closing the database must not reach for it.
  EXPECT_TRUE(db_->close());
}

TEST_F(SWResultSetTest, RowDictionaries) {
  auto rs = db_->executeQuery("select Name, Count as Total from t");
  ASSERT_TRUE(rs);
  // Before the first next there is no row, so no dictionary comes back and a warning is logged.
  EXPECT_EQ(rs->resultDictionary(), std::nullopt) << "no row yet";
  EXPECT_TRUE(log_.contains("Warning: There seem to be no columns in this set."));
  ASSERT_TRUE(rs->next());
  const auto kept = rs->resultDictionary();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->keys(), (std::vector<std::string>{"Name", "Total"}));
  EXPECT_EQ((*kept)["Total"], Value(5'000'000'000LL));
  const auto lowered = rs->resultDict();
  ASSERT_TRUE(lowered);
  // resultDictionary keeps names as written, including the alias Total; resultDict lowercases
  // them.
  EXPECT_EQ(lowered->keys(), (std::vector<std::string>{"name", "total"}));

  std::vector<std::pair<std::string, std::string>> set;
  row()->kvcMagic([&](const std::string& key, const std::string& value) { set.emplace_back(key, value); });
  // kvcMagic is called once per non-NULL column with its text; six columns minus the NULL one give
  // five, and the empty blob still counts.
  EXPECT_EQ(set.size(), 5u) << "the NULL column is skipped";
  EXPECT_EQ(set[0], (std::pair<std::string, std::string>{"Name", "ann"}));
}

TEST_F(SWResultSetTest, SteppingPastTheEndClosesAndFreesTheStatement) {
  db_->setShouldCacheStatements(true);
  // No row matches, so the first next reaches the end.
  auto rs = db_->executeQuery("select * from t where Name = ?", "nobody");
  ASSERT_TRUE(rs);
  EXPECT_TRUE(db_->hasOpenResultSets());
  EXPECT_FALSE(rs->next());
  EXPECT_EQ(rs->statement(), nullptr);
  EXPECT_EQ(rs->parentDB(), nullptr);
  EXPECT_FALSE(db_->hasOpenResultSets());
  const auto cached = db_->cachedStatementForQuery("select * from t where Name = ?");
  ASSERT_NE(cached, nullptr);
  // Reaching the end detached the set and released its cached statement for reuse.
  EXPECT_FALSE(cached->inUse());
  EXPECT_FALSE(rs->next()) << "a closed set stays closed";
}

TEST_F(SWResultSetTest, OpenSetsAreTrackedAndClosedWithTheDatabase) {
  auto first = db_->executeQuery("select * from t");
  { auto dropped = db_->executeQuery("select * from t"); }
  ASSERT_TRUE(first->next());
  EXPECT_TRUE(db_->hasOpenResultSets());
  db_->closeOpenResultSets();
  EXPECT_FALSE(db_->hasOpenResultSets());
  EXPECT_EQ(first->parentDB(), nullptr);
  Error error;
  EXPECT_FALSE(first->nextWithError(&error));
  EXPECT_EQ(error.domain(), "SWDatabase");
  EXPECT_EQ(error.code(), SQLITE_MISUSE);
  // A set detached by closeOpenResultSets fails next with SQLITE_MISUSE instead of stepping.
  EXPECT_EQ(error.localizedDescription(), "parentDB does not exist");

  auto second = db_->executeQuery("select * from t");
  ASSERT_TRUE(db_->close());
  // Closing the database also closes sets it still tracks, clearing their statements.
  EXPECT_EQ(second->statement(), nullptr);
}

TEST_F(SWResultSetTest, BusyDatabaseDuringNextClosesTheSet) {
  swtest::RawConnection raw(dbPath());
  ASSERT_EQ(raw.exec("begin exclusive"), SQLITE_OK);
  db_->setMaxBusyRetryTimeInterval(0.05);
  auto rs = db_->executeQuery("select * from t");
  ASSERT_TRUE(rs);
  Error error;
  // raw's exclusive lock makes the step fail after the 50 ms busy limit, and the set closes
  // itself.
  EXPECT_FALSE(rs->nextWithError(&error));
  EXPECT_TRUE(log_.contains("-[SWResultSet nextWithError:]:158 Database busy (" + dbPath() + ")"));
  EXPECT_TRUE(log_.contains("Database busy"));
  EXPECT_EQ(error.domain(), "SWDatabase");
  EXPECT_EQ(error.code(), SQLITE_BUSY);
  EXPECT_EQ(rs->statement(), nullptr);
  EXPECT_FALSE(db_->hasOpenResultSets());
}

TEST_F(SWResultSetTest, StepErrorsAreReported) {
  db_->makeFunctionNamed("fail", 0, [](sqlite3_context* context, int, sqlite3_value**) {
    sqlite3_result_error(context, "deliberate", -1);
  });
  auto rs = db_->executeQuery("select fail()");
  ASSERT_TRUE(rs);
  Error error;
  // sqlite3_result_error fails the step, and its message becomes the error's description.
  EXPECT_FALSE(rs->nextWithError(&error));
  EXPECT_TRUE(log_.contains("Error calling sqlite3_step (1: deliberate) rs"));
  EXPECT_EQ(error.localizedDescription(), "deliberate");

  // An exception must not unwind through SQLite: it becomes the function's error.
  db_->makeFunctionNamed("throwsStd", 0, [](sqlite3_context*, int, sqlite3_value**) {
    throw std::runtime_error("std failure");
  });
  db_->makeFunctionNamed("throwsOther", 0, [](sqlite3_context*, int, sqlite3_value**) { throw 7; });
  for (const auto& [sql, message] : {std::pair{"select throwsStd()", "std failure"},
                                     std::pair{"select throwsOther()", "unknown exception"}}) {
    auto failing = db_->executeQuery(sql);
    ASSERT_TRUE(failing);
    EXPECT_FALSE(failing->nextWithError(&error));
    // A std exception reports its what() text; any other thrown value reports "unknown exception".
    EXPECT_EQ(error.localizedDescription(), message) << sql;
  }
}

// The local db reference ends here, and the returned set's parentDB later still reaches the
// database.
std::shared_ptr<SWResultSet> queryOnItsOwnDatabase(const std::string& path) {
  const auto db = SWDatabase::databaseWithPath(path);
  if (!db->open()) return nullptr;
  return db->executeQuery("select * from t");
}

TEST_F(SWResultSetTest, ASetHoldingTheLastReferenceMayCloseItsDatabase) {
  const auto rs = queryOnItsOwnDatabase(dbPath());
  ASSERT_TRUE(rs);
  ASSERT_TRUE(rs->next());
  EXPECT_TRUE(rs->parentDB()->close());
  // Closing through the set clears its parentDB, so the next step fails.
  EXPECT_EQ(rs->parentDB(), nullptr);
  EXPECT_FALSE(rs->next());
}

TEST_F(SWResultSetTest, AnOpenSetTakenFromItsDatabaseIsFinalizedOnce) {
  auto rs = db_->executeQuery("select * from t");
  ASSERT_TRUE(rs);
  ASSERT_TRUE(rs->next());
  rs->setParentDB(nullptr);
  EXPECT_TRUE(db_->close());
  // Closing the database finalized the detached set's statement along with the connection.
  EXPECT_FALSE(rs->next()) << "its statement went with the connection";
  // Closing and destroying the set afterwards must not finalize that statement a second time.
  rs->close();
  rs.reset();
}

TEST_F(SWResultSetTest, CachedStatementsFollowSchemaChanges) {
  db_->setShouldCacheStatements(true);
  auto rs = db_->executeQuery("select * from t");
  ASSERT_TRUE(rs);
  const int columns = rs->columnCount();
  rs->close();

  // Changed by this connection between two uses of the cached statement: seen before the first step.
  ASSERT_TRUE(db_->executeUpdate("alter table t add column b default 7"));
  rs = db_->executeQuery("select * from t");
  ASSERT_TRUE(rs);
  // The added column b takes the next index, 6, already seen before the first step.
  EXPECT_EQ(rs->columnIndexForName("b"), columns);
  ASSERT_TRUE(rs->next());
  EXPECT_EQ(rs->intForColumn("b"), 7);
  rs->close();

  // Changed under an open set, by another connection: seen from the step that meets the change.
  rs = db_->executeQuery("select * from t");
  ASSERT_TRUE(rs);
  EXPECT_EQ(rs->columnIndexForName("name"), 0);
  // Another connection alters the table while the set is open but before its first step.
  ASSERT_EQ(swtest::RawConnection(dbPath()).exec("alter table t add column c default 9"), SQLITE_OK);
  ASSERT_TRUE(rs->next());
  // Column c appears at index 7 once the step has met the change.
  EXPECT_EQ(rs->columnIndexForName("c"), columns + 1);
  EXPECT_EQ(rs->intForColumn("c"), 9);
  rs->close();
}

}  // namespace
