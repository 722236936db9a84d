/*
 * Caches the host zone name in a mutex-guarded slot that lives for the whole process. The first
 * read after start or after a reset runs detection, and later reads return the cached name.
 */
#include "platform/foundation/TimeZone.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <optional>

#include "platform/foundation/NoDestructor.h"

namespace platform {
namespace {

struct SystemZoneCache {
  std::mutex mutex;
  std::optional<std::string> name;
};

SystemZoneCache& systemZoneCache() {
  static NoDestructor<SystemZoneCache> cache;
  return *cache;
}

std::string detectZoneName() {
  const std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
  // A host zone that ICU cannot detect also falls back to UTC.
  if (!zone) return "UTC";
  icu::UnicodeString identifier;
  zone->getID(identifier);
  std::string name;
  identifier.toUTF8String(name);
  // ICU answers "Etc/Unknown" when the host names no zone it knows.
  return name.empty() || name == "Etc/Unknown" ? "UTC" : name;
}

}  // namespace

std::string TimeZone::systemTimeZoneName() {
  SystemZoneCache& cache = systemZoneCache();
  std::lock_guard lock(cache.mutex);
  // Detection runs while the lock is held, so concurrent first readers detect the zone only once.
  if (!cache.name) cache.name = detectZoneName();
  return *cache.name;
}

void TimeZone::resetSystemTimeZone() {
  SystemZoneCache& cache = systemZoneCache();
  std::lock_guard lock(cache.mutex);
  cache.name.reset();
}

}  // namespace platform
