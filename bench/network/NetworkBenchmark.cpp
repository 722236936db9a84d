// Fetches, saves and reply decoding of the client against one loopback devserver; each beside the same work
// done the plain way (one kept-alive libcurl handle; RapidJSON's own parse).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <rapidjson/document.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/devserver/BenchServer.h"
#include "client/network/KMCommandResult.h"
#include "client/network/KMObjectSync.h"
#include "client/network/KMRESTCommand.h"
#include "client/network/KMURLSessionCommandRunner.h"
#include "client/object/KMObject.h"
#include "client/runtime/KMInternalUtils.h"
#include "client/runtime/KMLogger.h"
#include "client/runtime/Kumo.h"
#include "client/runtime/KumoManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Log.h"

namespace {

// One server and one configured client for the whole run, in a temporary sandbox.
struct Environment {
  // Order matters here: the server member is already running before this body starts, TAVOLIN_HOME
  // points into a fresh temporary directory before the client is configured, and one Question is
  // saved so the fetch benchmarks have an id to read. A failed save aborts the run, since every
  // fetch would fail after it.
  Environment() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavolin-bench-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why pattern is a mutable string; it
    // returns the path of the directory it created.
    root = ::mkdtemp(pattern.data());
    ::setenv("TAVOLIN_HOME", root.c_str(), 1);
    baseUrl = "http://127.0.0.1:" + std::to_string(server.port());
    KMInternalUtils::setKumoServer(baseUrl);
    KMLogger::sharedLogger()->setLogLevel(0);
    // The benchmark waits on the main thread on purpose; its warning would bury the figures.
    platform::setLogSink([](std::string_view) {});
    Kumo::setApplicationId("tavolin-dev", "tavolin-dev-client-key");
    auto question = KMObject::objectWithClassName("Question");
    question->setObject(platform::Value("What is 6 x 7?"), "text");
    if (!KMObjectSync::save(question)) std::abort();
    questionId = *question->objectId();
  }
  ~Environment() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }

  devserver::bench::BenchServer server;
  std::filesystem::path root;
  std::string baseUrl;
  std::string questionId;
};

// A function-local static, so the environment is built once, on first use, and destroyed at
// program exit, which stops the server and removes the sandbox.
Environment& environment() {
  static Environment shared;
  return shared;
}

// libcurl write callback: appends each chunk to the std::string given as CURLOPT_WRITEDATA and
// returns the full count, since returning any other count makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

void BM_FetchThroughCommandRunner(benchmark::State& state) {
  auto& env = environment();
  const auto runner = Kumo::_currentManager()->commandRunner();
  for (auto _ : state) {
    const auto command = KMRESTCommand::commandWithHTTPPath("classes/Question/" + env.questionId, "GET",
                                                            std::nullopt, std::nullopt);
    // Each iteration builds a new command and blocks until its task finishes, so the time covers
    // the runner's whole round trip.
    const auto task = runner->runCommandAsync(command, KMCommandRunningOptionRetryIfFailed);
    task->waitUntilFinished();
    if (task->isFaulted()) state.SkipWithError("fetch failed");
  }
}
BENCHMARK(BM_FetchThroughCommandRunner)->UseRealTime();

void BM_FetchBareLibcurl(benchmark::State& state) {
  auto& env = environment();
  // One easy handle is kept for all iterations so that its connection stays alive between
  // requests; each reply is also parsed with RapidJSON so this path does the decoding work as
  // well.
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "X-Kumo-Application-Id: tavolin-dev");
  headers = curl_slist_append(headers, "X-Kumo-Client-Key: tavolin-dev-client-key");
  const std::string url = env.baseUrl + "/1/classes/Question/" + env.questionId;
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    // Cleared every iteration because collect only appends.
    body.clear();
    if (curl_easy_perform(curl.get()) != CURLE_OK) state.SkipWithError("fetch failed");
    rapidjson::Document document;
    document.Parse(body.c_str());
    benchmark::DoNotOptimize(document.IsObject());
  }
  curl_slist_free_all(headers);
}
BENCHMARK(BM_FetchBareLibcurl)->UseRealTime();

void BM_SaveOneObject(benchmark::State& state) {
  environment();
  for (auto _ : state) {
    auto answer = KMObject::objectWithClassName("Answer");
    answer->setObject(platform::Value(42), "value");
    if (!KMObjectSync::save(answer)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveOneObject)->UseRealTime();

void BM_DeepSaveOfNewChildren(benchmark::State& state) {
  environment();
  for (auto _ : state) {
    // Building the unsaved children and their root is kept out of the timing; only the save of the
    // root together with its children is measured.
    state.PauseTiming();
    platform::Array children;
    for (int i = 0; i < state.range(0); ++i) {
      auto child = KMObject::objectWithClassName("Answer");
      child->setObject(platform::Value(i), "value");
      children.push_back(platform::Value(child));
    }
    auto root = KMObject::objectWithClassName("Question");
    root->setObject(platform::Value(children), "answers");
    state.ResumeTiming();
    if (!KMObjectSync::save(root)) state.SkipWithError("deep save failed");
  }
  // Counts children, not saves: with Arg(1000) and 5 iterations the items figure is 5,000.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DeepSaveOfNewChildren)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds the JSON text of a query reply holding count results of four fields each, before any
// timing starts.
std::string replyOfObjects(int count) {
  platform::Array results;
  for (int i = 0; i < count; ++i) {
    results.push_back(platform::Dictionary{{"objectId", "obj" + std::to_string(i)},
                                           {"text", "What is " + std::to_string(i) + " x 7?"},
                                           {"score", i},
                                           {"createdAt", "2026-01-01T00:00:00.000Z"}});
  }
  return platform::JSON::write(platform::Value(platform::Dictionary{{"results", results}}));
}

void BM_DecodeReplyIntoCommandResult(benchmark::State& state) {
  const std::string body = replyOfObjects(1000);
  for (auto _ : state) {
    // The timed work is the JSON parse together with building the command result from the parsed
    // value and the text.
    auto result = KMCommandResult::commandResultWithResult(platform::JSON::parse(body), body, {});
    benchmark::DoNotOptimize(result);
  }
  // Bytes per iteration are the reply's length, so this rate compares directly with the RapidJSON
  // run over the same text.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_DecodeReplyIntoCommandResult)->Unit(benchmark::kMicrosecond);

void BM_DecodeReplyRapidJSON(benchmark::State& state) {
  const std::string body = replyOfObjects(1000);
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(body.c_str(), body.size());
    benchmark::DoNotOptimize(document.IsObject());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_DecodeReplyRapidJSON)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
