// 100,000 rows of five columns written in one transaction and read back, through the wrapper and straight
// through the C library (the physical limit) in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "sqlitewrapper/SWDatabase.h"
#include "sqlitewrapper/SWResultSet.h"

namespace {

// Rows written by each insert run and rows read by each read pass; SetItemsProcessed reports a
// per-row rate from it.
constexpr int kRows = 100'000;
constexpr const char* kCreate = "create table t (a integer, b real, c text, d blob, e integer)";
constexpr const char* kInsert = "insert into t values (?, ?, ?, ?, ?)";
constexpr const char* kSelect = "select a, b, c, d, e from t";
const std::string kText = "row of text";
// Both kText and kBlob are globals that outlive every statement, which is what lets the C path
// bind them with SQLITE_STATIC without copying.
const platform::Data kBlob = {1, 2, 3, 4, 5, 6, 7, 8};

// A fresh database file per run, removed with its folder.
class ScratchFile {
 public:
  ScratchFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "swbench-XXXXXX").string();
    // folder_ is set only when mkdtemp succeeds.
    if (mkdtemp(pattern.data())) folder_ = pattern;
  }
  // Removes the folder together with the database file in it, so each ScratchFile leaves nothing
  // behind.
  ~ScratchFile() { std::filesystem::remove_all(folder_); }
  std::string path() const { return (folder_ / "bench.db").string(); }

 private:
  std::filesystem::path folder_;
};

// Results and error messages are discarded; no callback is passed.
void rawExec(sqlite3* db, const char* sql) {
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

void insertWithCAPI(sqlite3* db) {
  // One exclusive transaction wraps all 100,000 inserts, so they are committed once; without it
  // every step would be its own transaction.
  rawExec(db, "begin exclusive transaction");
  sqlite3_stmt* statement = nullptr;
  // Prepared once, then rebound for each row. The reset after each step lets the same statement
  // run again.
  sqlite3_prepare_v2(db, kInsert, -1, &statement, nullptr);
  for (int i = 0; i < kRows; ++i) {
    sqlite3_bind_int(statement, 1, i);
    sqlite3_bind_double(statement, 2, i * 0.5);
    sqlite3_bind_text(statement, 3, kText.data(), static_cast<int>(kText.size()), SQLITE_STATIC);
    sqlite3_bind_blob(statement, 4, kBlob.data(), static_cast<int>(kBlob.size()), SQLITE_STATIC);
    // i is widened before the multiply, so e = 3i is computed in 64 bits.
    sqlite3_bind_int64(statement, 5, static_cast<sqlite3_int64>(i) * 3);
    sqlite3_step(statement);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  rawExec(db, "commit transaction");
}

void insertWithWrapper(SWDatabase& db) {
  bool ok = db.beginTransaction();
  for (int i = 0; i < kRows; ++i) {
    // The call sits before && ok so every insert still runs after a failure; the combined result
    // is checked only at the end. Row 2, for example, binds 2, 1.0, "row of text", the 8-byte blob
    // and 6.
    ok = db.executeUpdate(kInsert, i, i * 0.5, kText, kBlob, static_cast<long long>(i) * 3) && ok;
  }
  ok = db.commit() && ok;
  if (!ok) std::abort();
}

// Timing is paused for creating the file, opening it and creating the table, and again for the
// close, so only insertWithCAPI is timed.
void BM_Insert_CAPI(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ScratchFile file;
    sqlite3* db = nullptr;
    sqlite3_open(file.path().c_str(), &db);
    rawExec(db, kCreate);
    state.ResumeTiming();
    insertWithCAPI(db);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Insert_Wrapper(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    ScratchFile file;
    const auto db = SWDatabase::databaseWithPath(file.path());
    if (!db->open()) std::abort();
    // Statement caching is turned on in all three wrapper benchmarks, setting the wrapper against
    // the single prepared statement of the C path.
    db->setShouldCacheStatements(true);
    if (!db->executeUpdate(kCreate)) std::abort();
    state.ResumeTiming();
    insertWithWrapper(*db);
    state.PauseTiming();
    if (!db->close()) std::abort();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// One filled file shared by the read benchmarks.
const std::string& filledDatabase() {
  // Both statics are initialised once, on the first call. The file is filled through the C path,
  // and the ScratchFile is removed at process exit.
  static ScratchFile file;
  static const std::string path = [] {
    sqlite3* db = nullptr;
    sqlite3_open(file.path().c_str(), &db);
    rawExec(db, kCreate);
    insertWithCAPI(db);
    sqlite3_close(db);
    return file.path();
  }();
  return path;
}

void BM_Read_CAPI(benchmark::State& state) {
  sqlite3* db = nullptr;
  // The connection is opened once outside the loop; each iteration prepares the select and steps
  // through every row.
  sqlite3_open(filledDatabase().c_str(), &db);
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, kSelect, -1, &statement, nullptr);
    long long sum = 0;
    // For row i the sum gains i + 11 (text bytes) + 8 (blob bytes) + 3i; row 1, for example, adds
    // 23.
    while (sqlite3_step(statement) == SQLITE_ROW) {
      sum += sqlite3_column_int64(statement, 0);
      benchmark::DoNotOptimize(sqlite3_column_double(statement, 1));
      benchmark::DoNotOptimize(sqlite3_column_text(statement, 2));
      sum += sqlite3_column_bytes(statement, 2);
      benchmark::DoNotOptimize(sqlite3_column_blob(statement, 3));
      sum += sqlite3_column_bytes(statement, 3);
      sum += sqlite3_column_int64(statement, 4);
    }
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(sum);
  }
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Read_Wrapper(benchmark::State& state) {
  const auto db = SWDatabase::databaseWithPath(filledDatabase());
  if (!db->open()) std::abort();
  db->setShouldCacheStatements(true);
  for (auto _ : state) {
    const auto rs = db->executeQuery(kSelect);
    long long sum = 0;
    while (rs->next()) {
      sum += rs->longLongIntForColumnIndex(0);
      benchmark::DoNotOptimize(rs->doubleForColumnIndex(1));
      benchmark::DoNotOptimize(rs->UTF8StringForColumnIndex(2));
      // The no-copy getter can return null, which counts as 0. The text column's length is not
      // added here, unlike in the C path, so the two sums differ.
      const auto bytes = rs->dataNoCopyForColumnIndex(3);
      sum += static_cast<long long>(bytes ? bytes->size() : 0);
      sum += rs->longLongIntForColumnIndex(4);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The copying getters (strings and data owned by the caller), for comparison with the two above.
void BM_Read_WrapperCopying(benchmark::State& state) {
  const auto db = SWDatabase::databaseWithPath(filledDatabase());
  if (!db->open()) std::abort();
  db->setShouldCacheStatements(true);
  for (auto _ : state) {
    const auto rs = db->executeQuery(kSelect);
    long long sum = 0;
    while (rs->next()) {
      sum += rs->longLongIntForColumnIndex(0);
      benchmark::DoNotOptimize(rs->doubleForColumnIndex(1));
      // The copying getters return owned values; their sizes are added just as the C path adds
      // column_bytes.
      sum += static_cast<long long>(rs->stringForColumnIndex(2)->size());
      sum += static_cast<long long>(rs->dataForColumnIndex(3)->size());
      sum += rs->longLongIntForColumnIndex(4);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

}  // namespace

// Registered in millisecond units because one iteration covers 100,000 rows.
BENCHMARK(BM_Insert_CAPI)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_Wrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_CAPI)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Wrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_WrapperCopying)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
