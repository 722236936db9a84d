#include "platformkit/internal/PZClock.h"

#include "platform/foundation/Mutex.h"

namespace platformkit {
namespace {

struct Source {
  platform::Mutex mutex;
  std::function<platform::Date()> now GUARDED_BY(mutex);
};

Source& source() {
  static auto* instance = new Source;  // read by connections' threads until the process ends
  return *instance;
}

}  // namespace

platform::Date PZClock::now() {
  std::function<platform::Date()> now;
  {
    platform::MutexLock lock(source().mutex);
    now = source().now;
  }
  return now ? now() : platform::Date::now();
}

std::function<platform::Date()> PZClock::setNow(std::function<platform::Date()> now) {
  platform::MutexLock lock(source().mutex);
  std::swap(source().now, now);
  return now;
}

// The platform's distant dates: the start of year 4001 and year 1 of the common era.
platform::Date PZClock::distantFuture() {
  return platform::Date::fromSecondsSince1970(64092211200.0);
}

platform::Date PZClock::distantPast() {
  return platform::Date::fromSecondsSince1970(-62135769600.0);
}

}  // namespace platformkit
