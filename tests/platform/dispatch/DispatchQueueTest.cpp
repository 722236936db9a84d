/*
 * Tests DispatchQueue serial order, mixed sync and async work from many threads, parallel work on
 * concurrent and global queues, barrier exclusion, and sync running on the caller's thread and
 * rethrowing. It also covers nesting across queues, queue-specific values, suspend counts and
 * move-only work. Death tests cover self-deadlocking sync, uncaught exceptions in async work, exit
 * while pool work runs, and resume without suspend. Several tests write shared data unguarded, so
 * overlapping work is reported by ThreadSanitizer and not only by an assertion.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Log.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(DispatchQueueTest, SerialQueueRunsWorkOneAtATimeInOrder) {
  const auto queue = DispatchQueue::create("test.serial");
  std::vector<int> order;  // unguarded on purpose: overlapping work shows up under ThreadSanitizer
  std::atomic<int> inFlight{0};
  std::atomic<bool> overlapped{false};
  // inFlight goes above zero on entry only if another item is running at the same time.
  for (int i = 0; i < 200; ++i) {
    queue->async([&, i] {
      if (inFlight.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inFlight.fetch_sub(1);
    });
  }
  // sync waits for the 200 earlier items, so order is complete once it returns.
  queue->sync([] {});
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(overlapped);
}

TEST(DispatchQueueTest, SyncAndAsyncFromManyThreadsNeverOverlapExclusiveWork) {
  // Exclusive work writes unguarded; a reader or writer overlapping it is a race ThreadSanitizer reports.
  for (const auto kind : {DispatchQueue::Kind::Serial, DispatchQueue::Kind::Concurrent}) {
    // On the serial queue, plain sync and async are already exclusive; on the concurrent queue,
    // writes must go through barriers to stay exclusive.
    const auto queue = DispatchQueue::create("test.mixed", kind);
    long written = 0;
    std::atomic<long> readsSeen{0};
    const auto write = [&] { ++written; };
    // Always adds 1; the point is reading written while writes may be running.
    const auto read = [&] { readsSeen += written >= 0; };
    const bool concurrent = kind == DispatchQueue::Kind::Concurrent;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
          // Each thread does 300 iterations, cycling over four kinds: 150 writes and 150 reads per
          // thread, so 4 threads give 600 of each.
          switch (i % 4) {
            case 0:
              concurrent ? queue->barrierSync(write) : queue->sync(write);
              break;
            case 1:
              concurrent ? queue->barrierAsync(write) : queue->async(write);
              break;
            case 2:
              queue->sync(read);
              break;
            default:
              queue->async(read);
              break;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // The barrier runs after all earlier async work, so written and readsSeen are final once it
    // returns.
    queue->barrierSync([&] { EXPECT_EQ(written, 600); });
    EXPECT_EQ(readsSeen, 600);
  }
}

TEST(DispatchQueueTest, ConcurrentQueueRunsWorkInParallel) {
  for (const auto& queue :
       {DispatchQueue::create("test.concurrent", DispatchQueue::Kind::Concurrent), DispatchQueue::global()}) {
    DispatchSemaphore firstIn, secondIn, done;
    std::atomic<int> metEachOther{0};
    // Each waits for the other to have started: only work running at the same time gets past the wait.
    queue->async([&] {
      firstIn.signal();
      // The 5s timeout makes a queue that runs one item at a time fail instead of hang;
      // metEachOther reaches 2 only if both items overlap.
      if (secondIn.wait(5s)) ++metEachOther;
      done.signal();
    });
    queue->async([&] {
      secondIn.signal();
      if (firstIn.wait(5s)) ++metEachOther;
      done.signal();
    });
    done.wait();
    done.wait();
    EXPECT_EQ(metEachOther, 2) << queue->label();
  }
}

TEST(DispatchQueueTest, BarrierRunsAloneBetweenEarlierAndLaterWork) {
  const auto queue = DispatchQueue::create("test.barrier", DispatchQueue::Kind::Concurrent);
  std::atomic<int> readersInside{0}, readersDone{0}, violations{0};
  std::atomic<bool> barrierRunning{false}, barrierDone{false};
  const auto read = [&] {
    ++readersInside;
    if (barrierRunning) ++violations;
    std::this_thread::sleep_for(2ms);
    if (barrierRunning) ++violations;
    --readersInside;
    ++readersDone;
  };
  for (int i = 0; i < 4; ++i) queue->async(read);
  queue->barrierAsync([&] {
    barrierRunning = true;
    // When the barrier starts, all four earlier reads must be finished and none still inside.
    if (readersInside != 0 || readersDone != 4) ++violations;
    std::this_thread::sleep_for(5ms);
    if (readersInside != 0) ++violations;
    barrierRunning = false;
    barrierDone = true;
  });
  for (int i = 0; i < 4; ++i) {
    queue->async([&] {
      // Work queued after the barrier must not start before the barrier has finished.
      if (!barrierDone) ++violations;
      read();
    });
  }
  // 4 reads before the barrier and 4 after make 8.
  queue->barrierSync([&] { EXPECT_EQ(readersDone, 8); });
  EXPECT_EQ(violations, 0);
}

TEST(DispatchQueueTest, SyncRunsOnTheCallersThreadAndReraisesItsException) {
  // Three queues, each tried with sync and barrierSync: six runs.
  const std::vector<std::shared_ptr<DispatchQueue>> queues = {
      DispatchQueue::create("test.sync.serial"),
      DispatchQueue::create("test.sync.concurrent", DispatchQueue::Kind::Concurrent),
      DispatchQueue::global()};
  for (const auto& queue : queues) {
    for (const bool barrier : {false, true}) {
      const auto run = [&](const std::function<void()>& work) {
        barrier ? queue->barrierSync(work) : queue->sync(work);
      };
      std::thread::id ranOn;
      run([&] {
        ranOn = std::this_thread::get_id();
        // current() reports the queue even though the work runs on the calling thread.
        EXPECT_EQ(DispatchQueue::current(), queue.get());
      });
      EXPECT_EQ(ranOn, std::this_thread::get_id()) << queue->label();
      try {
        // An exception thrown inside sync reaches the caller with its name and reason kept.
        run([] { throw Exception(Exception::kInvalidArgument, "bad input"); });
        ADD_FAILURE() << "no exception from " << queue->label();
      } catch (const Exception& e) {
        EXPECT_EQ(e.name(), Exception::kInvalidArgument);
        EXPECT_EQ(e.reason(), "bad input");
      }
      // The failed work must have given the queue back.
      bool ranAgain = false;
      run([&] { ranAgain = true; });
      EXPECT_TRUE(ranAgain) << queue->label();
    }
  }
}

TEST(DispatchQueueTest, SyncWaitsForEarlierWork) {
  const auto queue = DispatchQueue::create("test.sync.order");
  std::atomic<bool> earlierDone{false};
  queue->async([&] {
    std::this_thread::sleep_for(20ms);
    earlierDone = true;
  });
  // The earlier item sleeps 20ms first, so this only passes if sync waits for it.
  queue->sync([&] { EXPECT_TRUE(earlierDone); });
}

TEST(DispatchQueueTest, NestedSyncAcrossQueuesFromPoolWork) {
  const auto outer = DispatchQueue::create("test.outer");
  const auto inner = DispatchQueue::create("test.inner", DispatchQueue::Kind::Concurrent);
  DispatchSemaphore done;
  std::vector<const DispatchQueue*> seen;
  outer->async([&] {
    inner->sync([&] {
      seen.push_back(DispatchQueue::current());
      outer->async([&] { seen.push_back(DispatchQueue::current()); });
    });
    seen.push_back(DispatchQueue::current());
    outer->async([&] { done.signal(); });
  });
  ASSERT_TRUE(done.wait(5s));
  // seen is read on outer, the queue whose work wrote it.
  outer->sync([&] {
    EXPECT_EQ(seen, (std::vector<const DispatchQueue*>{inner.get(), outer.get(), outer.get()}));
  });
}

TEST(DispatchQueueTest, ConcurrentQueueAllowsSyncFromItsOwnWork) {
  const auto queue = DispatchQueue::create("test.reenter", DispatchQueue::Kind::Concurrent);
  bool innerRan = false;
  // A concurrent queue allows sync from its own work, unlike the serial and barrier cases in the
  // death test below.
  queue->sync([&] { queue->sync([&] { innerRan = true; }); });
  EXPECT_TRUE(innerRan);
}

TEST(DispatchQueueTest, QueueSpecificValuesFollowTheRunningQueue) {
  // The key's address identifies the entry, so a static gives it a stable, unique address.
  static const int key = 0;
  const auto tagged = DispatchQueue::create("test.tagged");
  const auto other = DispatchQueue::create("test.other");
  const auto tag = std::make_shared<int>(7);
  tagged->setSpecific(&key, tag);

  EXPECT_EQ(tagged->getSpecific(&key), tag);
  EXPECT_EQ(DispatchQueue::getCurrentSpecific(&key), nullptr);
  tagged->sync([&] {
    EXPECT_EQ(DispatchQueue::getCurrentSpecific(&key), tag);
    // While other runs, the current value is looked up on other, which has none, and the tag comes
    // back once sync returns.
    other->sync([&] { EXPECT_EQ(DispatchQueue::getCurrentSpecific(&key), nullptr); });
    EXPECT_EQ(DispatchQueue::getCurrentSpecific(&key), tag);
  });
  DispatchSemaphore done;
  std::shared_ptr<void> seenInAsync;
  tagged->async([&] {
    seenInAsync = DispatchQueue::getCurrentSpecific(&key);
    done.signal();
  });
  done.wait();
  EXPECT_EQ(seenInAsync, tag);

  // Setting nullptr clears the value for later work.
  tagged->setSpecific(&key, nullptr);
  tagged->sync([&] { EXPECT_EQ(DispatchQueue::getCurrentSpecific(&key), nullptr); });
}

TEST(DispatchQueueTest, SuspendHoldsQueuedWorkUntilResumed) {
  const auto queue = DispatchQueue::create("test.suspend");
  std::atomic<int> ran{0};
  queue->suspend();
  // Suspends are counted: two suspends need two resumes.
  queue->suspend();
  queue->async([&] { ++ran; });
  std::this_thread::sleep_for(20ms);
  queue->resume();
  std::this_thread::sleep_for(20ms);
  // One resume of two leaves the queue held, so nothing ran.
  EXPECT_EQ(ran, 0);
  queue->resume();
  queue->sync([] {});
  EXPECT_EQ(ran, 1);
}

TEST(DispatchQueueTest, AcceptsMoveOnlyWork) {
  const auto serial = DispatchQueue::create("test.moveonly");
  const auto concurrent = DispatchQueue::create("test.moveonly.concurrent", DispatchQueue::Kind::Concurrent);
  std::atomic<int> sum{0};
  // The values are distinct powers of two, so the total of 31 shows that each of the five paths
  // ran exactly once.
  const auto owning = [&](int value) { return [&, owned = std::make_unique<int>(value)] { sum += *owned; }; };
  serial->async(owning(1));
  concurrent->barrierAsync(owning(2));
  serial->after(0ms, owning(4));
  DispatchGroup group;
  group.notify(serial, owning(8));
  auto once = owning(16);
  serial->sync(once);  // sync borrows: a move-only or non-const callable by reference
  serial->sync([] {});
  concurrent->barrierSync([] {});
  EXPECT_EQ(sum, 31);
}

// Death tests re-run the binary so that the child starts with one thread.
class DispatchDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style re-runs the test binary for each death test instead of forking a process
  // that already has threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DispatchDeathTest, SyncOntoAQueueTheThreadIsRunningStopsTheProgram) {
  // Self-deadlock is caught for a direct nested sync, for a nested sync reached through another
  // queue, for a sync inside a barrier, and for the main queue from the main thread.
  EXPECT_DEATH(
      {
        const auto queue = DispatchQueue::create("test.self");
        queue->sync([&] { queue->sync([] {}); });
      },
      "sync onto the queue 'test.self' that the calling thread is already running would deadlock");
  // The never-signalled wait keeps the child alive until the worker's nested sync ends the
  // process.
  EXPECT_DEATH(
      {
        const auto queue = DispatchQueue::create("test.self.nested");
        const auto other = DispatchQueue::create("test.other");
        DispatchSemaphore never;
        queue->async([&] { other->sync([&] { queue->sync([] {}); }); });
        never.wait();
      },
      "sync onto the queue 'test.self.nested' that the calling thread is already running");
  EXPECT_DEATH(
      {
        const auto queue = DispatchQueue::create("test.self.barrier", DispatchQueue::Kind::Concurrent);
        queue->barrierSync([&] { queue->sync([] {}); });
      },
      "sync onto the queue 'test.self.barrier'");
  EXPECT_DEATH(DispatchQueue::main()->sync([] {}),
               "sync onto the main queue from the main thread would deadlock");
}

TEST_F(DispatchDeathTest, AsyncWorkThatThrowsStopsTheProgramWithNameAndReason) {
  // Each child stays alive (sleep or pump) long enough for the failing work to end it; the
  // asterisks are escaped because the message is matched as a regex.
  EXPECT_DEATH(
      {
        DispatchQueue::create("test.throw")->async([] {
          throw Exception(Exception::kInternalInconsistency, "it broke");
        });
        std::this_thread::sleep_for(5s);
      },
      "\\*\\*\\* Terminating app due to uncaught exception 'NSInternalInconsistencyException', reason: 'it "
      "broke'");
  EXPECT_DEATH(
      {
        DispatchQueue::global()->async([] { throw std::runtime_error("plain failure"); });
        std::this_thread::sleep_for(5s);
      },
      "uncaught exception 'std::runtime_error', reason: 'plain failure'");
  // Work on the main queue runs only when the main thread pumps, so the pump is what triggers the
  // exception.
  EXPECT_DEATH(
      {
        DispatchQueue::main()->async([] { Exception::raise(Exception::kRange, "on main"); });
        MainRunLoop::pump(5s);
      },
      "uncaught exception 'NSRangeException', reason: 'on main'");
}

TEST_F(DispatchDeathTest, ExitingWhilePoolWorkRunsIsClean) {
  // The program ends while detached workers still post to the shared queues, the delay thread and the
  // log: what they use must outlive static destruction (the sanitizers report it otherwise).
  EXPECT_EXIT(
      {
        // Registered before the shared objects exist, so it runs after their static destructors would
        // have: the workers go on meanwhile.
        std::atexit([] { std::this_thread::sleep_for(100ms); });
        const LogSink quiet = setLogSink([](std::string_view) {});
        std::function<void()> churn = [&churn] {
          // churn posts itself again with every run, so global workers keep posting to the queues,
          // the delay thread and the log until the process has ended.
          DispatchQueue::global(DispatchQueue::Priority::Low)->async(churn);
          DispatchQueue::global()->after(1ms, [] {});
          DispatchQueue::main()->async([] {});
          log("still running");
        };
        DispatchSemaphore started;
        for (int i = 0; i < 8; ++i) {
          // Waiting for eight starts ensures churn is running before std::exit is called.
          DispatchQueue::global()->async([&] {
            started.signal();
            churn();
          });
        }
        for (int i = 0; i < 8; ++i) started.wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DispatchDeathTest, ResumeWithoutSuspendStopsTheProgram) {
  // Calling resume on a queue that is not suspended must end the program with the queue's label in
  // the message.
  EXPECT_DEATH(DispatchQueue::create("test.resume")->resume(),
               "resume on the queue 'test.resume' that is not suspended");
}

}  // namespace
}  // namespace platform
