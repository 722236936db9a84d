#include <gtest/gtest.h>
#include <sqlite3.h>

#include <stdexcept>

#include "sqlitewrapper/SWDatabase.h"
#include "sqlitewrapper/SWResultSet.h"
#include "tests/sqlitewrapper/SWTestSupport.h"

using platform::Data;
using platform::Date;
using platform::Error;
using platform::Value;

namespace {

class SWDatabaseAdditionsTest : public swtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    db_ = SWDatabase::databaseWithPath(dbPath());
    ASSERT_TRUE(db_->open());
    ASSERT_TRUE(db_->executeUpdate("create table People (Name text, Age integer)"));
    ASSERT_TRUE(db_->executeUpdate("insert into People values ('ann', 30)"));
  }
  void TearDown() override {
    // The database is released before the base teardown runs.
    db_.reset();
    TempFolderTest::TearDown();
  }

  // Opens a new raw connection on each call, so the count ignores anything still uncommitted on
  // db_.
  long long peopleOnDisk() { return swtest::RawConnection(dbPath()).integer("select count(*) from People"); }

  std::shared_ptr<SWDatabase> db_;
};

// A rollback leaves the single row in place. In the deferred transaction, a second begin fails
// while the first is still open. The commit brings the count to 2, and a later commit with no
// transaction open fails with the flag still false.
TEST_F(SWDatabaseAdditionsTest, TransactionsKeepTheFlagAndTheDisk) {
  ASSERT_TRUE(db_->beginTransaction());
  EXPECT_TRUE(db_->inTransaction());
  ASSERT_TRUE(db_->executeUpdate("insert into People values ('bob', 40)"));
  ASSERT_TRUE(db_->rollback());
  EXPECT_FALSE(db_->inTransaction());
  EXPECT_EQ(peopleOnDisk(), 1);

  ASSERT_TRUE(db_->beginDeferredTransaction());
  ASSERT_TRUE(db_->executeUpdate("insert into People values ('bob', 40)"));
  EXPECT_FALSE(db_->beginTransaction()) << "no nested transactions";
  EXPECT_TRUE(db_->inTransaction());
  ASSERT_TRUE(db_->commit());
  EXPECT_FALSE(db_->inTransaction());
  EXPECT_EQ(peopleOnDisk(), 2);

  EXPECT_FALSE(db_->commit());
  EXPECT_FALSE(db_->inTransaction());
}

TEST_F(SWDatabaseAdditionsTest, BeginFailsWhileAnotherConnectionHoldsTheLock) {
  swtest::RawConnection raw(dbPath());
  ASSERT_EQ(raw.exec("begin exclusive"), SQLITE_OK);
  // The raw connection's exclusive lock makes begin fail with SQLITE_BUSY once the 0.05 s retry
  // interval runs out, and the flag stays false.
  db_->setMaxBusyRetryTimeInterval(0.05);
  EXPECT_FALSE(db_->beginTransaction());
  EXPECT_FALSE(db_->inTransaction());
  EXPECT_EQ(db_->lastErrorCode(), SQLITE_BUSY);
}

TEST_F(SWDatabaseAdditionsTest, SavePointNamesDoubleTheirQuotes) {
  // The quote in the name is doubled in each statement, as the logged SQL shows. Rolling back to
  // the savepoint undoes the insert, so one row remains.
  db_->setTraceExecution(true);
  Error error;
  ASSERT_TRUE(db_->startSavePointWithName("O'Brien", &error));
  ASSERT_TRUE(db_->executeUpdate("insert into People values ('bob', 40)"));
  ASSERT_TRUE(db_->rollbackToSavePointWithName("O'Brien", &error));
  ASSERT_TRUE(db_->releaseSavePointWithName("O'Brien", &error));
  EXPECT_TRUE(log_.contains("executeUpdate: savepoint 'O''Brien';"));
  EXPECT_TRUE(log_.contains("executeUpdate: rollback transaction to savepoint 'O''Brien';"));
  EXPECT_TRUE(log_.contains("executeUpdate: release savepoint 'O''Brien';"));
  EXPECT_EQ(peopleOnDisk(), 1);

  // Releasing an unknown savepoint fails, and the error is reported in the SWDatabase domain.
  EXPECT_FALSE(db_->releaseSavePointWithName("nowhere", &error));
  EXPECT_EQ(error.domain(), "SWDatabase");
  EXPECT_EQ(error.localizedDescription(), "no such savepoint: nowhere");
}

TEST_F(SWDatabaseAdditionsTest, InSavePointRollsBackAndStillReleases) {
  // inSavePoint uses a generated name that starts with dbSavePoint. Setting rollback rolls back to
  // that savepoint and still releases it, so autocommit is back on afterwards.
  db_->setTraceExecution(true);
  const auto error = db_->inSavePoint([&](bool& rollback) {
    EXPECT_TRUE(db_->executeUpdate("insert into People values ('bob', 40)"));
    rollback = true;
  });
  EXPECT_EQ(error, std::nullopt);
  EXPECT_TRUE(log_.contains("executeUpdate: rollback transaction to savepoint 'dbSavePoint"));
  EXPECT_TRUE(log_.contains("executeUpdate: release savepoint 'dbSavePoint"));
  EXPECT_NE(sqlite3_get_autocommit(db_->sqliteHandle()), 0) << "no savepoint is left open";
  EXPECT_EQ(peopleOnDisk(), 1);

  // Without rollback, the insert is kept and is on disk once the savepoint is released.
  EXPECT_EQ(db_->inSavePoint(
                [&](bool&) { EXPECT_TRUE(db_->executeUpdate("insert into People values ('cy', 50)")); }),
            std::nullopt);
  EXPECT_EQ(peopleOnDisk(), 2);
}

TEST_F(SWDatabaseAdditionsTest, SingleValueQueries) {
  ASSERT_TRUE(db_->executeUpdate("create table v (s, i, d, b, t)"));
  // The values are bound by position. The 9,000,000,000 value checks that longForQuery keeps
  // numbers beyond 32 bits.
  ASSERT_TRUE(db_->executeUpdate("insert into v values (?, ?, ?, ?, ?)", "text", 9'000'000'000LL, 0.5,
                                 Data{1}, Date(3'000'000)));
  EXPECT_EQ(db_->stringForQuery("select s from v"), "text");
  EXPECT_EQ(db_->longForQuery("select i from v"), 9'000'000'000LL);
  EXPECT_EQ(db_->intForQuery("select Age from People where Name = ?", "ann"), 30);
  // boolForQuery reads the nonzero integer as true.
  EXPECT_TRUE(db_->boolForQuery("select i from v"));
  EXPECT_EQ(db_->doubleForQuery("select d from v"), 0.5);
  EXPECT_EQ(db_->dataForQuery("select b from v"), (Data{1}));
  EXPECT_EQ(db_->dateForQuery("select t from v"), Date(3'000'000));

  // A query with no row, or with invalid SQL, gives 0 for numbers and nullopt for strings and
  // data, and no result set is left open.
  EXPECT_EQ(db_->intForQuery("select Age from People where Name = ?", "nobody"), 0);
  EXPECT_EQ(db_->stringForQuery("select s from v where 0"), std::nullopt);
  EXPECT_EQ(db_->dataForQuery("select b from v where 0"), std::nullopt);
  EXPECT_EQ(db_->intForQuery("select nonsense"), 0);
  EXPECT_FALSE(db_->hasOpenResultSets());
}

TEST_F(SWDatabaseAdditionsTest, SchemaChecks) {
  // Table and column lookups ignore case in both the table name and the column name.
  EXPECT_TRUE(db_->tableExists("people"));
  EXPECT_TRUE(db_->tableExists("PEOPLE"));
  EXPECT_FALSE(db_->tableExists("nobody"));
  EXPECT_TRUE(db_->columnExists("age", "PEOPLE"));
  EXPECT_TRUE(db_->columnExistsColumnName("People", "NAME"));
  EXPECT_FALSE(db_->columnExists("height", "People"));

  // The first schema row is the People table. The schema set is closed by hand, while the columns
  // set is read to its end, before hasOpenResultSets is checked.
  const auto schema = db_->getSchema();
  ASSERT_TRUE(schema && schema->next());
  EXPECT_EQ(schema->stringForColumn("name"), "People");
  EXPECT_EQ(schema->stringForColumn("type"), "table");
  schema->close();

  const auto columns = db_->getTableSchema("People");
  std::vector<std::string> names;
  while (columns->next()) names.push_back(columns->stringForColumn("name").value_or(""));
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "Age"}));
  EXPECT_FALSE(db_->hasOpenResultSets());
}

TEST_F(SWDatabaseAdditionsTest, TableNamesWithQuotesAreEscapedInSchemaLookups) {
  // A table name that contains a quote must still work in columnExists and getTableSchema. The
  // absence of a DB Error line in the log shows that the lookup SQL ran without error.
  ASSERT_TRUE(db_->executeUpdate("create table \"it's\" (Quoted)"));
  EXPECT_TRUE(db_->columnExists("quoted", "it's"));
  const auto columns = db_->getTableSchema("it's");
  ASSERT_TRUE(columns && columns->next());
  EXPECT_EQ(columns->stringForColumn("name"), "Quoted");
  columns->close();
  EXPECT_FALSE(log_.contains("DB Error"));
}

TEST_F(SWDatabaseAdditionsTest, ValidateSQLNeverRunsIt) {
  // validateSQL only prepares the statement, so the valid delete leaves the row in place. The typo
  // returns false with SQLITE_ERROR as the code in NSCocoaErrorDomain.
  EXPECT_TRUE(db_->validateSQL("delete from People"));
  Error error;
  EXPECT_FALSE(db_->validateSQL("delete frm People", &error));
  EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(error.code(), SQLITE_ERROR);
  EXPECT_EQ(error.localizedDescription(), "near \"frm\": syntax error");
  EXPECT_EQ(peopleOnDisk(), 1);
}

TEST_F(SWDatabaseAdditionsTest, UserVersionAndApplicationID) {
  EXPECT_EQ(db_->userVersion(), 0u);
  db_->setTraceExecution(true);
  db_->setUserVersion(7);
  db_->setApplicationID(0xCAFEBABE);
  EXPECT_TRUE(log_.contains("executeQuery: pragma user_version = 7"));
  EXPECT_TRUE(log_.contains("executeQuery: pragma application_id=-889275714"));
  EXPECT_EQ(db_->userVersion(), 7u);
  EXPECT_EQ(db_->applicationID(), 0xCAFEBABEu);
  swtest::RawConnection raw(dbPath());
  EXPECT_EQ(raw.integer("pragma user_version"), 7);
  EXPECT_EQ(raw.integer("pragma application_id"), static_cast<int>(0xCAFEBABE));
}

TEST_F(SWDatabaseAdditionsTest, AThrowingSavePointBlockRollsBackReleasesAndRethrows) {
  // An exception from the block still rolls back and releases the savepoint before it propagates.
  // Autocommit is therefore on, and the insert is gone both on this connection and on disk.
  EXPECT_THROW((void)db_->inSavePoint([&](bool&) {
    EXPECT_TRUE(db_->executeUpdate("insert into People values ('bob', 40)"));
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_NE(sqlite3_get_autocommit(db_->sqliteHandle()), 0) << "no savepoint is left open";
  EXPECT_EQ(db_->intForQuery("select count(*) from People"), 1);
  EXPECT_EQ(peopleOnDisk(), 1);
}

}  // namespace
