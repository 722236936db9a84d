#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace testsupport {

// Runs the call on a thread of its own and reports whether it returned within the timeout; its exception
// is rethrown here. A call that deadlocks is left behind, so the test fails instead of hanging.
inline bool finishesWithin(std::chrono::milliseconds timeout, std::function<void()> call) {
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  std::thread([call = std::move(call), done] {
    try {
      call();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }).detach();
  if (future.wait_for(timeout) != std::future_status::ready) return false;
  future.get();
  return true;
}

}  // namespace testsupport
