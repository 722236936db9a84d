/*
 * Tests that a TLTaskCompletionSource completes its task only once. The first setter fixes the
 * outcome. After that, the throwing setters raise an internal-inconsistency exception whose reason
 * names the operation, and the try forms return false. In both cases the first result stays in
 * place.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/runtime/TLTaskCompletionSource.h"

namespace {

using Source = TLTaskCompletionSource<int>;

}  // namespace

TEST(TLTaskCompletionSourceTest, CompletesItsTask) {
  auto source = Source::taskCompletionSource();
  EXPECT_FALSE(source->task()->isCompleted());
  source->setResult(3);
  EXPECT_EQ(source->task()->result(), 3);
}

TEST(TLTaskCompletionSourceTest, SettingACompletedTaskRaisesAndChangesNothing) {
  struct Case {
    std::function<void(Source&)> set;
    const char* message;
  };
  const Case cases[] = {
      {[](Source& s) { s.setResult(2); }, "Cannot set the result on a completed task."},
      {[](Source& s) { s.setError(platform::Error("test", 1)); },
       "Cannot set the error on a completed task."},
      {[](Source& s) { s.setException(platform::Exception("Name", "reason")); },
       "Cannot set the exception on a completed task."},
      {[](Source& s) { s.cancel(); }, "Cannot cancel a completed task."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A source built on the stack serves as well as one from the factory, and each case needs a
    // fresh task that has been completed with 1.
    Source source;
    source.setResult(1);
    try {
      c.set(source);
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.name(), platform::Exception::kInternalInconsistency);
      EXPECT_EQ(e.reason(), c.message);
    }
    // The failing setter must leave the task as it was: the result stays 1 and the task does not
    // become faulted.
    EXPECT_EQ(source.task()->result(), 1);
    EXPECT_FALSE(source.task()->isFaulted());
  }
}

TEST(TLTaskCompletionSourceTest, TrySettersReportWhetherTheyCompleted) {
  Source source;
  EXPECT_TRUE(source.trySetResult(1));
  EXPECT_FALSE(source.trySetResult(2));
  EXPECT_FALSE(source.trySetError(platform::Error("test", 1)));
  EXPECT_FALSE(source.trySetException(platform::Exception("Name", "reason")));
  EXPECT_FALSE(source.trySetCancelled());
  EXPECT_EQ(source.task()->result(), 1);
}
