#pragma once

// Marks a stretch in which the calling thread waits for other work. A pool worker that waits lets the
// pool start another worker when work is pending, so work that waits for work cannot starve the pool.
// Every waiting primitive enters one around its wait; outside pool workers it costs nothing.
//
// In debug builds it also reports (one log line, no abort) a wait entered while the thread holds a
// platform::Mutex other than the one the wait releases: that is how waits turn into deadlocks.
namespace platform {

class Mutex;

class BlockingScope {
 public:
  // The thread holds no platform mutex while it waits.
  BlockingScope();
  // The wait releases `released` (a condition-variable wait), the one platform mutex the thread holds.
  explicit BlockingScope(const Mutex& released);
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  void enter(int mutexesAllowed);

  bool counted_ = false;
};

}  // namespace platform
