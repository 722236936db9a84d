/*
 * Watches the host of a URL through the platform reachability object and keeps its latest flags.
 * The first reading and every platform callback go through setFlags, which writes the flags with a
 * barrier and then queues a block that maps them to a state and calls each live listener.
 * Listeners, flags and the platform object sit behind the concurrent queue, read by plain blocks
 * and written by barriers.
 */
#include "client/network/KMReachability.h"

#include <algorithm>

#include "client/runtime/KMInternalUtils.h"
#include "client/runtime/KMLogger.h"

namespace {

// The host of a URL: what follows the scheme, up to the port or path.
std::string hostOf(const std::string& url) {
  auto begin = url.find("://");
  begin = begin == std::string::npos ? 0 : begin + 3;
  const auto end = url.find_first_of(":/?#", begin);
  return url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

KMReachability::KMReachability(Passkey)
    : synchronizationQueue_(platform::DispatchQueue::create("com.kumo.reachability",
                                                            platform::DispatchQueue::Kind::Concurrent)) {}

KMReachability::~KMReachability() {
  if (networkReachability_) networkReachability_->unschedule();
}

std::shared_ptr<KMReachability> KMReachability::sharedKumoReachability() {
  // Built once; hostOf drops the /2 path, so only the server's host is watched.
  static const auto shared = reachabilityWithURL(KMInternalUtils::kumoServerURLString() + "/2");
  return shared;
}

std::shared_ptr<KMReachability> KMReachability::reachabilityWithURL(const std::string& url) {
  auto reachability = std::make_shared<KMReachability>(Passkey{});
  reachability->startMonitoringURL(url);
  return reachability;
}

void KMReachability::startMonitoringURL(const std::string& url) {
  synchronizationQueue_->barrierSync(
      [&] { networkReachability_ = platform::NetworkReachability::createWithName(hostOf(url)); });
  // A host that cannot be watched stays unreachable for good.
  if (!networkReachability_) return;
  // The first reading is stored before the callback is set, so even a host whose flags never
  // change reports a state.
  setFlags(networkReachability_->flags());
  const bool registered = networkReachability_->setCallback([weak = weak_from_this()](Flags flags) {
    if (const auto self = weak.lock()) self->setFlags(flags);
  });
  // If the callback cannot be set, nothing is scheduled and no error is logged.
  if (!registered) return;
  if (!networkReachability_->scheduleWithQueue(synchronizationQueue_)) {
    KMLogger::sharedLogger()->logMessageWithLevel(
        KMLoggingLevelError, KMLoggingTagCommon,
        "Unable to start listening for network connectivity status.");
  }
}

void KMReachability::addListener(const std::shared_ptr<KMReachabilityListener>& listener) {
  synchronizationQueue_->barrierSync(
      [&] { listeners_.push_back(KMWeakValue<KMReachabilityListener>::valueWithWeakObject(listener)); });
}

void KMReachability::removeListener(const std::shared_ptr<KMReachabilityListener>& listener) {
  synchronizationQueue_->barrierSync([&] {
    std::erase_if(listeners_, [&](const auto& box) {
      const auto held = box->weakObject();
      // Removing also drops boxes whose listener is gone, and a listener added twice is removed in
      // one call.
      return !held || held == listener;
    });
  });
}

void KMReachability::removeAllListeners() {
  synchronizationQueue_->barrierSync([&] { listeners_.clear(); });
}

KMReachabilityState KMReachability::currentState() const {
  return _reachabilityStateForFlags(flags());
}

KMReachability::Flags KMReachability::flags() const {
  Flags flags = 0;
  synchronizationQueue_->sync([&] { flags = flags_; });
  return flags;
}

void KMReachability::setFlags(Flags flags) {
  // Asynchronous: the platform's callback calls this from the queue itself.
  synchronizationQueue_->barrierAsync([weak = weak_from_this(), flags] {
    if (const auto self = weak.lock()) self->flags_ = flags;
  });
  // The notify block is queued after the barrier, so it reads the flags as they stand once that
  // write is done.
  notifyAllListeners();
}

void KMReachability::notifyAllListeners() {
  synchronizationQueue_->async([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    // A plain block on the queue: writes are barriers, so reading here is safe.
    const auto listeners = self->listeners_;
    const KMReachabilityState state = _reachabilityStateForFlags(self->flags_);
    for (const auto& box : listeners) {
      if (const auto listener = box->weakObject())
        listener->reachabilityDidChangeReachabilityState(*self, state);
    }
    // Dead boxes are pruned afterwards by a barrier, which holds self strongly until it runs.
    self->synchronizationQueue_->barrierAsync(
        [self] { std::erase_if(self->listeners_, [](const auto& box) { return !box->weakObject(); }); });
  });
}

KMReachabilityState KMReachability::_reachabilityStateForFlags(Flags flags) {
  using R = platform::NetworkReachability;
  if (!(flags & R::kReachable)) return KMReachabilityStateNotReachable;
  // E.g. reachable plus WWAN is cellular; reachable, connection required and on-traffic is Wi-Fi
  // unless intervention required is set.
  if ((flags & R::kIsWWAN) && !(flags & R::kConnectionRequired)) return KMReachabilityStateReachableViaCell;
  if (!(flags & R::kConnectionRequired)) return KMReachabilityStateReachableViaWiFi;
  if ((flags & (R::kConnectionOnTraffic | R::kConnectionOnDemand)) && !(flags & R::kInterventionRequired))
    return KMReachabilityStateReachableViaWiFi;
  return KMReachabilityStateNotReachable;
}
