#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Mutex.h"

namespace platform {

// Watches whether a host can be reached, as the platform's reachability service did. There is no radio
// here: every host is reachable (loopback and the rest alike) until a test says otherwise with setFlags,
// which tells every watcher of that host on its queue.
class NetworkReachability : public std::enable_shared_from_this<NetworkReachability> {
  struct Passkey {};

 public:
  using Flags = std::uint32_t;
  static constexpr Flags kReachable = 2;
  static constexpr Flags kConnectionRequired = 4;
  static constexpr Flags kConnectionOnTraffic = 8;
  static constexpr Flags kInterventionRequired = 16;
  static constexpr Flags kConnectionOnDemand = 32;
  static constexpr Flags kIsWWAN = 0x40000;

  using Callback = std::function<void(Flags)>;

  NetworkReachability(Passkey, std::string host);

  // Empty for an empty host name, which cannot be watched.
  static std::shared_ptr<NetworkReachability> createWithName(const std::string& host);

  const std::string& host() const { return host_; }
  Flags flags() const;
  // The callback runs on the queue for every change of the host's flags, from scheduling until the
  // reachability is unscheduled or let go.
  [[nodiscard]] bool setCallback(Callback callback) EXCLUDES(mutex_);
  [[nodiscard]] bool scheduleWithQueue(std::shared_ptr<DispatchQueue> queue) EXCLUDES(mutex_);
  void unschedule() EXCLUDES(mutex_);

  // Test control: the flags of the host from now on; watchers are told even when nothing changed.
  static void setFlags(const std::string& host, Flags flags);
  // Forgets every flag set by tests.
  static void resetAll();

 private:
  void notify(Flags flags) EXCLUDES(mutex_);

  // Constant after construction.
  const std::string host_;

  mutable Mutex mutex_;
  Callback callback_ GUARDED_BY(mutex_);
  std::shared_ptr<DispatchQueue> queue_ GUARDED_BY(mutex_);
};

}  // namespace platform
