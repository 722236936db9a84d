/*
 * Tests a cancellation source, its token and the registrations the token hands out. Observers are
 * notified once, in the order registered. A delayed cancellation is scheduled on the run loop or
 * queue that asked for it, and a later delay withdraws or replaces an earlier one. Once disposed,
 * the source's operations raise and its registrations stay silent. The concurrency tests block
 * observers on other threads, race dispose against dispose or against firing deadlines, and use
 * finishesWithin or spin-waits so that a deadlock or a raise shows up as a failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/runtime/TLCancellationToken.h"
#include "client/runtime/TLCancellationTokenRegistration.h"
#include "client/runtime/TLCancellationTokenSource.h"
#include "client/runtime/TLTask.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/dispatch/ThreadInfo.h"
#include "platform/foundation/Exception.h"
#include "tests/client/runtime/FinishesWithin.h"
#include "tests/support/LogCapture.h"

using namespace std::chrono_literals;

namespace {

// Runs the call and requires a platform::Exception with exactly this name and reason. Returning
// normally records a failure. An exception of any other type escapes this helper, and gtest
// reports it as a failure of the test.
void expectRaises(const std::function<void()>& call, const char* name, const char* reason) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), name);
    EXPECT_EQ(e.reason(), reason);
  }
}

// Upper bound for each wait on asynchronous work below, so a notification that never comes fails
// the test instead of hanging it.
constexpr auto kWait = 2s;

// Runs the main queue for the given time: delayed cancellations asked for on the main thread fire there.
void pumpFor(std::chrono::milliseconds duration) {
  // The predicate never holds, so the loop runs for the whole duration, and the returned flag is
  // of no use and is discarded.
  static_cast<void>(platform::MainRunLoop::pumpUntil([] { return false; }, duration));
}

using testsupport::finishesWithin;

}  // namespace

TEST(TLCancellationTokenTest, CancelNotifiesObserversOnceInOrder) {
  TLCancellationTokenSource source;
  std::vector<int> calls;
  source.token()->registerCancellationObserverWithBlock([&] { calls.push_back(1); });
  source.token()->registerCancellationObserverWithBlock([&] { calls.push_back(2); });
  EXPECT_FALSE(source.isCancellationRequested());
  source.cancel();
  // A second cancel must not notify again: calls stays {1, 2}, not {1, 2, 1, 2}.
  source.cancel();
  EXPECT_TRUE(source.isCancellationRequested());
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));

  // An observer registered after cancellation is not called.
  source.token()->registerCancellationObserverWithBlock([&] { calls.push_back(3); });
  EXPECT_EQ(calls.size(), 2u);
}

TEST(TLCancellationTokenTest, DisposedRegistrationIsNotNotified) {
  TLCancellationTokenSource source;
  int calls = 0;
  auto registration = source.token()->registerCancellationObserverWithBlock([&] { ++calls; });
  registration->dispose();
  // Disposing an already disposed registration is allowed and does not raise.
  registration->dispose();
  source.cancel();
  EXPECT_EQ(calls, 0);
}

TEST(TLCancellationTokenTest, CancelAfterDelayZeroCancelsAtOnce) {
  TLCancellationTokenSource source;
  source.cancelAfterDelay(0);
  // A zero delay cancels inside the call, without any run loop being pumped.
  EXPECT_TRUE(source.isCancellationRequested());
}

TEST(TLCancellationTokenTest, CancelAfterDelayCancelsLater) {
  TLCancellationTokenSource source;
  std::atomic<bool> notified = false;
  source.token()->registerCancellationObserverWithBlock([&] { notified = true; });
  source.cancelAfterDelay(20);
  // The 20 ms cancellation is only scheduled, so right after the call nothing is cancelled yet. It
  // fires once the main run loop below runs past the deadline.
  EXPECT_FALSE(source.isCancellationRequested());
  EXPECT_TRUE(platform::MainRunLoop::pumpUntil([&] { return notified.load(); }, kWait));
  EXPECT_TRUE(source.isCancellationRequested());
}

TEST(TLCancellationTokenTest, LaterDelaysWithdrawEarlierOnes) {
  TLCancellationTokenSource withdrawn;
  withdrawn.cancelAfterDelay(20);
  // A delay of -1 withdraws the pending 20 ms cancellation and schedules nothing in its place.
  withdrawn.cancelAfterDelay(-1);
  TLCancellationTokenSource replaced;
  replaced.cancelAfterDelay(20);
  // The new delay replaces the earlier one, so the 20 ms deadline no longer counts, and 60 s is
  // far beyond the pump below.
  replaced.cancelAfterDelay(60'000);
  // 80 ms is four times the withdrawn 20 ms deadlines, so a deadline that still counted would have
  // fired by now.
  pumpFor(80ms);
  EXPECT_FALSE(withdrawn.isCancellationRequested());
  EXPECT_FALSE(replaced.isCancellationRequested());
}

TEST(TLCancellationTokenTest, DelayBelowMinusOneRaises) {
  TLCancellationTokenSource source;
  expectRaises([&] { source.cancelAfterDelay(-2); }, platform::Exception::kInvalidArgument,
               "Delay must be >= -1");
  // The rejected call leaves no cancellation behind.
  EXPECT_FALSE(source.isCancellationRequested());
}

TEST(TLCancellationTokenTest, DisposedTokenRaisesAndNeverNotifies) {
  TLCancellationTokenSource source;
  int calls = 0;
  source.token()->registerCancellationObserverWithBlock([&] { ++calls; });
  auto registration = source.token()->registerCancellationObserverWithBlock([&] { ++calls; });
  source.dispose();
  source.dispose();
  // Each of these reaches the disposed state, so each must raise the same internal-inconsistency
  // exception with the same reason.
  const std::function<void()> operations[] = {
      [&] { source.isCancellationRequested(); },
      [&] { source.cancel(); },
      [&] { source.cancelAfterDelay(10); },
      [&] { source.token()->unregisterRegistration(registration); },
  };
  for (const auto& operation : operations) {
    expectRaises(operation, platform::Exception::kInternalInconsistency, "Object already disposed");
  }
  // Disposing the source also silences its registrations: notifying one directly does not reach
  // its block.
  registration->notifyDelegate();
  EXPECT_EQ(calls, 0);
}

TEST(TLCancellationTokenTest, DisposedTokenLetsAPendingDelayedCancellationGo) {
  TLCancellationTokenSource source;
  std::atomic<int> calls = 0;
  source.token()->registerCancellationObserverWithBlock([&] { ++calls; });
  // The 10 ms cancellation is still pending when the source is disposed on the next line.
  source.cancelAfterDelay(10);
  source.dispose();
  // Firing on a disposed token must neither raise nor notify.
  pumpFor(40ms);
  EXPECT_EQ(calls.load(), 0);
}

TEST(TLCancellationTokenTest, DelayedCancellationRunsOnTheCallersRunLoop) {
  TLCancellationTokenSource fromMain;
  std::atomic<bool> onMain = false;
  std::atomic<bool> notified = false;
  fromMain.token()->registerCancellationObserverWithBlock([&] {
    onMain = platform::isMainThread();
    notified = true;
  });
  fromMain.cancelAfterDelay(5);
  ASSERT_TRUE(platform::MainRunLoop::pumpUntil([&] { return notified.load(); }, kWait));
  EXPECT_TRUE(onMain);

  // On a queue, the queue stands for the run loop.
  auto queue = platform::DispatchQueue::create("test.token");
  TLCancellationTokenSource fromQueue;
  // A promise is used instead of pumping the main loop, because this notification comes on the
  // queue's thread.
  std::promise<bool> onQueue;
  fromQueue.token()->registerCancellationObserverWithBlock(
      [&] { onQueue.set_value(platform::DispatchQueue::current() == queue.get()); });
  // Scheduled from inside work on the queue, so the queue counts as the caller's run loop, and the
  // observer must later find DispatchQueue::current() equal to it.
  queue->async([&] { fromQueue.cancelAfterDelay(5); });
  auto ran = onQueue.get_future();
  ASSERT_EQ(ran.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(ran.get());
}

TEST(TLCancellationTokenTest, ObserversRunWithoutAnyLockOfTheTokenOrItsRegistrations) {
  struct Case {
    const char* name;
    // Done on another thread while the observer waits for it.
    std::function<void(TLCancellationTokenSource&, TLCancellationTokenRegistration&)> meanwhile;
  };
  const Case cases[] = {
      {"disposes its registration and registers another",
       [](TLCancellationTokenSource& source, TLCancellationTokenRegistration& registration) {
         registration.dispose();
         source.token()->registerCancellationObserverWithBlock([] {});
         // Registering on an already cancelled token from inside a notification must return, and
         // the cancellation must already be visible.
         EXPECT_TRUE(source.isCancellationRequested());
       }},
      {"disposes the token",
       [](TLCancellationTokenSource& source, TLCancellationTokenRegistration&) { source.dispose(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TLCancellationTokenSource source;
    // Declared before it is assigned so that the observer's lambda can capture it by reference and
    // reach the very registration it belongs to.
    std::shared_ptr<TLCancellationTokenRegistration> registration;
    registration = source.token()->registerCancellationObserverWithBlock(
        [&] { std::async(std::launch::async, [&] { c.meanwhile(source, *registration); }).get(); });
    // finishesWithin makes such a deadlock fail the check after kWait instead of hanging the test
    // run.
    EXPECT_TRUE(finishesWithin(kWait, [&] { source.cancel(); }));
  }
}

TEST(TLCancellationTokenTest, DisposingARegistrationNeverRaisesWhileItsTokenIsDisposed) {
  constexpr int kRounds = 5'000;
  // Both threads spin rather than sleep between rounds, so that their disposes overlap.
  std::atomic<int> started = -1;
  std::atomic<int> finished = -1;
  std::shared_ptr<TLCancellationTokenRegistration> registration;
  std::atomic<int> raised = 0;
  std::thread other([&] {
    for (int round = 0; round < kRounds; ++round) {
      while (started.load() != round) {
      }
      try {
        registration->dispose();
      } catch (...) {
        // Counted instead of rethrown: an exception escaping a std::thread would terminate the
        // program, while the count fails only the expectation.
        ++raised;
      }
      finished.store(round);
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    TLCancellationTokenSource source;
    registration = source.token()->registerCancellationObserverWithBlock([] {});
    // Publishing the round releases the other thread, which reads registration only after this
    // store and so never sees the previous round's pointer.
    started.store(round);
    source.dispose();
    // Waiting here keeps source alive and registration unchanged until the other thread's dispose
    // has returned.
    while (finished.load() != round) {
    }
  }
  other.join();
  EXPECT_EQ(raised.load(), 0);
}

TEST(TLCancellationTokenTest, DelayedCancellationsRacingDisposeDoNothing) {
  constexpr int kTokens = 1'000;
  std::vector<TLCancellationTokenSource> sources(kTokens);
  // Held by a shared pointer that each observer copies, so the counter stays valid whenever a
  // notification runs.
  auto notified = std::make_shared<std::atomic<int>>(0);
  for (auto& source : sources) {
    source.token()->registerCancellationObserverWithBlock([notified] { ++*notified; });
  }
  // Asked for off the main thread and off any queue, so they fire on the pool while this thread disposes.
  std::thread([&] {
    // Scheduled from a plain thread that is neither the main thread nor on a queue, so the
    // deadlines fire on pool threads.
    for (auto& source : sources) source.cancelAfterDelay(2);
  }).join();
  // Sleeping 2 ms lets some deadlines pass, so the disposal below races with cancellations that
  // are firing or about to fire.
  std::this_thread::sleep_for(2ms);
  for (auto& source : sources) source.dispose();
  // Long past every deadline: a delayed cancellation that raised would have ended the program by now.
  std::this_thread::sleep_for(50ms);
  // How many sources were cancelled before disposal depends on the race and can be anything from 0
  // to kTokens, so only that upper bound is checked.
  EXPECT_LE(notified->load(), kTokens);
}

TEST(TLCancellationTokenTest, EveryObserverIsNotifiedBeforeOnesExceptionReachesTheCaller) {
  TLCancellationTokenSource source;
  std::vector<int> calls;
  source.token()->registerCancellationObserverWithBlock([&] { calls.push_back(1); });
  source.token()->registerCancellationObserverWithBlock(
      [] { platform::Exception::raise("Observer", "failed"); });
  source.token()->registerCancellationObserverWithBlock([&] { calls.push_back(3); });
  // The second observer raises, yet the third still runs: the exception surfaces from cancel only
  // after every observer has been called, and the source stays cancelled.
  expectRaises([&] { source.cancel(); }, "Observer", "failed");
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
  EXPECT_TRUE(source.isCancellationRequested());
}

TEST(TLCancellationTokenTest, ObserverExceptionOfADelayedCancellationIsLogged) {
  testsupport::LogCapture log;
  TLCancellationTokenSource source;
  std::atomic<bool> lastNotified = false;
  source.token()->registerCancellationObserverWithBlock(
      [] { platform::Exception::raise("Observer", "failed"); });
  source.token()->registerCancellationObserverWithBlock([&] { lastNotified = true; });
  source.cancelAfterDelay(5);
  // A delayed cancellation has no caller to receive the exception, so it is written to the log
  // instead, in the form checked below.
  ASSERT_TRUE(platform::MainRunLoop::pumpUntil([&] { return lastNotified.load(); }, kWait));
  EXPECT_TRUE(log.contains("Caught \"Observer\" with reason \"failed\""));
}
