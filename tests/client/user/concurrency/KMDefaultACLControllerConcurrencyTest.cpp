#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "client/user/KMDefaultACLController.h"

namespace {

TEST(KMDefaultACLControllerConcurrencyTest, FirstUsesFromManyThreadsShareOneController) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    KMDefaultACLController::clearDefaultController();
    std::vector<std::shared_ptr<KMDefaultACLController>> seen(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = KMDefaultACLController::defaultController();
      });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& controller : seen) ASSERT_EQ(controller, seen.front());
  }
  KMDefaultACLController::clearDefaultController();
}

}  // namespace
