/*
 * Keeps named observers in one process-wide registry under a mutex, keyed by increasing ids. post
 * copies the matching observers while holding the lock and calls them after releasing it.
 */
#include "platformkit/internal/PZNotificationCenter.h"

#include <map>
#include <memory>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace platformkit {
namespace {

struct Entry {
  std::string name;
  std::shared_ptr<PZNotificationCenter::Observer> observer;
};

struct Center {
  platform::Mutex mutex;
  std::map<PZNotificationCenter::ObserverId, Entry> entries GUARDED_BY(mutex);
  PZNotificationCenter::ObserverId next GUARDED_BY(mutex) = 1;
};

Center& center() {
  // The registry is allocated once and never freed, so it stays usable during static destruction.
  static auto* instance = new Center;
  return *instance;
}

}  // namespace

PZNotificationCenter::ObserverId PZNotificationCenter::addObserver(const std::string& name,
                                                                   Observer observer) {
  platform::MutexLock lock(center().mutex);
  // Ids start at 1 and are never reused, so the map's id order is the order in which observers
  // were added.
  const ObserverId id = center().next++;
  center().entries[id] = Entry{name, std::make_shared<Observer>(std::move(observer))};
  return id;
}

void PZNotificationCenter::removeObserver(ObserverId id) {
  platform::MutexLock lock(center().mutex);
  // An unknown or already removed id does nothing.
  center().entries.erase(id);
}

void PZNotificationCenter::post(const std::string& name, const platform::Dictionary& userInfo) {
  std::vector<std::shared_ptr<Observer>> observers;
  {
    platform::MutexLock lock(center().mutex);
    for (const auto& [id, entry] : center().entries)
      if (entry.name == name) observers.push_back(entry.observer);
  }
  // Observers are called outside the lock, so one may add or remove observers. An observer removed
  // during this post may still be called this time, because its shared pointer is already in the
  // copy.
  for (const auto& observer : observers) (*observer)(userInfo);
}

}  // namespace platformkit
