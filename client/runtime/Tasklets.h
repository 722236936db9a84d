#pragma once

#include <string>

// The task library as a whole.
class Tasklets {
 public:
  static std::string version() { return "1.5.0"; }
};
