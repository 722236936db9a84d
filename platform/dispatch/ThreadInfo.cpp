/*
 * Reads two facts about the calling thread once, its stack bounds and whether it is the initial
 * thread, and caches each in a thread_local.
 */
#include "platform/dispatch/ThreadInfo.h"

#include <pthread.h>
#include <unistd.h>

namespace platform {
namespace {

ThreadStack readThreadStack() {
  ThreadStack stack;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return stack;
  void* lowest = nullptr;
  std::size_t size = 0;
  if (pthread_attr_getstack(&attr, &lowest, &size) == 0) {
    // The library reports the lowest address, so base is lowest plus size; on any failure both
    // fields stay zero.
    stack.base = reinterpret_cast<std::uintptr_t>(lowest) + size;
    stack.size = size;
  }
  pthread_attr_destroy(&attr);
  return stack;
}

}  // namespace

const ThreadStack& currentThreadStack() {
  thread_local const ThreadStack stack = readThreadStack();
  return stack;
}

bool isMainThread() {
  // On Linux only the initial thread's id equals the process id.
  thread_local const bool isMain = gettid() == getpid();
  return isMain;
}

}  // namespace platform
