/*
 * Exercises SWDatabaseQueue on a temporary file whose table t is created in SetUp, so every test
 * starts with an empty one-column table. The tests cover serialised blocks from several threads,
 * the warning for result sets left open, nesting of different queues and the assertion on
 * same-queue reentry. They also cover reopening after close with the stored flags, and how
 * inTransaction, inDeferredTransaction and inSavePoint commit, roll back, or skip the block when
 * begin fails. rowsOnDisk reads through its own connection, so it sees only what the queue has
 * committed to the file.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "sqlitewrapper/SWDatabase.h"
#include "sqlitewrapper/SWDatabaseQueue.h"
#include "sqlitewrapper/SWResultSet.h"
#include "tests/sqlitewrapper/SWTestSupport.h"

namespace {

using DB = std::shared_ptr<SWDatabase>;

class SWDatabaseQueueTest : public swtest::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // A null queue here would make every later call crash, so the assertion stops the test before
    // the table is created.
    queue_ = SWDatabaseQueue::databaseQueueWithPath(dbPath());
    ASSERT_NE(queue_, nullptr);
    queue_->inDatabase([](const DB& db) { ASSERT_TRUE(db->executeUpdate("create table t (a)")); });
  }
  void TearDown() override {
    queue_.reset();
    TempFolderTest::TearDown();
  }

  // A fresh raw connection per call counts only committed rows, never ones still pending inside
  // the queue's transaction.
  long long rowsOnDisk() { return swtest::RawConnection(dbPath()).integer("select count(*) from t"); }

  std::shared_ptr<SWDatabaseQueue> queue_;
};

TEST_F(SWDatabaseQueueTest, CreationFailsWhenTheDatabaseCannotOpen) {
  // The "missing" directory is never created, so SQLite cannot create the file and the factory
  // returns null.
  const std::string path = pathFor("missing/test.db");
  EXPECT_EQ(SWDatabaseQueue::databaseQueueWithPath(path), nullptr);
  EXPECT_TRUE(log_.contains("Could not create database queue for path " + path));
  // The fixture's queue was made without flags, so it reports read-write plus create as its
  // defaults.
  EXPECT_EQ(queue_->openFlags(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_EQ(queue_->path(), dbPath());
}

// Four threads of 25 inserts each give 100 rows; any insert lost or clobbered by overlapping
// blocks would leave fewer.
TEST_F(SWDatabaseQueueTest, BlocksFromManyThreadsRunOneAtATime) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        queue_->inDatabase(
            [&](const DB& db) { ASSERT_TRUE(db->executeUpdate("insert into t values (?)", t)); });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(rowsOnDisk(), 100);
}

TEST_F(SWDatabaseQueueTest, WarnsAboutResultSetsLeftOpen) {
  std::shared_ptr<SWResultSet> kept;
  // kept outlives the block, so a result set is still open when inDatabase returns and the queue
  // logs its warning.
  queue_->inDatabase([&](const DB& db) { kept = db->executeQuery("select * from t"); });
  EXPECT_TRUE(
      log_.contains("Warning: there is at least one open result set around after performing [SWDatabaseQueue "
                    "inDatabase:]"));
}

TEST_F(SWDatabaseQueueTest, NestingAnotherQueueIsFine) {
  const auto other = SWDatabaseQueue::databaseQueueWithPath(pathFor("other.db"));
  bool ran = false;
  // Only reentry on the same queue is refused; a different queue's block may run inside this one.
  queue_->inDatabase([&](const DB&) { other->inDatabase([&](const DB&) { ran = true; }); });
  EXPECT_TRUE(ran);
}

TEST_F(SWDatabaseQueueTest, ReentrantUseStopsTheProgram) {
  // The threadsafe style runs the death test in a freshly started copy of the test program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto reenter = [&] {
    platform::setLogSink(nullptr);  // the message has to reach stderr
    queue_->inDatabase([&](const DB&) { queue_->inDatabase([](const DB&) {}); });
  };
  // The expected text is the failed assertion's expression, comparing the queue currently running
  // against this one.
  EXPECT_DEATH(
      reenter(),
      "currentSyncQueue != self && \"inDatabase: was called reentrantly on the same queue, which would lead "
      "to a deadlock\"");
}

TEST_F(SWDatabaseQueueTest, ReopensAfterCloseWithTheStoredFlags) {
  const auto readOnly = SWDatabaseQueue::databaseQueueWithPath(dbPath(), SQLITE_OPEN_READONLY);
  ASSERT_NE(readOnly, nullptr);
  DB before;
  // Holding before keeps the first connection object alive, so an unequal pointer later proves a
  // new SWDatabase was made.
  readOnly->inDatabase([&](const DB& db) { before = db; });
  readOnly->close();
  readOnly->inDatabase([&](const DB& db) {
    ASSERT_NE(db, nullptr);
    EXPECT_NE(db, before);
    // SQLITE_READONLY shows the reopened connection used the stored read-only flags, not the
    // defaults.
    EXPECT_FALSE(db->executeUpdate("insert into t values (1)"));
    EXPECT_EQ(db->lastErrorCode(), SQLITE_READONLY);
  });
}

TEST_F(SWDatabaseQueueTest, TransactionsCommitOrRollBackAsTheBlockAsks) {
  // The call still returns true when the block asks for a rollback; rowsOnDisk then shows the
  // insert was undone.
  EXPECT_TRUE(queue_->inTransaction([](const DB& db, bool& rollback) {
    EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
    rollback = true;
  }));
  EXPECT_EQ(rowsOnDisk(), 0);
  EXPECT_TRUE(queue_->inDeferredTransaction(
      [](const DB& db, bool&) { EXPECT_TRUE(db->executeUpdate("insert into t values (1)")); }));
  EXPECT_EQ(rowsOnDisk(), 1);

  // inSavePoint answers with an optional error, and nullopt means none, even after the block asked
  // for a rollback.
  EXPECT_EQ(queue_->inSavePoint([](const DB& db, bool& rollback) {
    EXPECT_TRUE(db->executeUpdate("insert into t values (2)"));
    rollback = true;
  }),
            std::nullopt);
  EXPECT_EQ(rowsOnDisk(), 1);
}

TEST_F(SWDatabaseQueueTest, ASavePointWithoutADatabaseSkipsTheBlockAndTellsTheCaller) {
  queue_->close();
  // With the folder gone, the queue cannot reopen its closed connection, so inSavePoint reports
  // SQLITE_CANTOPEN instead of running the block.
  std::filesystem::remove_all(std::filesystem::path(dbPath()).parent_path());
  bool ran = false;
  const auto error = queue_->inSavePoint([&](const DB&, bool&) { ran = true; });
  EXPECT_FALSE(ran);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code(), SQLITE_CANTOPEN);
}

TEST_F(SWDatabaseQueueTest, AFailedBeginSkipsTheBlockAndTellsTheCaller) {
  // A 50 ms busy limit makes the blocked begin fail quickly instead of after the default wait.
  queue_->inDatabase([](const DB& db) { db->setMaxBusyRetryTimeInterval(0.05); });
  swtest::RawConnection raw(dbPath());
  ASSERT_EQ(raw.exec("begin exclusive"), SQLITE_OK);
  bool ran = false;
  EXPECT_FALSE(queue_->inTransaction([&](const DB&, bool&) { ran = true; }));
  EXPECT_FALSE(ran);
  raw.exec("rollback");
  // The failed begin leaves no transaction marked open on the queue's connection.
  queue_->inDatabase([](const DB& db) { EXPECT_FALSE(db->inTransaction()); });
}

TEST_F(SWDatabaseQueueTest, AFailedCommitIsRolledBack) {
  queue_->inDatabase([](const DB& db) { db->setMaxBusyRetryTimeInterval(0.05); });
  swtest::RawConnection raw(dbPath());
  // An open read transaction keeps a shared lock, so the commit cannot take the exclusive one.
  ASSERT_EQ(raw.exec("begin; select count(*) from t;"), SQLITE_OK);
  EXPECT_FALSE(queue_->inDeferredTransaction(
      [](const DB& db, bool&) { ASSERT_TRUE(db->executeUpdate("insert into t values (1)")); }));
  queue_->inDatabase([](const DB& db) {
    EXPECT_FALSE(db->inTransaction());
    // A non-zero autocommit flag means SQLite itself has no transaction open, not just the
    // wrapper's bookkeeping.
    EXPECT_NE(sqlite3_get_autocommit(db->sqliteHandle()), 0) << "no transaction is left open";
  });
  raw.exec("commit");
  // Zero rows after the raw commit shows the failed commit was rolled back rather than left to
  // complete later.
  EXPECT_EQ(rowsOnDisk(), 0);
  EXPECT_TRUE(queue_->inTransaction(
      [](const DB& db, bool&) { EXPECT_TRUE(db->executeUpdate("insert into t values (1)")); }));
  EXPECT_EQ(rowsOnDisk(), 1);
}

TEST_F(SWDatabaseQueueTest, AThrowingBlockLeavesNoTransactionOpen) {
  // The exception still escapes inTransaction, but the transaction is rolled back first, so the
  // insert never reaches disk.
  EXPECT_THROW((void)queue_->inTransaction([](const DB& db, bool&) {
    EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  queue_->inDatabase([](const DB& db) { EXPECT_NE(sqlite3_get_autocommit(db->sqliteHandle()), 0); });
  EXPECT_EQ(rowsOnDisk(), 0);
}

TEST_F(SWDatabaseQueueTest, AThrowingSavePointBlockLeavesNoTransactionOpen) {
  EXPECT_THROW((void)queue_->inSavePoint([](const DB& db, bool&) {
    EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
    throw std::runtime_error("boom");
  }),
               std::runtime_error);
  queue_->inDatabase([](const DB& db) {
    EXPECT_NE(sqlite3_get_autocommit(db->sqliteHandle()), 0);
    EXPECT_TRUE(db->executeUpdate("insert into t values (2)"));
  });
  // A raw write succeeding shows the queue's connection holds no lock after the throw.
  EXPECT_EQ(swtest::RawConnection(dbPath()).exec("insert into t values (3)"), SQLITE_OK);
  queue_->close();
  // Rows 2 and 3 remain; row 1 went with the rolled-back savepoint.
  EXPECT_EQ(rowsOnDisk(), 2);
}

}  // namespace
