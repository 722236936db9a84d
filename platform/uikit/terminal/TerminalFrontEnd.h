#pragma once

#include "platform/uikit/ApplicationLoop.h"

namespace platform {

// Runs the application in front of a person on a terminal: turns of the main run loop, each followed by
// the keys that came in and a redraw; Ctrl-C or Ctrl-Q ends the application as quitting it would.
class TerminalFrontEnd {
 public:
  explicit TerminalFrontEnd(ApplicationLoop& loop) : loop_(loop) {}
  void run();

 private:
  ApplicationLoop& loop_;
};

}  // namespace platform
