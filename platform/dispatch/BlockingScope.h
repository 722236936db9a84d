#pragma once

// Marks a stretch in which the calling thread waits for other work. A pool worker that waits lets the
// pool start another worker when work is pending, so work that waits for work cannot starve the pool.
// Every waiting primitive enters one around its wait; outside pool workers it costs nothing.
namespace platform {

class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  bool counted_ = false;
};

}  // namespace platform
