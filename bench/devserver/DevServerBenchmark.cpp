// The stand-in backend under load, each figure beside its baseline in one run: fetches by id from 1 and 8
// clients (the baseline), an indexed equality query returning 10 rows as classes grow from 1,000 to 100,000
// objects, a query that must read the whole class, and the server's memory across 1,000 queries.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchServer.h"
#include "LoadClient.h"

namespace devserver::bench {
namespace {

constexpr int kClients = 8;

// One server for the whole run, with classes of 1,000, 10,000 and 100,000 objects; every object shares its
// "group" with nine others, so that an equality query on it returns 10 rows.
class Fixture {
 public:
  static Fixture& shared() {
    static Fixture fixture;
    return fixture;
  }

  int port() const { return server_.port(); }
  const BenchServer& server() const { return server_; }
  const std::vector<std::string>& ids(int size) { return ids_[size]; }

  static std::string className(int size) { return "Items" + std::to_string(size); }

 private:
  Fixture() {
    for (const int size : {1000, 10000, 100000}) fill(size);
    // The first query on a key makes its index; the figures are about the queries after it.
    LoadClient client(port());
    client.send("GET", "/1/classes/Items1000?where=%7B%22group%22%3A1%7D");
  }

  void fill(int size) {
    constexpr int kBatch = 50;
    std::mutex mutex;
    std::vector<std::thread> writers;
    for (int w = 0; w < kClients; ++w) {
      writers.emplace_back([&, w] {
        LoadClient client(port());
        for (int start = w * kBatch; start < size; start += kClients * kBatch) {
          std::string body = R"({"requests":[)";
          for (int i = start; i < std::min(size, start + kBatch); ++i) {
            body += std::string(i == start ? "" : ",") + R"({"method":"POST","path":"/1/classes/)" +
                    className(size) + R"(","body":{"group":)" + std::to_string(i % (size / 10)) + R"(,"n":)" +
                    std::to_string(i) + R"(,"text":"item )" + std::to_string(i) +
                    R"( of a class that grows","tags":["a","b"]}})";
          }
          body += "]}";
          const LoadReply reply = client.send("POST", "/1/batch", body);
          std::lock_guard lock(mutex);
          for (size_t at = reply.body.find("\"objectId\":\""); at != std::string::npos;
               at = reply.body.find("\"objectId\":\"", at + 1)) {
            ids_[size].push_back(reply.body.substr(at + 12, 10));
          }
        }
      });
    }
    for (auto& writer : writers) writer.join();
  }

  BenchServer server_;
  std::map<int, std::vector<std::string>> ids_;
};

// Each benchmark thread keeps its own connection.
LoadClient& clientOf(const benchmark::State& state) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<LoadClient>> clients;
  std::lock_guard lock(mutex);
  auto& client = clients[state.thread_index()];
  if (!client) client = std::make_unique<LoadClient>(Fixture::shared().port());
  return *client;
}

void failUnless(benchmark::State& state, const LoadReply& reply) {
  if (reply.status != 200)
    state.SkipWithError(("status " + std::to_string(reply.status) + ": " + reply.body).c_str());
}

void BM_FetchById(benchmark::State& state) {
  Fixture& fixture = Fixture::shared();
  const auto& ids = fixture.ids(1000);
  LoadClient& client = clientOf(state);
  std::mt19937 random(static_cast<unsigned>(state.thread_index()));
  for (auto _ : state) {
    failUnless(state, client.send("GET", "/1/classes/Items1000/" + ids[random() % ids.size()]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FetchById)->Threads(1)->Threads(kClients)->UseRealTime();

void BM_EqualityQuery10Rows(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  Fixture::shared();
  LoadClient& client = clientOf(state);
  std::mt19937 random(static_cast<unsigned>(state.thread_index()));
  for (auto _ : state) {
    const std::string where = "%7B%22group%22%3A" + std::to_string(random() % (size / 10)) + "%7D";
    const LoadReply reply = client.send("GET", "/1/classes/" + Fixture::className(size) + "?where=" + where);
    failUnless(state, reply);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EqualityQuery10Rows)->Arg(1000)->Arg(10000)->Arg(100000)->UseRealTime();
BENCHMARK(BM_EqualityQuery10Rows)->Arg(100000)->Threads(kClients)->UseRealTime();

// No index can serve a regular expression: the query reads the whole class, which shows what the indexes
// save.
void BM_WholeClassQuery(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  Fixture::shared();
  LoadClient& client = clientOf(state);
  for (auto _ : state) {
    failUnless(
        state,
        client.send(
            "GET",
            "/1/classes/" + Fixture::className(size) +
                "?count=1&limit=10&where=%7B%22text%22%3A%7B%22%24regex%22%3A%22%5Eitem%201%22%7D%7D"));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WholeClassQuery)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Memory of the server across 1,000 equality queries and 20 pages of 1,000 objects over the largest class.
void BM_ResidentMemoryAcross1000Queries(benchmark::State& state) {
  Fixture& fixture = Fixture::shared();
  LoadClient& client = clientOf(state);
  const long before = fixture.server().residentBytes();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const std::string where = "%7B%22group%22%3A" + std::to_string(i * 7 % 10000) + "%7D";
      failUnless(state, client.send("GET", "/1/classes/Items100000?where=" + where));
    }
    for (int page = 0; page < 20; ++page) {
      failUnless(state,
                 client.send("GET", "/1/classes/Items100000?limit=1000&skip=" + std::to_string(page * 1000)));
    }
  }
  state.counters["rss_before_MB"] = static_cast<double>(before) / (1 << 20);
  state.counters["rss_growth_MB"] =
      static_cast<double>(fixture.server().residentBytes() - before) / (1 << 20);
}
BENCHMARK(BM_ResidentMemoryAcross1000Queries)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace devserver::bench

BENCHMARK_MAIN();
