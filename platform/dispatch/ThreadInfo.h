#pragma once

#include <cstddef>
#include <cstdint>

// Facts about the calling thread that the task library and the main-thread checks rely on.
namespace platform {

struct ThreadStack {
  std::uintptr_t base = 0;  // the highest address: the stack grows down from here
  std::size_t size = 0;
};

// Read from the thread library once per thread, then cached.
const ThreadStack& currentThreadStack();

// The main thread is the process's initial thread, the one that drains the main queue.
bool isMainThread();

}  // namespace platform
