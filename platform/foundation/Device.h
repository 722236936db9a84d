#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {

// The device the program runs on: its model, its operating system, and the system's named controls.
class Device {
 public:
  struct Facts {
    std::string model;
    std::string systemName;
    std::string systemVersion;
    // Raw values of named system controls; strings end in a NUL byte, as the system hands them out.
    std::map<std::string, Data, std::less<>> systemControls;
  };

  explicit Device(Facts facts) : facts_(std::move(facts)) {}

  // The machine's own facts from uname: "hw.machine" is the hardware name, "kern.osversion" the kernel's
  // build text; unless a test has put another device in its place.
  static std::shared_ptr<Device> currentDevice();
  // Returns the device it replaces; an empty pointer brings back the machine's own.
  static std::shared_ptr<Device> setCurrentDevice(std::shared_ptr<Device> device);

  const std::string& model() const { return facts_.model; }
  const std::string& systemName() const { return facts_.systemName; }
  const std::string& systemVersion() const { return facts_.systemVersion; }

  // The value of a named system control, nullopt when there is no such control.
  std::optional<Data> systemControlByName(std::string_view name) const;

 private:
  Facts facts_;
};

}  // namespace platform
