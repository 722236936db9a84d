/*
 * Keeps per-host flags set by tests and a list of live reachabilities in one process-wide
 * registry. flags() reads that registry and falls back to kReachable for a host never set.
 * setFlags writes the flag under the registry lock, collects the live watchers of that host, and
 * only after releasing the lock calls notify on each. notify posts the callback to the watcher's
 * queue. A watcher hears nothing until both setCallback and scheduleWithQueue have been called,
 * and nothing after unschedule.
 */
#include "platform/net/NetworkReachability.h"

#include <unordered_map>
#include <vector>

namespace platform {
namespace {

// The flags tests set per host, and every live reachability, so a change reaches its watchers.
struct Registry {
  Mutex mutex;
  std::unordered_map<std::string, NetworkReachability::Flags> flags GUARDED_BY(mutex);
  std::vector<std::weak_ptr<NetworkReachability>> watchers GUARDED_BY(mutex);

  static Registry& shared() {
    // Never destroyed: reachabilities may be let go by other threads while the process exits.
    static Registry* registry = [] {
      // The object is built with placement new in static storage, so no destructor is registered
      // to run at exit.
      static std::aligned_storage_t<sizeof(Registry), alignof(Registry)> storage;
      return ::new (&storage) Registry();
    }();
    return *registry;
  }
};

}  // namespace

NetworkReachability::NetworkReachability(Passkey, std::string host) : host_(std::move(host)) {}

std::shared_ptr<NetworkReachability> NetworkReachability::createWithName(const std::string& host) {
  // An empty host yields nullptr and is never added to the watcher list.
  if (host.empty()) return nullptr;
  auto reachability = std::make_shared<NetworkReachability>(Passkey{}, host);
  Registry& registry = Registry::shared();
  MutexLock lock(registry.mutex);
  // Expired entries are pruned only here, on each creation, so the list holds live reachabilities
  // plus those released since the last creation.
  std::erase_if(registry.watchers, [](const auto& weak) { return weak.expired(); });
  registry.watchers.push_back(reachability);
  return reachability;
}

NetworkReachability::Flags NetworkReachability::flags() const {
  Registry& registry = Registry::shared();
  MutexLock lock(registry.mutex);
  const auto found = registry.flags.find(host_);
  // A host with no test flag reads as kReachable; resetAll returns every host to this.
  return found == registry.flags.end() ? kReachable : found->second;
}

bool NetworkReachability::setCallback(Callback callback) {
  MutexLock lock(mutex_);
  callback_ = std::move(callback);
  return true;
}

bool NetworkReachability::scheduleWithQueue(std::shared_ptr<DispatchQueue> queue) {
  if (!queue) return false;
  MutexLock lock(mutex_);
  queue_ = std::move(queue);
  return true;
}

void NetworkReachability::unschedule() {
  MutexLock lock(mutex_);
  queue_.reset();
}

void NetworkReachability::notify(Flags flags) {
  std::shared_ptr<DispatchQueue> queue;
  Callback callback;
  {
    MutexLock lock(mutex_);
    queue = queue_;
    callback = callback_;
  }
  // The queue and callback are copied under mutex_ and the post is made without the lock held;
  // nothing is posted while either is unset.
  if (!queue || !callback) return;
  queue->async([weak = weak_from_this(), callback = std::move(callback), flags] {
    // The weak reference means a reachability released before the block runs skips its callback
    // instead of being kept alive by the queue.
    if (weak.lock()) callback(flags);
  });
}

void NetworkReachability::setFlags(const std::string& host, Flags flags) {
  std::vector<std::shared_ptr<NetworkReachability>> watchers;
  {
    Registry& registry = Registry::shared();
    MutexLock lock(registry.mutex);
    // The flag is stored before watchers are collected, so a callback that reads flags() sees the
    // new value.
    registry.flags[host] = flags;
    for (const auto& weak : registry.watchers) {
      if (auto watcher = weak.lock(); watcher && watcher->host_ == host)
        watchers.push_back(std::move(watcher));
    }
  }
  // Watchers are notified after the registry lock is released; each notify takes only that
  // watcher's own mutex_.
  for (const auto& watcher : watchers) watcher->notify(flags);
}

void NetworkReachability::resetAll() {
  Registry& registry = Registry::shared();
  MutexLock lock(registry.mutex);
  // Only flags are cleared: watchers stay registered and no callback is told of the return to
  // kReachable.
  registry.flags.clear();
}

}  // namespace platform
