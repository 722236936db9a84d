#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/runtime/KMWeakValue.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/NetworkReachability.h"

// 0 not reachable, 1 reachable via Wi-Fi (any route but cellular), 2 reachable via cellular.
enum KMReachabilityState : std::uint8_t {
  KMReachabilityStateNotReachable = 0,
  KMReachabilityStateReachableViaWiFi = 1,
  KMReachabilityStateReachableViaCell = 2
};

class KMReachability;

// Hears every change of the reachability flags, on the reachability's queue (not the main thread).
class KMReachabilityListener {
 public:
  virtual ~KMReachabilityListener() = default;
  virtual void reachabilityDidChangeReachabilityState(KMReachability& reachability,
                                                      KMReachabilityState state) = 0;
};

// Follows whether the backend's host can be reached and tells its listeners of every change of the flags.
// Listeners are held weakly. Thread-safe.
class KMReachability : public std::enable_shared_from_this<KMReachability> {
  struct Passkey {};

 public:
  using Flags = platform::NetworkReachability::Flags;

  KMReachability(Passkey);
  ~KMReachability();

  static std::shared_ptr<KMReachability> sharedKumoReachability();
  static std::shared_ptr<KMReachability> reachabilityWithURL(const std::string& url);

  void addListener(const std::shared_ptr<KMReachabilityListener>& listener);
  void removeListener(const std::shared_ptr<KMReachabilityListener>& listener);
  void removeAllListeners();

  KMReachabilityState currentState() const;
  Flags flags() const;
  void setFlags(Flags flags);

  static KMReachabilityState _reachabilityStateForFlags(Flags flags);

 private:
  void startMonitoringURL(const std::string& url);
  void notifyAllListeners();

  // Constant after construction.
  const std::shared_ptr<platform::DispatchQueue> synchronizationQueue_;

  // Guarded by synchronizationQueue_: reads synchronous, writes barriers.
  std::vector<std::shared_ptr<KMWeakValue<KMReachabilityListener>>> listeners_;
  Flags flags_ = 0;
  std::shared_ptr<platform::NetworkReachability> networkReachability_;
};
