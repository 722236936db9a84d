/*
 * Tests SWDatabasePool: checking databases out and back in, the creation limit, delegate approval,
 * blocks that hand their database back however they end, transactions and savepoints through the
 * pool, and use from several threads. Each test creates a pool over a file in a temporary folder.
 * SetUp creates table t with one database, which returns to the pool afterwards. rowsOnDisk counts
 * rows through a separate raw connection, so it sees only committed data.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/foundation/Exception.h"
#include "sqlitewrapper/SWDatabase.h"
#include "sqlitewrapper/SWDatabasePool.h"
#include "tests/sqlitewrapper/SWTestSupport.h"

namespace {

using DB = std::shared_ptr<SWDatabase>;

class SWDatabasePoolTest : public swtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    pool_ = SWDatabasePool::databasePoolWithPath(dbPath());
    pool_->inDatabase([](const DB& db) { ASSERT_TRUE(db->executeUpdate("create table t (a)")); });
  }
  void TearDown() override {
    pool_.reset();
    TempFolderTest::TearDown();
  }

  long long rowsOnDisk() { return swtest::RawConnection(dbPath()).integer("select count(*) from t"); }

  std::shared_ptr<SWDatabasePool> pool_;
};

TEST_F(SWDatabasePoolTest, CheckOutStopsAtTheMaximum) {
  // SetUp's checked-in database is reused as first, and second is newly created, which reaches the
  // limit of 2. A third db() returns null and logs the limit. inDatabase then passes null to its
  // block, and inTransaction returns false without running its block.
  pool_->setMaximumNumberOfDatabasesToCreate(2);
  const DB first = pool_->db();
  const DB second = pool_->db();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(pool_->db(), nullptr);
  EXPECT_TRUE(log_.contains("Maximum number of databases (2) has already been reached!"));
  EXPECT_EQ(pool_->countOfCheckedOutDatabases(), 2u);
  EXPECT_EQ(pool_->countOfCheckedInDatabases(), 0u);

  bool gotNil = false;
  pool_->inDatabase([&](const DB& db) { gotNil = db == nullptr; });
  EXPECT_TRUE(gotNil);
  bool ran = false;
  EXPECT_FALSE(pool_->inTransaction([&](const DB&, bool&) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST_F(SWDatabasePoolTest, CheckedInDatabasesAreReusedLastInFirstOut) {
  // Check-ins are stacked: pushing second and then first makes db() hand out first, then second.
  // Pushing null changes no count, and releaseAllDatabases brings the open count to 0 even while
  // both databases are checked out.
  const DB first = pool_->db();
  const DB second = pool_->db();
  EXPECT_TRUE(second->checkedOut());
  pool_->pushDatabaseBackInPool(second);
  pool_->pushDatabaseBackInPool(first);
  EXPECT_FALSE(first->checkedOut());
  EXPECT_EQ(pool_->countOfOpenDatabases(), 2u);
  EXPECT_EQ(pool_->db(), first);
  EXPECT_EQ(pool_->db(), second);
  pool_->pushDatabaseBackInPool(nullptr);
  EXPECT_EQ(pool_->countOfCheckedOutDatabases(), 2u);
  pool_->releaseAllDatabases();
  EXPECT_EQ(pool_->countOfOpenDatabases(), 0u);
}

TEST_F(SWDatabasePoolTest, ReturningADatabaseTwiceRaises) {
  const DB db = pool_->db();
  // A second check-in of the same database throws a platform::Exception, leaving one database
  // checked in and none out.
  pool_->pushDatabaseBackInPool(db);
  try {
    pool_->pushDatabaseBackInPool(db);
    FAIL() << "a second check-in was accepted";
  } catch (const platform::Exception& exception) {
    EXPECT_EQ(exception.name(), "Database already in pool");
    EXPECT_EQ(exception.reason(),
              "The SWDatabase being put back into the pool is already present in the pool");
  }
  EXPECT_EQ(pool_->countOfCheckedInDatabases(), 1u);
  EXPECT_EQ(pool_->countOfCheckedOutDatabases(), 0u);
}

TEST_F(SWDatabasePoolTest, BlocksHandTheDatabaseBackHoweverTheyEnd) {
  // A throwing block still hands its database back.
  EXPECT_THROW(pool_->inDatabase([](const DB&) { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(pool_->countOfCheckedOutDatabases(), 0u);
  EXPECT_EQ(pool_->countOfCheckedInDatabases(), 1u);

  // A block that returns the database itself hears of the double check-in like any other caller.
  EXPECT_THROW(pool_->inDatabase([&](const DB& db) { pool_->pushDatabaseBackInPool(db); }),
               platform::Exception);
  EXPECT_EQ(pool_->countOfCheckedInDatabases(), 1u);
  EXPECT_EQ(pool_->countOfCheckedOutDatabases(), 0u);
}

// Records each database the pool asks about, and each one it adds along with the open count at
// that moment. accept decides the answer to the question.
class RecordingDelegate : public SWDatabasePoolDelegate {
 public:
  bool databasePoolShouldAddDatabaseToPool(SWDatabasePool&, const DB& db) override {
    asked.push_back(db);
    return accept;
  }
  // The pool is free to use from here: it tells its delegate outside its lock.
  void databasePoolDidAddDatabase(SWDatabasePool& pool, const DB& db) override {
    added.push_back(db);
    openWhenAdded.push_back(pool.countOfOpenDatabases());
  }

  bool accept = true;
  std::vector<std::size_t> openWhenAdded;
  std::vector<DB> asked;
  std::vector<DB> added;
};

TEST_F(SWDatabasePoolTest, TheDelegateHearsOfNewDatabasesAndMayRefuseThem) {
  // Releasing SetUp's database first makes the next db() create a new one. The delegate is asked
  // about it and told it was added, with one database open at that point.
  pool_->releaseAllDatabases();
  const auto delegate = std::make_shared<RecordingDelegate>();
  pool_->setDelegate(delegate);
  EXPECT_EQ(pool_->delegate(), delegate);

  const DB db = pool_->db();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(delegate->added, std::vector<DB>{db});
  EXPECT_EQ(delegate->openWhenAdded, std::vector<std::size_t>{1});
  pool_->pushDatabaseBackInPool(db);
  // Reusing the checked-in database asks the delegate again but does not report an addition.
  EXPECT_EQ(pool_->db(), db);
  EXPECT_EQ(delegate->asked.size(), 2u);
  EXPECT_EQ(delegate->added.size(), 1u) << "a reused database is not new";

  // The database from the previous step is still checked out, so db() creates another one. It is
  // refused, closed, and not added, and db() returns null.
  delegate->accept = false;
  EXPECT_EQ(pool_->db(), nullptr);
  ASSERT_EQ(delegate->asked.size(), 3u);
  EXPECT_EQ(delegate->asked.back()->sqliteHandle(), nullptr) << "a refused database is closed";
  EXPECT_EQ(delegate->added.size(), 1u);
}

TEST_F(SWDatabasePoolTest, ManyThreadsShareTheConnectionsWithinTheMaximum) {
  // Three threads each run 20 blocks against a limit of three. Each thread holds at most one
  // database at a time, so no block receives null. All 60 blocks run, at most three databases are
  // opened, and none is left checked out.
  pool_->setMaximumNumberOfDatabasesToCreate(3);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        pool_->inDatabase([&](const DB& db) {
          ASSERT_NE(db, nullptr);
          ASSERT_GT(db->intForQuery("select count(*) + 1 from t"), 0);
          ++done;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(done, 60);
  EXPECT_LE(pool_->countOfOpenDatabases(), 3u);
  EXPECT_EQ(pool_->countOfCheckedOutDatabases(), 0u);
}

TEST_F(SWDatabasePoolTest, TransactionsAndSavePoints) {
  // The rolled-back transaction leaves 0 rows, the deferred transaction commits 1, and the
  // rolled-back savepoint adds nothing, so 1 row is on disk.
  EXPECT_TRUE(pool_->inTransaction([](const DB& db, bool& rollback) {
    EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
    rollback = true;
  }));
  EXPECT_EQ(rowsOnDisk(), 0);
  EXPECT_TRUE(pool_->inDeferredTransaction(
      [](const DB& db, bool&) { EXPECT_TRUE(db->executeUpdate("insert into t values (1)")); }));
  EXPECT_EQ(pool_->inSavePoint([](const DB& db, bool& rollback) {
    EXPECT_TRUE(db->executeUpdate("insert into t values (2)"));
    rollback = true;
  }),
            std::nullopt);
  EXPECT_EQ(rowsOnDisk(), 1);
  EXPECT_EQ(pool_->countOfCheckedOutDatabases(), 0u);
}

TEST_F(SWDatabasePoolTest, FailedBeginAndFailedCommitLeaveNoOpenTransaction) {
  // The retry setting stays on the pool's single database, which every later checkout in this test
  // reuses, as the final open count of 1 shows.
  pool_->inDatabase([](const DB& db) { db->setMaxBusyRetryTimeInterval(0.05); });
  swtest::RawConnection raw(dbPath());

  // The raw connection's exclusive lock makes the pool's begin fail after the 0.05 s retry, so the
  // block never runs.
  ASSERT_EQ(raw.exec("begin exclusive"), SQLITE_OK);
  bool ran = false;
  EXPECT_FALSE(pool_->inTransaction([&](const DB&, bool&) { ran = true; }));
  EXPECT_FALSE(ran);
  raw.exec("rollback");

  // The raw connection's open read transaction lets the pool's insert go ahead but keeps its
  // commit busy. The call returns false, no transaction is left open, and nothing reaches the
  // disk.
  ASSERT_EQ(raw.exec("begin; select count(*) from t;"), SQLITE_OK);
  EXPECT_FALSE(pool_->inDeferredTransaction(
      [](const DB& db, bool&) { EXPECT_TRUE(db->executeUpdate("insert into t values (1)")); }));
  raw.exec("commit");
  EXPECT_EQ(pool_->countOfOpenDatabases(), 1u);
  pool_->inDatabase([](const DB& db) {
    EXPECT_FALSE(db->inTransaction());
    EXPECT_NE(sqlite3_get_autocommit(db->sqliteHandle()), 0);
  });
  EXPECT_EQ(rowsOnDisk(), 0);
}

TEST_F(SWDatabasePoolTest, AThrowingSavePointBlockLeavesNoTransactionOpen) {
  // After the throwing savepoint block, the database is back in the pool with autocommit on, and a
  // later insert of 2 commits. Only 2 is on disk, and the raw connection can then write 3, so the
  // count is 2 after the release.
  EXPECT_THROW((void)pool_->inSavePoint([](const DB& db, bool&) {
    EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  EXPECT_EQ(pool_->countOfCheckedOutDatabases(), 0u);
  pool_->inDatabase([](const DB& db) {
    EXPECT_NE(sqlite3_get_autocommit(db->sqliteHandle()), 0);
    EXPECT_TRUE(db->executeUpdate("insert into t values (2)"));
  });
  swtest::RawConnection raw(dbPath());
  EXPECT_EQ(raw.text("select group_concat(a) from t"), "2")
      << "the later write is on disk, the thrown one not";
  EXPECT_EQ(raw.exec("insert into t values (3)"), SQLITE_OK) << "no lock is left behind";
  pool_->releaseAllDatabases();
  EXPECT_EQ(rowsOnDisk(), 2);
}

}  // namespace
