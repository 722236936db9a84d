#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/foundation/Value.h"

namespace platformkit {

// The kit's change notifications (access token, profile), delivered synchronously on the posting thread
// in the order observers were added.
class PZNotificationCenter {
 public:
  PZNotificationCenter() = delete;

  using Observer = std::function<void(const platform::Dictionary& userInfo)>;
  using ObserverId = std::uint64_t;

  static ObserverId addObserver(const std::string& name, Observer observer);
  static void removeObserver(ObserverId id);
  static void post(const std::string& name, const platform::Dictionary& userInfo);
};

}  // namespace platformkit
