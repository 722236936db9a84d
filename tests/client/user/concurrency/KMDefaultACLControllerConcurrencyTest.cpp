/*
 * Stress-tests the process-wide default ACL controller from several threads. The first test
 * creates the controller concurrently for twenty rounds and checks that every thread got the same
 * instance. The second test interleaves sets and gets and checks that no get returned a missing or
 * unshared ACL. `clearDefaultController()` runs before and after each test, and before each round
 * of the first, so every race starts from no controller.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "client/object/KMACL.h"
#include "client/user/KMDefaultACLController.h"

namespace {

TEST(KMDefaultACLControllerConcurrencyTest, FirstUsesFromManyThreadsShareOneController) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    KMDefaultACLController::clearDefaultController();
    std::vector<std::shared_ptr<KMDefaultACLController>> seen(kThreads);
    // The latch holds all eight threads until each has arrived. That releases them together and
    // widens the window in which two first uses could each create a controller.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = KMDefaultACLController::defaultController();
      });
    }
    for (auto& thread : threads) thread.join();
    // The first thread's pointer is the reference, so a single mismatch in any round fails the
    // test.
    for (const auto& controller : seen) ASSERT_EQ(controller, seen.front());
  }
  KMDefaultACLController::clearDefaultController();
}

TEST(KMDefaultACLControllerConcurrencyTest, SetsAndGetsFromManyThreadsRunOneAtATime) {
  // No client is configured, so getting the current user fails and each get hands out the stored list.
  KMDefaultACLController::clearDefaultController();
  const auto controller = KMDefaultACLController::defaultController();
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::atomic<int> emptyGets = 0;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 30; ++round) {
        auto acl = KMACL::ACL();
        // Each thread grants read access to its own user id, so concurrent sets write distinct
        // ACLs.
        acl->setReadAccessForUserId(true, "user" + std::to_string(i));
        (void)controller->setDefaultACLAsync(acl, i % 2 == 0);
        const auto got = controller->getDefaultACLAsync()->waitForResult().object<KMACL>();
        // A get fails the check if it yields no ACL at all or an ACL whose `isShared()` is false.
        if (!got || !got->isShared()) ++emptyGets;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(emptyGets.load(), 0);
  KMDefaultACLController::clearDefaultController();
}

}  // namespace
