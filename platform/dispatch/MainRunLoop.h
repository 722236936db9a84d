#pragma once

#include <chrono>
#include <functional>

// The main thread's loop over the main queue: the application runs it for its whole life, tests pump it
// with a bounded wait. Everything here except stop() must be called on the main thread.
namespace platform {

class MainRunLoop {
 public:
  // Runs main-queue work until stop() is called.
  static void run();
  // Callable from any thread; a running run() returns after the work in hand. A stop that comes before
  // run() starts is kept: that run() returns at once.
  static void stop();
  // Runs the work that is ready now, waiting at most maxWait (real time) for the first; returns whether
  // any ran.
  static bool pump(std::chrono::milliseconds maxWait);
  // Pumps until the predicate holds or the timeout (real time) passes; false when it timed out.
  [[nodiscard]] static bool pumpUntil(const std::function<bool()>& predicate,
                                      std::chrono::milliseconds timeout);
};

}  // namespace platform
