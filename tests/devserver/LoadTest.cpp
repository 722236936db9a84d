// Many clients at once: concurrent writers lose no update, and a crash under load loses no acknowledged
// write and leaves a sound file.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

class LoadTest : public DevServerTest {};

// 32 threads each run 10 rounds of a create plus an increment-and-add on one shared counter; the
// 320 rounds must give n = 320, 320 entries in seen and 320 Entry objects, so no concurrent update
// was lost.
TEST_F(LoadTest, ThirtyTwoConcurrentWritersLoseNothing) {
  const auto counter = create("Counter", R"({"n":0})");
  constexpr int kWriters = 32;
  constexpr int kEach = 10;
  std::atomic<int> failures = 0;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is captured by value and the rest by reference, which holds because every thread is joined
    // before the locals go away.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        const auto created = request("POST", "/1/classes/Entry", R"({"writer":)" + std::to_string(w) + "}");
        const auto updated =
            request("PUT", "/1/classes/Counter/" + counter,
                    R"({"n":{"__op":"Increment","amount":1},"seen":{"__op":"Add","objects":[1]}})");
        if (created.status != 201 || updated.status != 200) ++failures;
      }
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(failures, 0);
  const auto fetched = request("GET", "/1/classes/Counter/" + counter);
  EXPECT_EQ(fetched.json["n"].GetInt(), kWriters * kEach);
  EXPECT_EQ(fetched.json["seen"].Size(), static_cast<rapidjson::SizeType>(kWriters * kEach));
  EXPECT_EQ(request("GET", "/1/classes/Entry?count=1&limit=0").json["count"].GetInt(), kWriters * kEach);
}

// Eight clients write until the server is SIGKILLed; a fresh server on the same file must then
// return every object that was answered with 201, and SQLite must find the file intact. The folder
// name holds the pid so concurrent runs do not share a file.
TEST(DevServerCrashTest, AKillUnderLoadLosesNoAcknowledgedWrite) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("devserver-crash-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "data.sqlite").string();
  // Shared by all client threads and guarded by mutex.
  std::vector<std::string> acknowledged;
  {
    DevServerProcess server({"--db", path});
    std::mutex mutex;
    std::atomic<bool> stop = false;
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
      clients.emplace_back([&, c] {
        for (int i = 0; !stop; ++i) {
          const auto reply =
              request(server.baseUrl(), "POST", "/1/classes/Acked",
                      R"({"client":)" + std::to_string(c) + R"(,"i":)" + std::to_string(i) + "}");
          if (reply.status != 201) continue;
          std::lock_guard lock(mutex);
          acknowledged.push_back(reply.string("objectId"));
        }
      });
    }
    // Killed while writes are flowing, once a fair number has been acknowledged.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Checks every 50 ms until 200 writes are acknowledged or 20 seconds pass.
    for (size_t count = 0; count < 200 && std::chrono::steady_clock::now() < giveUp;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard lock(mutex);
      count = acknowledged.size();
    }
    // The kill comes before stop is set, so writes are still in flight when the process dies;
    // requests to the dead server get no 201 and are not recorded.
    server.kill();
    stop = true;
    for (auto& client : clients) client.join();
  }
  ASSERT_FALSE(acknowledged.empty());
  {
    // A second process opens the same file and must recover what the crash left.
    DevServerProcess server({"--db", path});
    for (const auto& id : acknowledged) {
      ASSERT_EQ(request(server.baseUrl(), "GET", "/1/classes/Acked/" + id).status, 200) << id;
    }
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  // integrity_check yields a single row 'ok' when the file is sound.
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace devserver::testing
