// A batch of ten requests through the kit to the Zozed stand-in, beside bare libcurl posting the same
// multipart body to it; sealing and opening a small message; app events logged from two threads; and a
// full batch of app events flushed to the stand-in, beside bare libcurl posting the same multipart body.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "ZozedFixture.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSON.h"
#include "platformkit/PZServerConfigurationManager.h"
#include "platformkit/appevents/PZAppEvents.h"
#include "platformkit/internal/PZCrypto.h"
#include "platformkit/zozed/PZZozedRequest.h"
#include "platformkit/zozed/PZZozedRequestBody.h"
#include "platformkit/zozed/PZZozedRequestConnection.h"

namespace {

using platform::Dictionary;
using platform::Value;
using platformkit::testing::ZozedProcess;
using namespace platformkit;

constexpr int kBatchSize = 10;

// Sets up, once per run and on first call, a temporary home folder, a main bundle carrying an app
// id, and the server process, whose port and certificate path go into environment variables before
// a server configuration for that app id is loaded. Every benchmark calls it first so that this
// setup stays out of the timing.
ZozedProcess& zozed() {
  static const auto process = [] {
    char folder[] = "/tmp/kit-bench-XXXXXX";
    ::mkdtemp(folder);
    ::setenv("TAVOLIN_HOME", folder, 1);
    platform::Bundle::setMainBundle(std::make_shared<platform::Bundle>(
        std::filesystem::path(folder) / "bundle",
        Dictionary{{platform::Bundle::kIdentifierKey, "net.tavolin.kit-bench"}, {"PlazaAppID", "4242"}}));
    auto made = std::make_unique<ZozedProcess>();  // stopped when the program ends
    ::setenv("TAVOLIN_ZOZED_PORT", std::to_string(made->port()).c_str(), 1);
    ::setenv("TAVOLIN_ZOZED_CA_FILE", made->certificatePath().c_str(), 1);
    PZServerConfigurationManager::processLoadRequestResponse(Dictionary{{"name", "Bench"}}, nullptr, "4242");
    return made;
  }();
  return *process;
}

// False when the batch did not finish in time.
bool sendKitBatch() {
  // done is raised by each request's handler; the main run loop is pumped on this thread until all
  // ten have answered or 10 seconds pass.
  int done = 0;
  auto connection = PZZozedRequestConnection::create();
  for (int i = 0; i < kBatchSize; ++i)
    connection->addRequest(PZZozedRequest::create("me", Dictionary{{"fields", "id,name"}}),
                           [&done](auto, const Value&, auto) { ++done; });
  connection->start();
  return platform::MainRunLoop::pumpUntil([&done] { return done == kBatchSize; }, std::chrono::seconds(10));
}

void BM_KitBatchOfTen(benchmark::State& state) {
  zozed();
  for (auto _ : state) {
    if (!sendKitBatch()) state.SkipWithError("the batch did not finish");
  }
  // Counts requests, not batches: 3 iterations give 30 items.
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_KitBatchOfTen)->Unit(benchmark::kMillisecond);

// libcurl write callback that drops the reply but reports every byte as taken, so the transfer is
// not aborted.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
  return size * count;
}

// The body the kit sent for its batch, as the stand-in logged its fields, written out again by hand.
std::string kitBatchBody() {
  const auto& process = zozed();
  // Reset before sending, so that the first logged request read below is this batch.
  process.reset();
  if (!sendKitBatch()) return {};
  const auto log = process.requests();
  if (log.empty()) return {};
  const auto& params = *(*log[0].dictionary())["params"].dictionary();
  const std::string boundary = PZZozedRequestBody::kBoundary;
  // Rebuilds the multipart body from the two logged form fields, batch_app_id and then batch, each
  // part opened by the kit's boundary; an empty string comes back when the batch failed or nothing
  // was logged.
  std::string body = "--" + boundary + "\r\n";
  for (const char* key : {"batch_app_id", "batch"}) {
    body += std::string("Content-Disposition: form-data; name=\"") + key + "\"\r\n\r\n";
    body += *params[key].string() + "\r\n--" + boundary + "\r\n";
  }
  return body;
}

void BM_BareCurlSameBody(benchmark::State& state) {
  const std::string body = kitBatchBody();
  const auto& process = zozed();
  // CURLOPT_CONNECT_TO sends connections for the host's port 443 to the local process, while the
  // URL keeps the host name used for the TLS check against the given CA file.
  const std::string connectTo = "zozed.plazakit.net:443:127.0.0.1:" + std::to_string(process.port());
  const std::string contentType = "Content-Type: " + PZZozedRequestBody::mimeContentType();
  for (auto _ : state) {
    // A new easy handle every iteration, so each post pays for its own connection and TLS
    // handshake.
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, contentType.c_str());
    // An empty Expect header stops libcurl from sending "Expect: 100-continue" and waiting for the
    // interim reply before the body.
    headers = curl_slist_append(headers, "Expect:");
    curl_slist* connect = curl_slist_append(nullptr, connectTo.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, "https://zozed.plazakit.net/v2.5");
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect);
    curl_easy_setopt(curl, CURLOPT_CAINFO, process.certificatePath().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("transfer failed");
    curl_slist_free_all(headers);
    curl_slist_free_all(connect);
    curl_easy_cleanup(curl);
  }
  state.SetItemsProcessed(state.iterations() * kBatchSize);
}
BENCHMARK(BM_BareCurlSameBody)->Unit(benchmark::kMillisecond);

void BM_CryptoSealAndOpen(benchmark::State& state) {
  // Seals and opens a 64-byte message under a fresh master key; both calls are timed together.
  const auto crypto = PZCrypto::withMasterKey(PZCrypto::makeMasterKey());
  const platform::Data message(64, 'm');
  for (auto _ : state) {
    const auto sealed = crypto->encrypt(message, std::nullopt);
    benchmark::DoNotOptimize(crypto->decrypt(*sealed, std::nullopt));
  }
}
BENCHMARK(BM_CryptoSealAndOpen);

constexpr int kEventsPerThread = 5000;
constexpr int kFullBatch = 1000;

void BM_AppEventsLoggedFromTwoThreads(benchmark::State& state) {
  zozed();
  for (auto _ : state) {
    state.PauseTiming();
    // Reset and the flush behaviour are set while timing is paused, so each iteration logs into
    // fresh state without counting that setup.
    PZAppEvents::reset();
    // Explicit only: the batch fills and counts what it turns away, and nothing is posted meanwhile.
    PZAppEvents::setFlushBehavior(PZAppEvents::kFlushBehaviorExplicitOnly);
    state.ResumeTiming();
    // Two threads each log 5,000 events at the same time, so the figure includes contention inside
    // logEvent; 2 iterations give 20,000 items.
    std::thread other([] {
      for (int i = 0; i < kEventsPerThread; ++i) PZAppEvents::logEvent("tap", Dictionary{{"index", i}});
    });
    for (int i = 0; i < kEventsPerThread; ++i) PZAppEvents::logEvent("tap", Dictionary{{"index", i}});
    other.join();
  }
  // Leaves none of the events logged here for the flush benchmarks that follow.
  PZAppEvents::reset();
  state.SetItemsProcessed(state.iterations() * 2 * kEventsPerThread);
}
BENCHMARK(BM_AppEventsLoggedFromTwoThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fills the batch with 1,000 events under explicit-only flushing, so nothing is posted before
// flushAndWait.
void fillFullBatch() {
  PZAppEvents::setFlushBehavior(PZAppEvents::kFlushBehaviorExplicitOnly);
  for (int i = 0; i < kFullBatch; ++i) PZAppEvents::logEvent("tap", Dictionary{{"index", i}});
}

// False when the flush did not finish in time.
bool flushAndWait() {
  // Success means the completed-post count rose above its value from before the flush, with the
  // main run loop pumped for up to 10 seconds.
  const auto events = PZAppEvents::singleton();
  const auto before = events->completedPosts();
  PZAppEvents::flush();
  return platform::MainRunLoop::pumpUntil([&] { return events->completedPosts() > before; },
                                          std::chrono::seconds(10));
}

void BM_AppEventsFlushOfAFullBatch(benchmark::State& state) {
  zozed();
  // Reset once before the loop; filling is untimed, so each timed step is one flush and its round
  // trip.
  PZAppEvents::reset();
  for (auto _ : state) {
    state.PauseTiming();
    fillFullBatch();
    state.ResumeTiming();
    if (!flushAndWait()) state.SkipWithError("the flush did not finish");
  }
  state.SetItemsProcessed(state.iterations() * kFullBatch);
}
BENCHMARK(BM_AppEventsFlushOfAFullBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareCurlSameAppEventsBody(benchmark::State& state) {
  const auto& process = zozed();
  process.reset();
  PZAppEvents::reset();
  fillFullBatch();
  // The kit first posts one real batch, whose logged fields and attached file are then replayed
  // through libcurl's MIME API, so both sides send the same content.
  const bool flushed = flushAndWait();
  const auto log = process.requests();
  if (!flushed || log.empty()) {
    state.SkipWithError("the kit's flush did not reach the stand-in");
    return;
  }
  // The last logged request is used, since it is the flush just made.
  const Dictionary& post = *log[log.size() - 1].dictionary();
  const Dictionary& params = *post["params"].dictionary();
  const Dictionary& file = *(*post["files"].array())[0].dictionary();
  const std::string connectTo = "zozed.plazakit.net:443:127.0.0.1:" + std::to_string(process.port());
  for (auto _ : state) {
    CURL* curl = curl_easy_init();
    // The MIME parts are rebuilt every iteration from the logged params, and the events file is
    // attached under the part name custom_events_file with the logged filename, type and content.
    curl_mime* mime = curl_mime_init(curl);
    for (const auto& [key, value] : params) {
      curl_mimepart* part = curl_mime_addpart(mime);
      curl_mime_name(part, key.c_str());
      curl_mime_data(part, value.string()->c_str(), CURL_ZERO_TERMINATED);
    }
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, "custom_events_file");
    curl_mime_filename(part, file["filename"].string()->c_str());
    curl_mime_type(part, file["contentType"].string()->c_str());
    curl_mime_data(part, file["content"].string()->c_str(), CURL_ZERO_TERMINATED);
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_slist* connect = curl_slist_append(nullptr, connectTo.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, "https://zozed.plazakit.net/v2.5/4242/activities");
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect);
    curl_easy_setopt(curl, CURLOPT_CAINFO, process.certificatePath().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    // On a failed transfer the benchmark is marked as errored, and the cleanup below still runs
    // for this iteration.
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("transfer failed");
    curl_slist_free_all(headers);
    curl_slist_free_all(connect);
    curl_mime_free(mime);
    curl_easy_cleanup(curl);
  }
  state.SetItemsProcessed(state.iterations() * kFullBatch);
}
BENCHMARK(BM_BareCurlSameAppEventsBody)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
