/*
 * Tests TLTask and its continuations. Tasks are made only by factories and completed only through
 * TLTaskCompletionSource, and compile-time checks enforce both. The runtime tests cover outcome
 * flags, description text, continuation order and chaining, cancellation tokens, joining several
 * tasks, delays, waiting, delivery on the main thread, concurrent completion and release of
 * memory. A continuation attached to a completed task runs before the attaching call returns, and
 * one attached to a pending task runs inside the call that completes it, so most tests check
 * results without waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/runtime/TLCancellationTokenSource.h"
#include "client/runtime/TLTask.h"
#include "client/runtime/TLTaskCompletionSource.h"
#include "client/runtime/Tasklets.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/dispatch/ThreadInfo.h"
#include "platform/foundation/Log.h"
#include "tests/client/runtime/FinishesWithin.h"
#include "tests/support/LogCapture.h"

using namespace std::chrono_literals;
using platform::Value;

namespace {

using ValueTask = std::shared_ptr<TLTask<Value>>;

// The default code 1 and the default reason "boom" are the values that later checks compare with
// when a test passes no argument.
platform::Error someError(long long code = 1) {
  return platform::Error("test", code);
}
platform::Exception someException(const std::string& reason = "boom") {
  return platform::Exception(platform::Exception::kInvalidArgument, reason);
}

using testsupport::finishesWithin;
using testsupport::LogCapture;

// Only factories make tasks, and only a completion source completes a pending one.
template <class Task>
concept CompletableByAnyone = requires(Task& task) {
  // A task type satisfies this only if it offers trySetResult. TLTask must not, so that only its
  // completion source can complete it.
  task.trySetResult(1);
};
static_assert(!CompletableByAnyone<TLTask<int>>);
// A task can be neither default-constructed nor copied, so it exists only through the factories
// and is shared by pointer.
static_assert(!std::is_default_constructible_v<TLTask<int>>);
static_assert(!std::is_copy_constructible_v<TLTask<int>>);
template <class Task>
concept MadeFromAnEmptyKey = requires {
  Task({});
};
// Task({}) must not compile either, so no argument made from an empty brace can reach a
// constructor.
static_assert(!MadeFromAnEmptyKey<TLTask<int>>);

constexpr auto kWait = 2s;

}  // namespace

TEST(TLTaskTest, VersionIsFixed) {
  EXPECT_EQ(Tasklets::version(), "1.5.0");
}

TEST(TLTaskTest, ConstructionFormsSetTheFlagsOfTheirOutcome) {
  struct Case {
    const char* name;
    ValueTask task;
    bool faulted;
    bool cancelled;
  };
  const Case cases[] = {
      {"result", TLTask<>::taskWithResult(7), false, false},
      {"nil result", TLTask<>::taskWithResult({}), false, false},
      {"error", TLTask<>::taskWithError(someError()), true, false},
      {"exception", TLTask<>::taskWithException(someException()), true, false},
      {"cancelled", TLTask<>::cancelledTask(), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.task->isCompleted());
    EXPECT_EQ(c.task->isFaulted(), c.faulted);
    EXPECT_EQ(c.task->isCancelled(), c.cancelled);
  }
  EXPECT_EQ(cases[0].task->result(), Value(7));
  EXPECT_EQ(cases[2].task->error()->code(), 1);
  EXPECT_EQ(cases[3].task->exception()->reason(), "boom");
  // The task of a fresh completion source is the only one of these forms that is still pending.
  EXPECT_FALSE(TLTaskCompletionSource<>().task()->isCompleted());
}

TEST(TLTaskTest, CompletesOnlyOnce) {
  TLTaskCompletionSource<int> source;
  const auto& task = source.task();
  EXPECT_TRUE(source.trySetResult(1));
  EXPECT_FALSE(source.trySetResult(2));
  EXPECT_FALSE(source.trySetError(someError()));
  EXPECT_FALSE(source.trySetCancelled());
  EXPECT_EQ(task->result(), 1);
  EXPECT_FALSE(task->isFaulted());
  EXPECT_FALSE(task->isCancelled());
}

TEST(TLTaskTest, DescriptionShowsFlagsAndResultOnceCompleted) {
  auto pending = TLTaskCompletionSource<>().task();
  const std::string pendingText = pending->description();
  // rfind from position 0 checks that the text starts with this prefix. The address after 0x
  // varies, so the rest is matched with find.
  EXPECT_EQ(pendingText.rfind("<TLTask: 0x", 0), 0u);
  EXPECT_NE(pendingText.find("; completed = NO; cancelled = NO; faulted = NO;>"), std::string::npos);

  EXPECT_NE(
      TLTask<>::taskWithResult("hi")->description().find("; completed = YES; cancelled = NO; faulted = NO; "
                                                         "result = hi>"),
      std::string::npos);
  // A cancelled task has no result, which prints as (null).
  EXPECT_NE(TLTask<>::cancelledTask()->description().find("cancelled = YES; faulted = NO; result = (null)>"),
            std::string::npos);
}

TEST(TLTaskTest, ContinuationOnCompletedTaskRunsBeforeReturning) {
  auto task = TLTask<int>::taskWithResult(20);
  // The block receives the antecedent, and its return type, int here, becomes the continuation's
  // task type.
  auto next = task->continueWithBlock([](const std::shared_ptr<TLTask<int>>& t) { return t->result() + 1; });
  static_assert(std::is_same_v<decltype(next), std::shared_ptr<TLTask<int>>>);
  ASSERT_TRUE(next->isCompleted());
  EXPECT_EQ(next->result(), 21);
}

TEST(TLTaskTest, ContinuationsRunInOrderWhenTheTaskCompletes) {
  TLTaskCompletionSource<std::string> source;
  std::vector<int> order;
  auto first = source.task()->continueWithBlock([&](const auto&) { order.push_back(1); });
  auto second = source.task()->continueWithBlock([&](const auto& t) {
    order.push_back(2);
    return t->result() + "!";
  });
  // A block that returns nothing yields a Value task whose result is nil.
  static_assert(std::is_same_v<decltype(first), ValueTask>);
  EXPECT_TRUE(order.empty());
  // Both blocks run inside setResult, in the order they were attached.
  source.setResult("done");
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(first->isCompleted());
  EXPECT_TRUE(first->result().isNil());
  EXPECT_EQ(second->result(), "done!");
}

TEST(TLTaskTest, ContinuationMayAddContinuationsToTheTaskItRunsFor) {
  TLTaskCompletionSource<> source;
  ValueTask inner;
  auto outer = source.task()->continueWithBlock([&](const ValueTask& t) {
    // Attaching to t while t's own continuations are running must not deadlock. t is already
    // complete, so inner has its result by the time the check below runs.
    inner = t->continueWithBlock([](const ValueTask&) { return Value("inner"); });
  });
  source.setResult({});
  EXPECT_TRUE(outer->isCompleted());
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->result(), "inner");
}

TEST(TLTaskTest, ContinuationFollowsTheTaskItsBlockReturns) {
  TLTaskCompletionSource<int> followed;
  // Returning a task makes the continuation follow it: next takes that task's type and completes
  // only when that task does.
  auto next = TLTask<>::taskWithResult({})->continueWithBlock([&](const auto&) { return followed.task(); });
  static_assert(std::is_same_v<decltype(next), std::shared_ptr<TLTask<int>>>);
  EXPECT_FALSE(next->isCompleted());
  followed.setResult(5);
  EXPECT_EQ(next->result(), 5);

  // The followed task's failure becomes the continuation's failure, error code 9 included.
  auto failed = TLTask<>::taskWithResult({})->continueWithBlock(
      [](const auto&) { return TLTask<int>::taskWithError(someError(9)); });
  EXPECT_EQ(failed->error()->code(), 9);
}

TEST(TLTaskTest, ExceptionsThrownByABlockAreCaughtIntoItsTask) {
  auto ours = TLTask<>::taskWithResult({})->continueWithBlock(
      [](const auto&) -> Value { throw someException("ours"); });
  EXPECT_TRUE(ours->isFaulted());
  EXPECT_EQ(ours->exception()->name(), platform::Exception::kInvalidArgument);
  EXPECT_EQ(ours->exception()->reason(), "ours");

  // An exception of a type other than the platform's becomes a generic platform exception, with
  // what() as its reason.
  auto foreign = TLTask<>::taskWithResult({})->continueWithBlock(
      [](const auto&) -> int { throw std::runtime_error("foreign"); });
  EXPECT_EQ(foreign->exception()->name(), platform::Exception::kGeneric);
  EXPECT_EQ(foreign->exception()->reason(), "foreign");
}

TEST(TLTaskTest, SuccessBlockIsSkippedAndFailurePassesThrough) {
  const auto error = std::make_shared<platform::Error>(someError(3));
  struct Case {
    const char* name;
    ValueTask antecedent;
  };
  const Case cases[] = {{"error", TLTask<>::taskWithError(error)},
                        {"exception", TLTask<>::taskWithException(someException())},
                        {"cancelled", TLTask<>::cancelledTask()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    // On error, exception or cancellation the success block is skipped and the continuation copies
    // the antecedent's outcome. The error pointers compare equal, so the same error object is
    // passed on.
    auto next = c.antecedent->continueWithSuccessBlock([&](const auto&) {
      called = true;
      return 1;
    });
    EXPECT_FALSE(called);
    EXPECT_EQ(next->error(), c.antecedent->error());
    EXPECT_EQ(next->exception(), c.antecedent->exception());
    EXPECT_EQ(next->isCancelled(), c.antecedent->isCancelled());
  }
  // On success the block runs: 2 times 10 gives 20.
  EXPECT_EQ(TLTask<>::taskWithResult(2)
                ->continueWithSuccessBlock([](const ValueTask& t) { return t->result().integerValue() * 10; })
                ->result(),
            20);
}

TEST(TLTaskTest, TokenCancelledBeforeTheBlockRunsCancelsTheContinuation) {
  TLCancellationTokenSource cancellation;
  TLTaskCompletionSource<> source;
  bool called = false;
  auto next = source.task()->continueWithBlock([&](const auto&) { called = true; }, cancellation.token());
  // Cancelled while the antecedent is still pending, so the token is checked when the block would
  // start.
  cancellation.cancel();
  source.setResult({});
  EXPECT_FALSE(called);
  EXPECT_TRUE(next->isCancelled());

  // The success forms do not even attach once the token is cancelled.
  auto success = TLTask<>::taskWithResult({})->continueWithSuccessBlock([&](const auto&) { called = true; },
                                                                        cancellation.token());
  EXPECT_FALSE(called);
  EXPECT_TRUE(success->isCancelled());
}

TEST(TLTaskTest, TokenCancelledWhileFollowingCancelsTheContinuation) {
  TLCancellationTokenSource cancellation;
  TLTaskCompletionSource<> followed;
  auto next = TLTask<>::taskWithResult({})->continueWithBlock([&](const auto&) { return followed.task(); },
                                                              cancellation.token());
  // Cancelling while next follows the returned task leaves next cancelled, even though that task
  // then succeeds.
  cancellation.cancel();
  followed.setResult(1);
  EXPECT_TRUE(next->isCancelled());
}

TEST(TLTaskTest, ForCompletionOfAllTasksGathersTheOutcomes) {
  const auto error = std::make_shared<platform::Error>(someError(4));
  // An empty list completes at once and without fault.
  auto empty = TLTaskBase::taskForCompletionOfAllTasks({});
  EXPECT_TRUE(empty->isCompleted());
  EXPECT_FALSE(empty->isFaulted());

  // Errors win over cancellation, and the very error is passed on.
  auto mixed =
      TLTaskBase::taskForCompletionOfAllTasks({TLTask<>::taskWithError(error), TLTask<int>::cancelledTask(),
                                               TLTask<std::string>::taskWithResult("x")});
  EXPECT_EQ(mixed->error(), error);

  // Two or more errors are wrapped in one error of the library's own domain, with the original
  // errors listed in order under "errors".
  auto twoErrors = TLTaskBase::taskForCompletionOfAllTasks(
      {TLTask<>::taskWithError(someError(1)), TLTask<>::taskWithError(someError(2))});
  ASSERT_TRUE(twoErrors->error());
  EXPECT_EQ(twoErrors->error()->domain(), "tasklets");
  EXPECT_EQ(twoErrors->error()->code(), 80175001);
  const platform::Array* errors = twoErrors->error()->userInfo()["errors"].array();
  ASSERT_TRUE(errors);
  ASSERT_EQ(errors->size(), 2u);
  EXPECT_EQ((*errors)[1].object<platform::Error>()->code(), 2);

  // An exception outranks any error, and a single exception is passed on as it is.
  auto exceptionWins = TLTaskBase::taskForCompletionOfAllTasks(
      {TLTask<>::taskWithError(someError()), TLTask<>::taskWithException(someException("only"))});
  EXPECT_EQ(exceptionWins->exception()->reason(), "only");
  EXPECT_FALSE(exceptionWins->error());

  // Several exceptions are wrapped in the same way, under "exceptions".
  auto twoExceptions = TLTaskBase::taskForCompletionOfAllTasks(
      {TLTask<>::taskWithException(someException("a")), TLTask<>::taskWithException(someException("b"))});
  EXPECT_EQ(twoExceptions->exception()->name(), "TLMultipleExceptionsException");
  EXPECT_EQ(twoExceptions->exception()->reason(), "There were multiple exceptions.");
  EXPECT_EQ(twoExceptions->exception()->userInfo()["exceptions"].array()->size(), 2u);

  // With no error and no exception, a single cancelled input cancels the whole.
  auto cancelled =
      TLTaskBase::taskForCompletionOfAllTasks({TLTask<>::taskWithResult(1), TLTask<>::cancelledTask()});
  EXPECT_TRUE(cancelled->isCancelled());
}

TEST(TLTaskTest, ForCompletionOfAllTasksWaitsForTheLast) {
  TLTaskCompletionSource<int> first;
  TLTaskCompletionSource<> second;
  auto all = TLTaskBase::taskForCompletionOfAllTasksWithResults({first.task(), second.task()});
  // Completing the second input on another thread must not complete the join while the first is
  // still pending.
  std::thread([&] { second.setResult({}); }).join();
  EXPECT_FALSE(all->isCompleted());
  first.setResult(3);
  ASSERT_TRUE(all->isCompleted());
  // Results come back in input order, and the second input's nil result appears as null: {3,
  // null}.
  EXPECT_EQ(all->result(), Value(platform::Array{3, Value::null()}));
}

TEST(TLTaskTest, TaskFromExecutorRunsTheBlockThere) {
  auto task = TLTask<>::taskFromExecutor(TLExecutor::defaultPriorityBackgroundExecutor(),
                                         [] { return std::this_thread::get_id(); });
  // Blocks until the background executor has run the block.
  task->waitUntilFinished();
  EXPECT_NE(task->result(), std::this_thread::get_id());
}

TEST(TLTaskTest, TaskWithDelayCompletesAfterTheDelay) {
  const auto start = std::chrono::steady_clock::now();
  auto task = TLTask<>::taskWithDelay(30);
  EXPECT_FALSE(task->isCompleted());
  task->waitUntilFinished();
  // The task completes no earlier than 30 ms after it was made.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_FALSE(task->isFaulted());
  EXPECT_FALSE(task->isCancelled());
}

TEST(TLTaskTest, TaskWithDelayHonoursItsToken) {
  TLCancellationTokenSource before;
  before.cancel();
  // A token that is already cancelled yields a cancelled task at once, without the 10 s wait.
  EXPECT_TRUE(TLTask<>::taskWithDelay(10'000, before.token())->isCancelled());

  TLCancellationTokenSource during;
  auto task = TLTask<>::taskWithDelay(30, during.token());
  during.cancel();
  // Cancelling does not end the wait early.
  EXPECT_FALSE(task->isCompleted());
  task->waitUntilFinished();
  EXPECT_TRUE(task->isCancelled());

  // A token disposed during the wait raises when asked; the task carries that instead of the pool thread.
  TLCancellationTokenSource disposed;
  auto orphaned = TLTask<>::taskWithDelay(10, disposed.token());
  disposed.dispose();
  orphaned->waitUntilFinished();
  ASSERT_TRUE(orphaned->exception());
  EXPECT_EQ(orphaned->exception()->reason(), "Object already disposed");
}

TEST(TLTaskTest, WaitUntilFinishedWaitsForCompletionFromAnotherThread) {
  TLTaskCompletionSource<int> source;
  std::thread completer([&] {
    std::this_thread::sleep_for(10ms);
    source.setResult(1);
  });
  // Blocks until the other thread calls setResult, about 10 ms later.
  source.task()->waitUntilFinished();
  EXPECT_EQ(source.task()->result(), 1);
  completer.join();
}

TEST(TLTaskTest, WaitUntilFinishedWarnsOnTheMainThreadOnly) {
  LogCapture log;
  TLTask<>::taskWithResult({})->waitUntilFinished();
  // The same wait on another thread must log nothing, so the log holds exactly one line.
  std::thread([] { TLTask<>::taskWithResult({})->waitUntilFinished(); }).join();
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "Warning: A long-running operation is being executed on the main thread. \n Break on "
                "warnBlockingOperationOnMainThread() to debug."}));
}

TEST(TLTaskTest, ContinueWithResultReplacesTheOutcome) {
  auto failed = TLTask<>::taskWithError(someError());
  // continueWithResult replaces any outcome, even an error. The success form keeps the failure and
  // drops the new result.
  EXPECT_EQ(failed->continueWithResult(std::string("kept"))->result(), "kept");
  EXPECT_TRUE(failed->continueWithSuccessResult(std::string("lost"))->isFaulted());
  EXPECT_EQ(TLTask<>::taskWithResult({})->continueWithSuccessResult(Value(true))->result(), Value(true));
}

TEST(TLTaskTest, AsyncAndImmediateContinuationsRunWhereTheySay) {
  const auto caller = std::this_thread::get_id();
  auto task = TLTask<>::taskWithResult({});
  // The immediate form runs the block on the calling thread.
  auto immediate = task->continueImmediatelyWithBlock([](const auto&) { return std::this_thread::get_id(); });
  EXPECT_EQ(immediate->result(), caller);
  // The async form moves the block off the caller, even though the task is already complete.
  auto async = task->continueAsyncWithSuccessBlock([](const auto&) { return std::this_thread::get_id(); });
  async->waitUntilFinished();
  EXPECT_NE(async->result(), caller);
}

TEST(TLTaskTest, MainThreadResultBlockDeliversOnTheMainThread) {
  struct Case {
    const char* name;
    ValueTask task;
    // Whether the block is to run even when the antecedent was cancelled.
    bool executeIfCancelled;
    bool called;
  };
  const Case cases[] = {
      {"result", TLTask<>::taskWithResult(1), false, true},
      {"error", TLTask<>::taskWithError(someError()), false, true},
      {"cancelled", TLTask<>::cancelledTask(), false, false},
      {"cancelled, executed anyway", TLTask<>::cancelledTask(), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> called = false;
    std::atomic<bool> onMain = false;
    // Attached from a pool thread, so delivery has to go through the main queue.
    auto delivered = TLTask<>::taskWithResult({})->continueAsyncWithBlock([&](const auto&) {
      // Returning this task makes delivered follow it, so delivered completes only after the
      // main-thread step. Pumping the main loop lets that step run.
      return c.task->continueWithMainThreadResultBlock(
          [&](const Value&, const TLTaskBase::ErrorPtr&) {
            onMain = platform::isMainThread();
            called = true;
          },
          c.executeIfCancelled);
    });
    ASSERT_TRUE(platform::MainRunLoop::pumpUntil([&] { return delivered->isCompleted(); }, kWait));
    EXPECT_EQ(called.load(), c.called);
    EXPECT_EQ(onMain.load(), c.called);
    EXPECT_FALSE(delivered->isFaulted());
    // Delivery completes with a nil result and without fault, even when the antecedent had failed
    // or was cancelled.
    EXPECT_TRUE(delivered->result().isNil());
  }
}

TEST(TLTaskTest, MainThreadResultBlockLogsAndCarriesAnException) {
  LogCapture log;
  bool called = false;
  const platform::Exception exception("Boom", "went wrong");
  auto delivered = TLTask<>::taskWithException(exception)->thenCallBackOnMainThreadAsync(
      [&](const Value&, const auto&) { called = true; });
  // With an exception the callback is not called, and the returned task carries the same
  // exception.
  EXPECT_FALSE(called);
  ASSERT_TRUE(delivered->exception());
  EXPECT_EQ(delivered->exception()->name(), "Boom");

  // At level Error without a tag; the frames print as an array, one per line in parentheses.
  const auto& symbols = exception.callStackSymbols();
  ASSERT_GE(symbols.size(), 2u);
  std::string expected = "[Error]: Caught \"Boom\" with reason \"went wrong\":\n(\n";
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    // Each frame is indented by four spaces, and every frame except the last ends with a comma.
    expected += "    " + symbols[i] + (i + 1 < symbols.size() ? ",\n" : "\n");
  }
  expected += ").";
  EXPECT_EQ(log.lines(), std::vector<std::string>{expected});
}

TEST(TLTaskTest, BooleanCallbacksGetTheResultsTruth) {
  std::optional<bool> seen;
  auto task = TLTask<>::taskWithResult(Value(true));
  // The task is complete and this runs on the main thread, so the callback runs before the call
  // returns and sees the result's truth, true.
  task->thenCallBackOnMainThreadWithBoolValueAsync([&](bool succeeded, const auto&) { seen = succeeded; });
  EXPECT_EQ(seen, true);
  auto delivered = TLTask<>::taskWithResult({})->continueWithMainThreadBooleanResultBlock(
      [&](bool succeeded, const auto&) { seen = succeeded; }, false);
  EXPECT_EQ(seen, false);
  EXPECT_TRUE(delivered->isCompleted());
  // Without a callback, each form returns the same task unchanged.
  EXPECT_EQ(task->thenCallBackOnMainThreadWithBoolValueAsync(nullptr), task);
  EXPECT_EQ(task->continueWithMainThreadResultBlock(nullptr, true), task);
}

TEST(TLTaskTest, WaitForResultReportsEachOutcome) {
  for (const bool warn : {true, false}) {
    SCOPED_TRACE(warn);
    LogCapture quiet;
    platform::Error error;
    EXPECT_EQ(TLTask<int>::taskWithResult(4)->waitForResult(&error, warn), 4);

    EXPECT_EQ(TLTask<int>::taskWithError(someError(12))->waitForResult(&error, warn), 0);
    EXPECT_EQ(error.code(), 12);

    // Cancellation returns 0 and leaves the error argument as it was, code 99.
    platform::Error untouched("kept", 99);
    EXPECT_EQ(TLTask<int>::cancelledTask()->waitForResult(&untouched, warn), 0);
    EXPECT_EQ(untouched.code(), 99);

    try {
      // An exception is rethrown from waitForResult instead of being reported through the error.
      TLTask<int>::taskWithException(someException("raised"))->waitForResult(nullptr, warn);
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.reason(), "raised");
    }
    // This runs on the main thread, so only the warning form logs.
    EXPECT_EQ(quiet.lines().empty(), !warn);
  }
}

TEST(TLTaskTest, WaitForResultWithoutWarningWaitsForAnotherThread) {
  TLTaskCompletionSource<std::string> source;
  std::thread completer([&] {
    std::this_thread::sleep_for(10ms);
    source.setResult("late");
  });
  // With the warning off, the call still blocks until the other thread delivers the result.
  EXPECT_EQ(source.task()->waitForResult(nullptr, false), "late");
  completer.join();
}

TEST(TLTaskTest, ContinuationMayWaitForWorkThatReadsItsTask) {
  TLTaskCompletionSource<int> source;
  // Attached before completion, so it runs inside setResult; the task must not be locked by then.
  auto continuation = source.task()->continueWithBlock([](const std::shared_ptr<TLTask<int>>& task) {
    // The second thread reads the task while the continuation waits for it: 4 plus true gives 5.
    return std::async(std::launch::async, [task] { return task->result() + task->isCompleted(); }).get();
  });
  ASSERT_TRUE(finishesWithin(kWait, [&] { source.setResult(4); }));
  EXPECT_EQ(continuation->result(), 5);
}

TEST(TLTaskTest, JoinedTasksWhoseContinuationsReadEachOtherCompleteOnTwoThreads) {
  constexpr int kRounds = 200;
  // finishesWithin turns a deadlock between the two completions into a failure after 5 s.
  ASSERT_TRUE(finishesWithin(5s, [] {
    for (int round = 0; round < kRounds; ++round) {
      TLTaskCompletionSource<int> first;
      TLTaskCompletionSource<int> second;
      auto all = TLTaskBase::taskForCompletionOfAllTasksWithResults({first.task(), second.task()});
      // reader runs on the thread that completes second and reads first, which the other thread
      // may be completing at that very moment.
      auto reader =
          second.task()->continueWithBlock([first = first.task()](const auto&) { return first->result(); });
      // The latch releases both threads together, so that their completions overlap.
      std::latch start(2);
      std::thread one([&] {
        start.arrive_and_wait();
        first.setResult(1);
      });
      std::thread two([&] {
        start.arrive_and_wait();
        second.setResult(2);
      });
      one.join();
      two.join();
      ASSERT_EQ(all->result(), Value(platform::Array{1, 2}));
      ASSERT_TRUE(reader->isCompleted());
    }
  }));
}

TEST(TLTaskTest, DroppedSourceFreesItsTaskAndWhatWaitsOnIt) {
  std::weak_ptr<TLTask<int>> task;
  std::weak_ptr<TLTask<Value>> continuation;
  std::weak_ptr<TLTask<Value>> joined;
  std::weak_ptr<TLTask<int>> follower;
  {
    TLTaskCompletionSource<int> source;
    task = source.task();
    continuation = source.task()->continueWithBlock([](const auto&) {});
    joined = TLTaskBase::taskForCompletionOfAllTasksWithResults({source.task()});
    // follower follows the pending task. Nothing outside the block keeps a strong reference to any
    // of the four tasks.
    follower = TLTask<>::taskWithResult({})->continueWithBlock(
        [pending = source.task()](const auto&) { return pending; });
  }
  // Every task expires when the source leaves scope: the pending task does not keep its waiters
  // alive, and they do not keep it alive.
  EXPECT_TRUE(task.expired());
  EXPECT_TRUE(continuation.expired());
  EXPECT_TRUE(joined.expired());
  EXPECT_TRUE(follower.expired());
}

TEST(TLTaskTest, AnExecutorThatThrowsDoesNotKeepTheOtherContinuationsFromStarting) {
  auto throwing =
      TLExecutor::executorWithBlock([](TLExecutor::Work) { throw std::runtime_error("executor"); });
  TLTaskCompletionSource<int> source;
  auto before = source.task()->continueWithBlock([](const auto& t) { return t->result() + 1; });
  // The throwing executor never runs its work, so this continuation stays pending.
  auto unstarted = source.task()->continueWithExecutor(throwing, [](const auto&) { return 0; });
  auto after = source.task()->continueWithBlock([](const auto& t) { return t->result() + 2; });
  // Every continuation is started; then the completer hears of the executor's failure.
  EXPECT_THROW(source.setResult(1), std::runtime_error);
  EXPECT_EQ(source.task()->result(), 1);
  EXPECT_EQ(before->result(), 2);
  EXPECT_EQ(after->result(), 3);
  EXPECT_FALSE(unstarted->isCompleted());
}

TEST(TLTaskTest, BlocksMayBeMoveOnly) {
  // Each block owns a unique_ptr, so it can only be moved on its way to running inline, on a queue
  // or on an executor.
  auto inline_ = TLTask<int>::taskWithResult(1)->continueWithBlock(
      [offset = std::make_unique<int>(5)](const auto& t) { return t->result() + *offset; });
  EXPECT_EQ(inline_->result(), 6);

  TLTaskCompletionSource<int> source;
  auto later = source.task()->continueAsyncWithSuccessBlock(
      [factor = std::make_unique<int>(3)](const auto& t) { return t->result() * *factor; });
  source.setResult(2);
  EXPECT_EQ(later->waitForResult(nullptr, false), 6);

  auto fromExecutor = TLTask<>::taskFromExecutor(TLExecutor::defaultPriorityBackgroundExecutor(),
                                                 [value = std::make_unique<int>(7)] { return *value; });
  EXPECT_EQ(fromExecutor->waitForResult(nullptr, false), 7);
}

// Needs a pool that grows past its cap while its workers wait; enabled once the pool does.
TEST(TLTaskTest, PoolJobsThatWaitForPoolWorkAllFinish) {
#if defined(__SANITIZE_THREAD__)
  constexpr int kJobs = 300;  // a thousand threads take too long under the thread sanitizer
#else
  constexpr int kJobs = 1'000;
#endif
  // Shared, so jobs still running if the test gives up do not write into its frame.
  const auto finished = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kJobs; ++i) {
    // Each job blocks a pool thread while waiting on more pool work, so finishing every job needs
    // the pool to add threads while its workers wait.
    platform::DispatchQueue::global()->async([finished] {
      // taskFromExecutor puts the block back on the same background pool.
      auto task =
          TLTask<int>::taskFromExecutor(TLExecutor::defaultPriorityBackgroundExecutor(), [] { return 1; });
      *finished += task->waitForResult();
    });
  }
  // Dispatched jobs cannot be joined, so the test polls the counter for up to 30 s instead.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (*finished < kJobs && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(finished->load(), kJobs);
}
