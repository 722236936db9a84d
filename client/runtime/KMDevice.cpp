/*
 * Reports the device's model and operating system, preferring kernel system-control values and
 * falling back to the platform device's own fields.
 */
#include "client/runtime/KMDevice.h"

#include <string_view>

#include "platform/foundation/Device.h"
#include "platform/foundation/Format.h"

namespace {

std::optional<std::string> systemControlString(std::string_view name) {
  const auto bytes = platform::Device::currentDevice()->systemControlByName(name);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // The bytes may end with a C string terminator; dropping one trailing zero keeps it out of the
  // text.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace

std::shared_ptr<KMDevice> KMDevice::currentDevice() {
  static const std::shared_ptr<KMDevice> device = std::make_shared<KMDevice>();
  return device;
}

std::string KMDevice::detailedModel() const {
  // Uses the platform model only when hw.machine cannot be read.
  if (auto machine = systemControlString("hw.machine")) return *machine;
  return platform::Device::currentDevice()->model();
}

std::string KMDevice::operatingSystemVersion() const {
  return platform::Device::currentDevice()->systemVersion();
}

std::optional<std::string> KMDevice::operatingSystemBuild() const {
  return systemControlString("kern.osversion");
}

std::string KMDevice::operatingSystemFullVersion() const {
  std::string version = operatingSystemVersion();
  const auto build = operatingSystemBuild();
  // An empty or unreadable build leaves the bare version: 17.2 stays 17.2, while build 21C62 gives
  // "17.2 (21C62)".
  if (build && !build->empty()) version += platform::format(" (%@)", *build);
  return version;
}
