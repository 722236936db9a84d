/*
 * Counts the requests in flight from the runner's will-send and did-receive notifications and
 * mirrors that count onto the application's activity indicator. The count and the enabled flag
 * live behind a serial access queue. Each change then posts a refresh to the main thread. The
 * refresh shows the indicator at once, but hiding waits kHideDelay, and a generation number drops
 * hides that a later one has superseded.
 */
#include "client/network/KMNetworkActivityIndicatorManager.h"

#include "client/network/KMURLSessionCommandRunner.h"
#include "client/runtime/KMApplication.h"
#include "client/runtime/KMConstants.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Application.h"

KMNetworkActivityIndicatorManager::KMNetworkActivityIndicatorManager(Passkey, MainThread mainThread)
    : mainThread_(std::move(mainThread)),
      networkActivityAccessQueue_(platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) +
                                                                  ".networkActivityIndicatorManager")) {}

KMNetworkActivityIndicatorManager::~KMNetworkActivityIndicatorManager() {
  auto& center = platform::NotificationCenter::defaultCenter();
  if (willSendObserver_) center.removeObserver(willSendObserver_);
  if (didReceiveObserver_) center.removeObserver(didReceiveObserver_);
}

std::shared_ptr<KMNetworkActivityIndicatorManager> KMNetworkActivityIndicatorManager::managerWithMainThread(
    MainThread mainThread) {
  // observe must run after make_shared. Inside the constructor weak_from_this is still empty, so
  // observers registered there could never reach the manager.
  auto manager = std::make_shared<KMNetworkActivityIndicatorManager>(Passkey{}, std::move(mainThread));
  manager->observe();
  return manager;
}

std::shared_ptr<KMNetworkActivityIndicatorManager> KMNetworkActivityIndicatorManager::sharedManager() {
  // Built once on the first call, using the main dispatch queue and enabled. Managers made by
  // managerWithMainThread start disabled.
  static const std::shared_ptr<KMNetworkActivityIndicatorManager> shared = [] {
    MainThread main{
        [](std::function<void()> work) { platform::DispatchQueue::main()->async(std::move(work)); },
        [](std::chrono::nanoseconds delay, std::function<void()> work) {
          platform::DispatchQueue::main()->after(delay, std::move(work));
        }};
    auto manager = managerWithMainThread(std::move(main));
    manager->setEnabled(true);
    return manager;
  }();
  return shared;
}

void KMNetworkActivityIndicatorManager::observe() {
  std::weak_ptr<KMNetworkActivityIndicatorManager> weak = weak_from_this();
  auto& center = platform::NotificationCenter::defaultCenter();
  // The observers capture a weak pointer so the notification center does not keep the manager
  // alive. Once the manager is released they do nothing.
  willSendObserver_ = center.addObserverForName(KMNetworkWillSendURLRequestNotification, [weak](const auto&) {
    if (const auto self = weak.lock()) self->incrementActivityCount();
  });
  didReceiveObserver_ =
      center.addObserverForName(KMNetworkDidReceiveURLResponseNotification, [weak](const auto&) {
        if (const auto self = weak.lock()) self->decrementActivityCount();
      });
}

void KMNetworkActivityIndicatorManager::changeCount(
    const std::function<std::uint64_t(std::uint64_t)>& change) {
  // Unsigned on purpose: a reply noticed before its request wraps for a moment and comes back.
  networkActivityAccessQueue_->sync([&] { networkActivityCount_ = change(networkActivityCount_); });
  // The strong capture keeps the manager alive until the posted refresh has run on the main
  // thread.
  auto self = shared_from_this();
  mainThread_.async([self] { self->_updateNetworkActivityIndicatorVisibilityAfterDelay(); });
}

void KMNetworkActivityIndicatorManager::incrementActivityCount() {
  changeCount([](std::uint64_t count) { return count + 1; });
}

void KMNetworkActivityIndicatorManager::decrementActivityCount() {
  changeCount([](std::uint64_t count) { return count - 1; });
}

void KMNetworkActivityIndicatorManager::setNetworkActivityCount(std::uint64_t count) {
  changeCount([count](std::uint64_t) { return count; });
}

std::uint64_t KMNetworkActivityIndicatorManager::networkActivityCount() const {
  std::uint64_t count = 0;
  networkActivityAccessQueue_->sync([&] { count = networkActivityCount_; });
  return count;
}

bool KMNetworkActivityIndicatorManager::isEnabled() const {
  bool enabled = false;
  networkActivityAccessQueue_->sync([&] { enabled = enabled_; });
  return enabled;
}

void KMNetworkActivityIndicatorManager::setEnabled(bool enabled) {
  networkActivityAccessQueue_->sync([&] { enabled_ = enabled; });
}

void KMNetworkActivityIndicatorManager::_updateNetworkActivityIndicatorVisibilityAfterDelay() {
  if (!isEnabled()) return;
  // Showing the indicator is applied immediately; only the change to hidden waits.
  if (isNetworkActivityIndicatorVisible()) {
    _updateNetworkActivityIndicatorVisibility();
    return;
  }
  // For example, a request ends and schedules hide generation 1. Another request starts and ends
  // within 170 ms, which schedules generation 2. When the first timer fires, 1 no longer matches
  // and it does nothing, so the hide happens 170 ms after the second request ends.
  const std::uint64_t generation = ++timerGeneration_;
  auto self = shared_from_this();
  mainThread_.after(kHideDelay, [self, generation] {
    if (generation == self->timerGeneration_) self->_updateNetworkActivityIndicatorVisibility();
  });
}

void KMNetworkActivityIndicatorManager::_updateNetworkActivityIndicatorVisibility() {
  if (KMApplication::currentApplication()->isExtensionEnvironment()) return;
  // Visibility is read again at this point, so a request that started during the delay keeps the
  // indicator shown.
  platform::Application::sharedApplication()->setNetworkActivityIndicatorVisible(
      isNetworkActivityIndicatorVisible());
}
