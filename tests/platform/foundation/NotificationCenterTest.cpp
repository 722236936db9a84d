/*
 * Tests NotificationCenter using HeldQueue, which stores submitted work so the test decides when
 * queued observers run. Observers added without a queue run during the post, an empty name matches
 * every notification, and removing an observer drops deliveries posted to it that have not yet
 * run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace platform {
namespace {

// A queue that holds its work until the test runs it.
struct HeldQueue {
  std::vector<std::function<void()>> work;
  // async only records the work; nothing runs until the test calls an entry.
  void async(std::function<void()> item) { work.push_back(std::move(item)); }
};

TEST(NotificationCenterTest, DeliversByNameInOrderOnTheObserversQueueUntilRemoved) {
  NotificationCenter center;
  std::vector<std::string> seen;
  auto queue = std::make_shared<HeldQueue>();
  auto first =
      center.addObserverForName("a", [&](const auto& note) { seen.push_back("first " + note.name); });
  auto queued = center.addObserverForName(
      "a", queue, [&](const auto& note) { seen.push_back("queued " + note.object.description()); });
  auto all = center.addObserverForName("", [&](const auto& note) { seen.push_back("all " + note.name); });

  center.postNotificationName("a", Value("x"));
  center.postNotificationName("b");
  // Observers without a queue ran in the order they were added; the queued observer's delivery is
  // still waiting in work.
  EXPECT_EQ(seen, (std::vector<std::string>{"first a", "all a", "all b"}));
  ASSERT_EQ(queue->work.size(), 1u);
  queue->work[0]();
  EXPECT_EQ(seen.back(), "queued x");

  // Removing an observer also drops what was posted to it but not yet run.
  center.postNotificationName("a");
  // The post comes before the removal, so work[1] already holds a delivery for the queued
  // observer.
  center.removeObserver(queued);
  center.removeObserver(first);
  // After removal that held delivery runs but adds nothing to seen.
  queue->work[1]();
  // With first removed, only the match-all observer sees this post.
  center.postNotificationName("a");
  EXPECT_EQ(seen,
            (std::vector<std::string>{"first a", "all a", "all b", "queued x", "first a", "all a", "all a"}));
}

}  // namespace
}  // namespace platform
