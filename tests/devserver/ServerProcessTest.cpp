// What needs a server of its own: a database file shared with other processes, a full disk, expired
// sessions, slow clients, the admin token and the sockets' options.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

// A database file in a folder of its own, removed at the end.
class TemporaryDatabase {
 public:
  // The pid and a per-process counter keep folders apart, both across test processes and across
  // several databases in one process.
  TemporaryDatabase()
      : folder_(std::filesystem::temp_directory_path() /
                ("devserver-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++))) {
    std::filesystem::create_directories(folder_);
  }
  // Removing the whole folder also deletes any files the database leaves beside data.sqlite.
  ~TemporaryDatabase() { std::filesystem::remove_all(folder_); }
  std::string path() const { return (folder_ / "data.sqlite").string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path folder_;
};

// A connection of another process's kind to the server's file.
class OutsideConnection {
 public:
  // A failed open is recorded as a test failure. The test goes on, and the destructor still closes
  // whatever handle sqlite3_open set.
  explicit OutsideConnection(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) ADD_FAILURE() << "cannot open " << path;
  }
  ~OutsideConnection() { sqlite3_close(db_); }
  OutsideConnection(const OutsideConnection&) = delete;
  OutsideConnection& operator=(const OutsideConnection&) = delete;

  // The error message is allocated by sqlite. It is printed with the SQL and then released, and
  // sqlite3_free ignores a null pointer.
  void execute(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "") << sql;
    sqlite3_free(error);
  }
  // Returns the first column of the first row as text. It is empty if preparing fails, no row
  // comes back or the value is NULL.
  std::string text(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const auto* value = sqlite3_column_text(statement, 0);
      result = value ? reinterpret_cast<const char*>(value) : "";
    }
    sqlite3_finalize(statement);
    return result;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST(DevServerProcessTest, OtherProcessesOnTheFileNeitherBreakReadsNorFailWritesForGood) {
  TemporaryDatabase database;
  DevServerProcess server({"--db", database.path()});
  const auto url = server.baseUrl();
  ASSERT_EQ(request(url, "POST", "/1/classes/Note", R"({"n":1})").status, 201);
  OutsideConnection outside(database.path());

  // A reader of the file holds its snapshot while the server goes on reading and writing.
  outside.execute("BEGIN");
  // Inside its transaction, the outside reader sees the single note.
  EXPECT_EQ(outside.text("SELECT count(*) FROM objects"), "1");
  // The server must still write while that read transaction is open.
  EXPECT_EQ(request(url, "POST", "/1/classes/Note", R"({"n":2})").status, 201);
  // The server sees both notes, even though the outside snapshot is still held.
  EXPECT_EQ(request(url, "GET", "/1/classes/Note").json["results"].Size(), 2u);
  outside.execute("COMMIT");

  // A writer holding the lock: a write waits and then asks to be retried; reads go on meanwhile, not queued
  // behind the waiting write.
  outside.execute("BEGIN IMMEDIATE");
  // Atomic, because the writer thread sets it while the main thread reads it.
  std::atomic<bool> writeAnswered = false;
  HttpReply busy;
  std::thread writer([&] {
    busy = request(url, "POST", "/1/classes/Note", R"({"n":3})");
    writeAnswered = true;
  });
  // 200 ms lets the write reach the locked database before the read is tried.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(request(url, "GET", "/1/classes/Note").json["results"].Size(), 2u);
  // The read was answered while the write was still waiting, so reads are not queued behind it.
  EXPECT_FALSE(writeAnswered);
  writer.join();
  // Once the server stops waiting, it answers 503 with an error code, asking the client to retry.
  EXPECT_EQ(busy.status, 503) << busy.body;
  EXPECT_GT(busy.errorCode(), 0);
  outside.execute("ROLLBACK");
  // After ROLLBACK releases the lock, the same write succeeds, so the failure did not last.
  EXPECT_EQ(request(url, "POST", "/1/classes/Note", R"({"n":3})").status, 201);
}

TEST(DevServerProcessTest, ExpiredSessionsAreRefusedAndPurged) {
  TemporaryDatabase database;
  DevServerProcess server({"--db", database.path()});
  const auto url = server.baseUrl();
  const auto signedUp = request(url, "POST", "/1/users", R"({"username":"old","password":"p"})");
  const std::string token = signedUp.string("sessionToken");
  ASSERT_EQ(request(url, "GET", "/1/users/me", "", appHeaders(token)).status, 200);

  OutsideConnection outside(database.path());
  // Sets every session's expiresAt to a past date directly in the file, using sqlite's json_set on
  // the data column.
  outside.execute(
      "UPDATE objects SET data = json_set(data, '$.expiresAt.iso', '2001-01-01T00:00:00.000Z') "
      "WHERE class = '_Session'");
  const auto expired = request(url, "GET", "/1/users/me", "", appHeaders(token));
  // The expired token is refused with 209, both on /users/me and on ordinary class routes.
  EXPECT_EQ(expired.errorCode(), 209) << expired.body;
  EXPECT_EQ(request(url, "GET", "/1/classes/Any", "", appHeaders(token)).errorCode(), 209);

  ASSERT_EQ(request(url, "GET", "/1/login?username=old&password=p").status, 200);
  // Logging in again makes a new session. A count of 1 means the expired one was deleted.
  EXPECT_EQ(outside.text("SELECT count(*) FROM objects WHERE class = '_Session'"), "1");
  // Every signed-in request looks its token up: an index must serve it, whatever the number of sessions.
  EXPECT_EQ(
      outside.text("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql LIKE '%sessionToken%'"),
      "1");
}

TEST(DevServerProcessTest, AFullDiskFailsTheRequestAndTheServerGoesOn) {
  TemporaryDatabase database;
  DevServerProcess server({"--db", database.path()}, 2 * 1024 * 1024);
  const auto url = server.baseUrl();
  // Each post carries about 200 KiB. At most 40 are tried, and the loop stops at the first reply
  // that is not 201.
  const std::string blob = R"({"blob":")" + std::string(200 * 1024, 'x') + R"("})";
  std::vector<std::string> stored;
  long failure = 0;
  for (int i = 0; i < 40 && failure == 0; ++i) {
    const auto reply = request(url, "POST", "/1/classes/Blob", blob);
    if (reply.status == 201) {
      stored.push_back(reply.string("objectId"));
    } else {
      failure = reply.status;
      EXPECT_GT(reply.errorCode(), 0) << reply.body;
    }
  }
  // The failure must be a 5xx. A 0 here would mean all 40 blobs were stored.
  EXPECT_GE(failure, 500);
  ASSERT_TRUE(server.isRunning());
  const auto all = request(url, "GET", "/1/classes/Blob?keys=objectId&count=1");
  ASSERT_EQ(all.status, 200) << all.body;
  // The count equals the number of 201 replies, so the failed write left no partial object.
  // keys=objectId keeps the reply small.
  EXPECT_EQ(all.json["count"].GetUint64(), stored.size());
}

TEST(DevServerProcessTest, SlowClientsAreCutOffAndCannotHoldEveryWorker) {
  DevServerProcess server({"--request-timeout", "1"});
  constexpr int kSlowClients = 80;  // more than the server has workers
  std::vector<std::unique_ptr<RawConnection>> slow(kSlowClients);
  {
    // Side by side, since the listening queue is short and a refused connection tries again a second later.
    std::vector<std::thread> connecting;
    for (int i = 0; i < kSlowClients; ++i) {
      connecting.emplace_back([&, i] {
        // Each thread fills only its own slot, so the vector needs no lock.
        slow[i] = std::make_unique<RawConnection>(server.port());
        // A request line and a Host header with no closing blank line: the request never
        // completes.
        EXPECT_TRUE(slow[i]->send("GET /1/classes/Slow HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
      });
    }
    for (auto& thread : connecting) thread.join();
  }
  // Only the trickle thread writes this. The main thread reads it after join.
  std::vector<bool> cut(kSlowClients, false);
  std::thread trickle([&] {
    bool done = false;
    // A header line now and then keeps each read short of its timeout; the server has five seconds to cut.
    for (int round = 0; round < 35 && !done; ++round) {
      done = true;
      for (int i = 0; i < kSlowClients; ++i) {
        // A failed send means the server closed the connection, and that slot stays cut.
        if (!cut[i]) cut[i] = !slow[i]->send("X-Slow: " + std::to_string(round) + "\r\n");
        // Stops early once every connection is cut. Otherwise it runs at most 35 rounds of 150 ms,
        // about 5.25 s.
        done = done && cut[i];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  // Even with 80 slow connections open, a complete request must still be answered.
  const auto reply = request(server.baseUrl(), "GET", "/1/classes/Fast");
  EXPECT_EQ(reply.status, 200);
  trickle.join();
  int open = 0;
  for (int i = 0; i < kSlowClients; ++i) open += cut[i] ? 0 : 1;
  EXPECT_EQ(open, 0);
}

TEST(DevServerProcessTest, AdminRoutesNeedTheTokenAndALoopbackHost) {
  DevServerProcess server({"--admin-token", "letmein"});
  const auto url = server.baseUrl();
  EXPECT_EQ(server.adminToken(), "letmein");
  ASSERT_EQ(request(url, "POST", "/1/classes/Keep", R"({"n":1})").status, 201);
  // Refused are: no token, a wrong token, the right token with a foreign Origin, and the right
  // token with a non-loopback Host.
  const std::vector<Headers> refused = {
      {},
      {{"X-Admin-Token", "wrong"}},
      {{"X-Admin-Token", "letmein"}, {"Origin", "http://evil.example"}},
      {{"X-Admin-Token", "letmein"}, {"Host", "evil.example"}},
  };
  for (const auto& headers : refused) {
    const auto reply = request(url, "POST", "/__admin/reset", "", headers);
    EXPECT_EQ(reply.status, 403);
    EXPECT_GT(reply.errorCode(), 0);
  }
  // The refused resets left the data in place.
  EXPECT_EQ(request(url, "GET", "/1/classes/Keep").json["results"].Size(), 1u);
  // The right token on the loopback base URL clears the stored objects.
  EXPECT_EQ(request(url, "POST", "/__admin/reset", "", {{"X-Admin-Token", "letmein"}}).status, 200);
  EXPECT_EQ(request(url, "GET", "/1/classes/Keep").json["results"].Size(), 0u);
}

TEST(DevServerProcessTest, RepliesAreNotHeldBackForAcknowledgements) {
  DevServerProcess server;
  RawConnection connection(server.port());
  ASSERT_TRUE(connection.send(
      "GET /1/classes/Any HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kumo-Application-Id: tavolin-dev\r\n"
      "X-Kumo-Client-Key: tavolin-dev-client-key\r\n\r\n"));
  ASSERT_NE(connection.readReply().find(" 200 "), std::string::npos);
  // The client socket's local port is the peer port of the server's accepted socket, and the loop
  // below matches on it. Both ports are compared in network byte order.
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(connection.fd(), reinterpret_cast<sockaddr*>(&local), &size);

  // The server's end of this connection, borrowed from its process.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, server.pid(), 0));
  if (process < 0) GTEST_SKIP() << "pidfd_open is not available";
  int nodelay = -1;
  bool borrowed = false;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid()) + "/fd")) {
    // Each entry name under /proc/<pid>/fd is a descriptor number.
    const int target = std::stoi(entry.path().filename().string());
    const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, process, target, 0));
    // Descriptors that cannot be copied are skipped.
    if (fd < 0) continue;
    borrowed = true;
    sockaddr_in peer{};
    socklen_t peerSize = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0 &&
        peer.sin_port == local.sin_port) {
      socklen_t length = sizeof nodelay;
      ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &length);
    }
    ::close(fd);
  }
  ::close(process);
  if (!borrowed) GTEST_SKIP() << "this process may not borrow the server's descriptors";
  // nodelay stays -1 if the matching socket was never found. 1 means small replies are sent at
  // once rather than held for acknowledgements.
  EXPECT_EQ(nodelay, 1);
}

}  // namespace
}  // namespace devserver::testing
