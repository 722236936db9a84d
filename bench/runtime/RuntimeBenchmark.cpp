// Persistence groups, file locks, the keychain store and the managers' lazy getters, each beside a plain
// file write or read, flock, or a mutex in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "client/runtime/KMFilePersistenceGroup.h"
#include "client/runtime/KMKeychainStore.h"
#include "client/runtime/KMMultiProcessFileLockController.h"
#include "client/runtime/Kumo.h"
#include "client/runtime/KumoManager.h"

namespace {

namespace fs = std::filesystem;

// The sandbox root is held in a function-local static so main can assign it before any benchmark
// runs. It stays empty until main sets it.
fs::path& sandbox() {
  static fs::path root;
  return root;
}

// create_directories does nothing for a folder that already exists, so benchmarks asking for the
// same name ("group", "plain", "locks") share one folder.
fs::path folder(const std::string& name) {
  const auto path = sandbox() / name;
  fs::create_directories(path);
  return path;
}

// 64 bytes of 'v', written by both the persistence-group and the plain-file benchmarks so that
// payload sizes match.
const platform::Data kSmallValue(64, 'v');

// The plain baseline: truncate and write in place, with no temporary file and no fsync.
void writeInPlace(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  benchmark::DoNotOptimize(::write(fd, kSmallValue.data(), kSmallValue.size()));
  ::close(fd);
}

// Persistence group against plain files.

void BM_PersistenceGroupWrite(benchmark::State& state) {
  const auto group = KMFilePersistenceGroup::create(folder("group").string(), 0);
  platform::Error error;
  // Each write is waited on inside the loop, so the whole asynchronous write is timed. Real time
  // is used so that the time spent waiting counts, not just this thread's CPU time.
  for (auto _ : state) group->setDataAsync(kSmallValue, "installationId")->waitForResult(&error, false);
}
BENCHMARK(BM_PersistenceGroupWrite)->UseRealTime();

void BM_PersistenceGroupRead(benchmark::State& state) {
  const auto group = KMFilePersistenceGroup::create(folder("group").string(), 0);
  platform::Error error;
  // An untimed write first, so the key exists before any read.
  group->setDataAsync(kSmallValue, "installationId")->waitForResult(&error, false);
  for (auto _ : state)
    benchmark::DoNotOptimize(group->getDataAsyncForKey("installationId")->waitForResult(&error, false));
}
BENCHMARK(BM_PersistenceGroupRead)->UseRealTime();

void BM_PlainFileWrite(benchmark::State& state) {
  const auto path = (folder("plain") / "file").string();
  for (auto _ : state) writeInPlace(path);
}
BENCHMARK(BM_PlainFileWrite);

void BM_PlainFileRead(benchmark::State& state) {
  const auto path = (folder("plain") / "file").string();
  writeInPlace(path);
  // 256 bytes is larger than the 64-byte file, so a single read gets all of it.
  char buffer[256];
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(::read(fd, buffer, sizeof buffer));
    ::close(fd);
  }
}
BENCHMARK(BM_PlainFileRead);

// Locks against flock and a mutex.

void BM_LockBeginEnd_OnePath(benchmark::State& state) {
  const auto controller = KMMultiProcessFileLockController::sharedController();
  const auto path = (folder("locks") / "one").string();
  for (auto _ : state) {
    // Begin and end are paired inside each iteration, so no lock is held from one iteration into
    // the next. A false return from begin marks the run errored.
    if (!controller->beginLockedContentAccessForFileAtPath(path)) state.SkipWithError("begin failed");
    controller->endLockedContentAccessForFileAtPath(path);
  }
}
BENCHMARK(BM_LockBeginEnd_OnePath);

void BM_LockBeginEnd_ManyPaths(benchmark::State& state) {
  const auto controller = KMMultiProcessFileLockController::sharedController();
  std::vector<std::string> paths;
  // Creates state.range(0) paths (1,000 from Arg). Every lock is begun before any is ended, so up
  // to 1,000 locks are held at once.
  for (int i = 0; i < state.range(0); ++i)
    paths.push_back((folder("locks") / ("f" + std::to_string(i))).string());
  for (auto _ : state) {
    for (const auto& path : paths)
      if (!controller->beginLockedContentAccessForFileAtPath(path)) state.SkipWithError("begin failed");
    for (const auto& path : paths) controller->endLockedContentAccessForFileAtPath(path);
  }
  // Counts one item per path, so the reported rate is per lock rather than per batch.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LockBeginEnd_ManyPaths)->Arg(1000);

void BM_FlockOpenLockClose(benchmark::State& state) {
  const auto path = (folder("locks") / "raw.kmlock").string();
  for (auto _ : state) {
    // Open, lock and close per iteration; closing the only descriptor releases the flock, so the
    // next open finds the file unlocked.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0777);
    benchmark::DoNotOptimize(::flock(fd, LOCK_EX));
    ::close(fd);
  }
}
BENCHMARK(BM_FlockOpenLockClose);

void BM_FlockOnOpenFile(benchmark::State& state) {
  // The descriptor is opened once, so only the lock/unlock pair is timed.
  const int fd = ::open((folder("locks") / "held.kmlock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0777);
  for (auto _ : state) {
    benchmark::DoNotOptimize(::flock(fd, LOCK_EX));
    benchmark::DoNotOptimize(::flock(fd, LOCK_UN));
  }
  ::close(fd);
}
BENCHMARK(BM_FlockOnOpenFile);

void BM_MutexLockUnlock(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(BM_MutexLockUnlock);

// Keychain store against plain files.

void BM_KeychainStoreWrite(benchmark::State& state) {
  // Each iteration stores the same value under "sessionToken"; a false return marks the run
  // errored.
  const auto store = KMKeychainStore::create("bench.com.kumo.sdk");
  const platform::Value value("r:0123456789abcdef0123456789abcdef");
  for (auto _ : state)
    if (!store->setObject(value, "sessionToken")) state.SkipWithError("write failed");
}
BENCHMARK(BM_KeychainStoreWrite);

void BM_KeychainStoreRead(benchmark::State& state) {
  const auto store = KMKeychainStore::create("bench.com.kumo.sdk");
  // An untimed write first, so every timed read finds the key.
  if (!store->setObject(platform::Value("r:0123456789abcdef0123456789abcdef"), "sessionToken"))
    state.SkipWithError("write failed");
  for (auto _ : state) benchmark::DoNotOptimize(store->objectForKey("sessionToken"));
}
BENCHMARK(BM_KeychainStoreRead);

// The managers' getters against a getter guarded by a mutex.

std::shared_ptr<KumoManager> configuredManager() {
  // The lambda runs once per process, on the first call, so setApplicationId happens exactly once
  // and this static keeps the resulting manager alive for the manager benchmarks.
  static const auto manager = [] {
    Kumo::setApplicationId("bench", "key");
    return Kumo::_currentManager();
  }();
  return manager;
}

void BM_CurrentManager(benchmark::State& state) {
  // Called only to make sure configuration has happened; the loop times the _currentManager lookup
  // alone.
  configuredManager();
  for (auto _ : state) benchmark::DoNotOptimize(Kumo::_currentManager());
}
BENCHMARK(BM_CurrentManager);

void BM_ManagerGetter_FileManager(benchmark::State& state) {
  const auto manager = configuredManager();
  // The same manager is used in every iteration, so each call repeats the lookup on one object.
  for (auto _ : state) benchmark::DoNotOptimize(manager->fileManager());
}
BENCHMARK(BM_ManagerGetter_FileManager);

void BM_ManagerGetter_PersistenceController(benchmark::State& state) {
  const auto manager = configuredManager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->persistenceController());
}
BENCHMARK(BM_ManagerGetter_PersistenceController);

void BM_ManagerGetter_CoreManager(benchmark::State& state) {
  const auto manager = configuredManager();
  for (auto _ : state) benchmark::DoNotOptimize(manager->coreManager());
}
BENCHMARK(BM_ManagerGetter_CoreManager);

// A reference lazy getter: lock, create the field on the first pass, then return a copy of the
// shared_ptr. The copy costs one reference-count increment and one decrement per iteration.
void BM_MutexGuardedGetter(benchmark::State& state) {
  std::mutex mutex;
  std::shared_ptr<int> field;
  for (auto _ : state) {
    std::lock_guard lock(mutex);
    if (!field) field = std::make_shared<int>(1);
    benchmark::DoNotOptimize(std::shared_ptr<int>(field));
  }
}
BENCHMARK(BM_MutexGuardedGetter);

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the XXXXXX in place, which is why the writable string buffer is passed.
  std::string pattern = (fs::temp_directory_path() / "tavolin-bench-XXXXXX").string();
  sandbox() = ::mkdtemp(pattern.data());
  ::setenv("TAVOLIN_HOME", sandbox().c_str(), 1);
  // Initialize consumes the flags it recognises; any that remain make the program exit with status
  // 1 before any benchmark runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // The sandbox is removed after all benchmarks finish; errors go into ignored rather than
  // throwing.
  fs::remove_all(sandbox(), ignored);
  return 0;
}
