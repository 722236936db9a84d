/*
 * Times fetching 1,000 seeded objects from a local BenchServer in three ways: through the client
 * query API, through raw libcurl plus RapidJSON as a baseline, and from the client's key-value
 * cache. It also compares building a 16-term query from a compound predicate with the equivalent
 * where-builder calls. Every find benchmark calls backend() first, and the first call builds one
 * shared Backend. That Backend starts the server, seeds it over plain HTTP, points TAVOLIN_HOME at
 * a per-process temporary folder, and configures the client's server URL and application id. The
 * two predicate benchmarks never call backend().
 */
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <rapidjson/document.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "BenchServer.h"
#include "client/query/KMQuery.h"
#include "client/runtime/KMInternalUtils.h"
#include "client/runtime/Kumo.h"

namespace {

// This application id and client key are sent as headers by send() and by the baseline, and are
// also passed to Kumo::setApplicationId, so seeding, the baseline and the client all present the
// same pair.
constexpr const char* kApplicationId = "tavolin-dev";
constexpr const char* kClientKey = "tavolin-dev-client-key";
// Sets both the number of objects seeded and the limit every find asks for; each find run is
// marked errored unless exactly this many come back. Seeding goes in blocks of 50, so a value that
// is not a multiple of 50 would seed past it (1,000 gives 20 full batches).
constexpr int kObjects = 1000;

// libcurl write callback that appends size * count bytes to the std::string given as WRITEDATA.
// Returning that same count tells libcurl every byte was taken; returning less would abort the
// transfer.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// One request with the application headers; the body of the reply.
std::string send(const std::string& url, const char* method, const std::string& body) {
  // A fresh easy handle per call, so seeding requests share no connection.
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, (std::string("X-Kumo-Application-Id: ") + kApplicationId).c_str());
  headers = curl_slist_append(headers, (std::string("X-Kumo-Client-Key: ") + kClientKey).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The body is attached only when non-empty. libcurl does not copy POSTFIELDS, so body must stay
  // alive until curl_easy_perform returns, which the reference parameter ensures.
  if (!body.empty()) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_perform(curl);
  // The header list is freed only after the transfer, because libcurl reads it during
  // curl_easy_perform.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

// One server with 1,000 objects, and the client pointed at it in a temporary sandbox.
struct Backend {
  devserver::bench::BenchServer server;
  std::string base;
  std::filesystem::path home;

  Backend() {
    // The process id in the folder name keeps concurrent benchmark processes from sharing a
    // sandbox.
    home = std::filesystem::temp_directory_path() / ("tavolin-bench-query-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("TAVOLIN_HOME", home.c_str(), 1);
    base = "http://127.0.0.1:" + std::to_string(server.port());
    // Sends 20 batch requests of 50 POSTs each; object i gets n = i, title "question i", score 1.5
    // and tags ["a","b"]. For n = 50 the batch covers i = 50..99, with a comma before every entry
    // except the first.
    for (int n = 0; n < kObjects; n += 50) {
      std::string batch = R"({"requests":[)";
      for (int i = n; i < n + 50; ++i) {
        if (i > n) batch += ",";
        batch += R"({"method":"POST","path":"/1/classes/BenchItem","body":{"n":)" + std::to_string(i) +
                 R"(,"title":"question )" + std::to_string(i) + R"(","score":1.5,"tags":["a","b"]}})";
      }
      // Closes the requests array and the outer object before sending.
      send(base + "/1/batch", "POST", batch + "]}");
    }
    // The client is configured only after seeding, which goes through raw libcurl rather than the
    // client.
    KMInternalUtils::setKumoServer(base);
    Kumo::setApplicationId(kApplicationId, kClientKey);
  }
  ~Backend() {
    // The error_code overload of remove_all reports failures through this variable instead of
    // throwing from the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }
};

Backend& backend() {
  // The function-local static runs the constructor exactly once, on the first benchmark that calls
  // backend(), so seeding is never timed.
  static auto* shared = new Backend();  // lives for the whole process, as the client's singletons do
  return *shared;
}

void BM_FindThroughClient(benchmark::State& state) {
  backend();
  for (auto _ : state) {
    // A new query is built every iteration, so the timed work includes building the query, the
    // request, the JSON parse and the object decoding.
    const auto query = KMQuery::queryWithClassName("BenchItem");
    query->setLimit(kObjects);
    platform::Error error;
    const auto objects = query->findObjects(&error);
    if (objects.size() != kObjects) state.SkipWithError("the client found the wrong number of objects");
    benchmark::DoNotOptimize(objects);
  }
}
// Real time is used because most of each iteration is spent waiting on the server, which CPU time
// would not count.
BENCHMARK(BM_FindThroughClient)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FindBaselineCurlRapidJSON(benchmark::State& state) {
  // The same limit goes into the query string, so the baseline fetches all 1,000 objects just as
  // the client does.
  const auto url = backend().base + "/1/classes/BenchItem?limit=" + std::to_string(kObjects);
  // One handle for the whole run, so the baseline keeps its connection alive as the client does.
  CURL* curl = curl_easy_init();
  // No Content-Type header is set, because with no POSTFIELDS the handle performs a plain GET.
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, (std::string("X-Kumo-Application-Id: ") + kApplicationId).c_str());
  headers = curl_slist_append(headers, (std::string("X-Kumo-Client-Key: ") + kClientKey).c_str());
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    // Cleared each iteration because appendBody only appends; otherwise the replies would pile up.
    body.clear();
    curl_easy_perform(curl);
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    // The object check runs first; "results" is then expected to be an array of kObjects entries.
    if (!document.IsObject() || document["results"].Size() != kObjects)
      state.SkipWithError("the baseline found the wrong number of objects");
    benchmark::DoNotOptimize(document);
  }
  // Freed only after the loop, since the reused handle keeps reading this header list on every
  // perform.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_FindBaselineCurlRapidJSON)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 1,000 objects answered from the key-value cache: its read, the JSON parse and the decoding.
void BM_FindFromKeyValueCache(benchmark::State& state) {
  backend();
  // The cache-only queries below depend on this untimed network-only find having stored the
  // result; its count is checked before timing starts.
  const auto fill = KMQuery::queryWithClassName("BenchItem");
  fill->setLimit(kObjects);
  fill->setCachePolicy(kKMCachePolicyNetworkOnly);
  if (fill->findObjects().size() != kObjects) state.SkipWithError("the cache could not be filled");
  for (auto _ : state) {
    const auto query = KMQuery::queryWithClassName("BenchItem");
    query->setLimit(kObjects);
    // Cache-only means no request reaches the server, so the timed part is the cache read, the
    // parse and the decoding.
    query->setCachePolicy(kKMCachePolicyCacheOnly);
    const auto objects = query->findObjects();
    if (objects.size() != kObjects) state.SkipWithError("the cache answered the wrong number of objects");
    benchmark::DoNotOptimize(objects);
  }
}
BENCHMARK(BM_FindFromKeyValueCache)->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds the AND of 16 comparisons in which even n gives k{n} == n and odd n gives k{n} > n; for
// example k0 == 0, k1 > 1, k2 == 2. BM_PredicateBaselineBuilder16Terms builds the same shape.
platform::PredicatePtr sixteenTerms() {
  using platform::ComparisonPredicate;
  using platform::Expression;
  std::vector<platform::PredicatePtr> terms;
  for (int n = 0; n < 16; ++n) {
    terms.push_back(ComparisonPredicate::create(
        Expression::keyPath("k" + std::to_string(n)), Expression::constant(n),
        n % 2 ? ComparisonPredicate::Operator::GreaterThan : ComparisonPredicate::Operator::EqualTo));
  }
  return platform::CompoundPredicate::andPredicate(std::move(terms));
}

void BM_PredicateTranslation16Terms(benchmark::State& state) {
  // The predicate is built once outside the loop, so only its translation into a query is timed.
  const auto predicate = sixteenTerms();
  for (auto _ : state) benchmark::DoNotOptimize(KMQuery::queryWithClassName("BenchItem", predicate));
}
BENCHMARK(BM_PredicateTranslation16Terms);

// Adds the same 16 constraints through the builder methods. Unlike the predicate version, the key
// strings are built inside the timed loop here.
void BM_PredicateBaselineBuilder16Terms(benchmark::State& state) {
  for (auto _ : state) {
    auto query = KMQuery::queryWithClassName("BenchItem");
    for (int n = 0; n < 16; ++n) {
      const auto key = "k" + std::to_string(n);
      if (n % 2)
        query->whereKeyGreaterThan(key, n);
      else
        query->whereKeyEqualTo(key, n);
    }
    benchmark::DoNotOptimize(query);
  }
}
BENCHMARK(BM_PredicateBaselineBuilder16Terms);

}  // namespace

// BENCHMARK_MAIN supplies main(), which runs every benchmark registered in this file.
BENCHMARK_MAIN();
