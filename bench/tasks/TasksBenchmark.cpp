// Continuations, joins, task queues and sync dispatch beside the std::promise and std::mutex baselines.
#include <benchmark/benchmark.h>

#include <future>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "client/runtime/KMAsyncTaskQueue.h"
#include "client/runtime/TLTask.h"
#include "client/runtime/TLTaskCompletionSource.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

using IntTask = std::shared_ptr<TLTask<int>>;

// Number of continuations chained per iteration.
constexpr int kChainLength = 100;

// Each continuation adds one to its predecessor's result, so a fully run chain of 100 yields 100.
// The chain starts from an already-completed task.
void chainOnCompletedTasks(benchmark::State& state, const std::shared_ptr<TLExecutor>& executor) {
  for (auto _ : state) {
    IntTask task = TLTask<int>::taskWithResult(0);
    for (int i = 0; i < kChainLength; ++i) {
      task = task->continueWithExecutor(executor, [](const IntTask& t) { return t->result() + 1; });
    }
    benchmark::DoNotOptimize(task->result());
  }
  // Counts one item per continuation.
  state.SetItemsProcessed(state.iterations() * kChainLength);
}

void BM_ContinuationChain_Immediate(benchmark::State& state) {
  // The two chain benchmarks differ only in the executor passed here.
  chainOnCompletedTasks(state, TLExecutor::immediateExecutor());
}
BENCHMARK(BM_ContinuationChain_Immediate);

void BM_ContinuationChain_Default(benchmark::State& state) {
  chainOnCompletedTasks(state, TLExecutor::defaultExecutor());
}
BENCHMARK(BM_ContinuationChain_Default);

// One promise made, fulfilled and read per item: the cost a continuation is measured against.
void BM_Baseline_PromiseFuture(benchmark::State& state) {
  // Everything runs on one thread and the value is set before get(), so get() never blocks.
  for (auto _ : state) {
    std::promise<int> promise;
    auto future = promise.get_future();
    promise.set_value(1);
    benchmark::DoNotOptimize(future.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_PromiseFuture);

// A producer thread completes each task while this thread waits for it.
void BM_CompletionAcrossThreads_Task(benchmark::State& state) {
  // Handshake: the main thread publishes a new source in next and releases the semaphore; the
  // producer acquires, then completes that source. The release/acquire pair makes the write to
  // next visible to the producer.
  std::counting_semaphore<> ready(0);
  std::shared_ptr<TLTaskCompletionSource<int>> next;
  std::atomic<bool> stop = false;
  std::thread producer([&] {
    while (true) {
      ready.acquire();
      if (stop) return;
      next->setResult(1);
    }
  });
  for (auto _ : state) {
    next = std::make_shared<TLTaskCompletionSource<int>>();
    auto task = next->task();
    ready.release();
    // The waiting form without the main-thread warning: this loop runs on the main thread.
    benchmark::DoNotOptimize(task->waitForResult(nullptr, false));
  }
  // stop must be set before the final release, so the woken producer returns instead of completing
  // next again.
  stop = true;
  ready.release();
  producer.join();
  state.SetItemsProcessed(state.iterations());
}
// Real time is used because the main thread spends each iteration blocked, waiting on the
// producer.
BENCHMARK(BM_CompletionAcrossThreads_Task)->UseRealTime();

void BM_CompletionAcrossThreads_PromiseFuture(benchmark::State& state) {
  std::counting_semaphore<> ready(0);
  // Same handshake as the task version, with next pointing at the promise on the main thread's
  // stack for the current iteration.
  std::promise<int>* next = nullptr;
  std::atomic<bool> stop = false;
  std::thread producer([&] {
    while (true) {
      ready.acquire();
      if (stop) return;
      next->set_value(1);
    }
  });
  for (auto _ : state) {
    std::promise<int> promise;
    auto future = promise.get_future();
    next = &promise;
    ready.release();
    benchmark::DoNotOptimize(future.get());
  }
  stop = true;
  ready.release();
  producer.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompletionAcrossThreads_PromiseFuture)->UseRealTime();

void BM_ForCompletionOfAllTasks(benchmark::State& state) {
  // Number of tasks joined per iteration (10,000 from Arg).
  const auto count = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::vector<std::shared_ptr<TLTaskCompletionSource<int>>> sources;
    TLTaskBase::TaskList tasks;
    sources.reserve(count);
    tasks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      sources.push_back(std::make_shared<TLTaskCompletionSource<int>>());
      tasks.push_back(sources.back()->task());
    }
    // The join is built while every task is still pending, and the sources complete only
    // afterwards, so completion goes through the join's waiting path.
    auto all = TLTaskBase::taskForCompletionOfAllTasks(tasks);
    for (const auto& source : sources) source->setResult(1);
    benchmark::DoNotOptimize(all->isCompleted());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ForCompletionOfAllTasks)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Enqueues a batch of blocks and waits for the last: each hops the sync queue and the background executor.
void BM_AsyncTaskQueueEnqueue(benchmark::State& state) {
  const auto count = static_cast<int>(state.range(0));
  auto queue = KMAsyncTaskQueue::taskQueue();
  for (auto _ : state) {
    std::shared_ptr<TLTask<int>> last;
    // Each block ignores its argument and returns i, so with 1,000 blocks the last one yields 999.
    // Only the last task is kept and waited on.
    for (int i = 0; i < count; ++i) last = queue->enqueue([i](const auto&) { return i; });
    last->waitForResult(nullptr, false);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AsyncTaskQueueEnqueue)->Arg(1'000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SyncDispatchOnSerialQueue(benchmark::State& state) {
  auto queue = platform::DispatchQueue::create("bench.sync");
  int counter = 0;
  // counter is captured by reference, which relies on sync running the block before it returns.
  for (auto _ : state) queue->sync([&] { ++counter; });
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncDispatchOnSerialQueue);

// The baseline for sync dispatch: the same increment under an uncontended mutex.
void BM_Baseline_UncontendedMutex(benchmark::State& state) {
  std::mutex mutex;
  int counter = 0;
  for (auto _ : state) {
    std::lock_guard lock(mutex);
    ++counter;
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_UncontendedMutex);

}  // namespace

BENCHMARK_MAIN();
