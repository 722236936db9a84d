/*
 * Keeps observer entries in a list under one mutex and delivers each posted notification to every
 * entry whose name matches or is empty. The center holds observers only weakly, so an entry stops
 * matching once the caller drops or removes the returned Observer. Posting copies the matching
 * entries under the lock, then runs each block outside it, either directly or through its
 * Delivery; each run checks again that the observer is still registered.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Lives for the whole process: observers may post from workers while the program exits.
  static auto* center = new NotificationCenter();  // NOLINT: never destroyed on purpose
  return *center;
}

std::shared_ptr<NotificationCenter::Observer> NotificationCenter::addObserverForName(std::string name,
                                                                                     Block block,
                                                                                     Delivery delivery) {
  auto observer = std::make_shared<Observer>(std::move(name));
  MutexLock lock(mutex_);
  entries_.push_back({observer, std::make_shared<Block>(std::move(block)), std::move(delivery)});
  return observer;
}

void NotificationCenter::removeObserver(const std::shared_ptr<Observer>& observer) {
  MutexLock lock(mutex_);
  // Also drops entries whose observer has already been released.
  std::erase_if(entries_, [&](const Entry& entry) {
    auto held = entry.observer.lock();
    return !held || held == observer;
  });
}

bool NotificationCenter::isObserving(const std::weak_ptr<Observer>& observer) {
  auto held = observer.lock();
  MutexLock lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& entry) { return held && entry.observer.lock() == held; });
}

void NotificationCenter::postNotificationName(const std::string& name, Value object, Dictionary userInfo) {
  std::vector<Entry> matching;
  {
    MutexLock lock(mutex_);
    for (const auto& entry : entries_) {
      auto observer = entry.observer.lock();
      if (observer && (observer->name().empty() || observer->name() == name)) matching.push_back(entry);
    }
  }
  auto notification =
      std::make_shared<const Notification>(Notification{name, std::move(object), std::move(userInfo)});
  for (auto& entry : matching) {
    // The closure holds its own reference to the block, so removing the observer while a delivery
    // is queued does not free the block it will run.
    auto run = [this, weak = entry.observer, block = entry.block, notification] {
      if (!weak.lock() || !isObserving(weak)) return;
      (*block)(*notification);
    };
    if (entry.delivery) {
      entry.delivery(std::move(run));
    } else {
      run();
    }
  }
}

}  // namespace platform
