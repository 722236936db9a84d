#include "platform/foundation/Device.h"

#include <sys/utsname.h>

#include <mutex>

namespace platform {
namespace {

Data nulTerminated(std::string_view text) {
  Data bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

Device::Facts machineFacts() {
  Device::Facts facts{.model = "Computer", .systemName = "Linux", .systemVersion = "", .systemControls = {}};
  utsname names{};
  if (uname(&names) != 0) return facts;
  facts.systemName = names.sysname;
  facts.systemVersion = names.release;
  facts.systemControls.emplace("hw.machine", nulTerminated(names.machine));
  facts.systemControls.emplace("kern.osversion", nulTerminated(names.version));
  return facts;
}

struct CurrentDeviceSlot {
  std::mutex mutex;
  std::shared_ptr<Device> device;
};

CurrentDeviceSlot& currentDeviceSlot() {
  static CurrentDeviceSlot slot;
  return slot;
}

}  // namespace

std::shared_ptr<Device> Device::currentDevice() {
  CurrentDeviceSlot& slot = currentDeviceSlot();
  std::lock_guard lock(slot.mutex);
  if (!slot.device) slot.device = std::make_shared<Device>(machineFacts());
  return slot.device;
}

std::shared_ptr<Device> Device::setCurrentDevice(std::shared_ptr<Device> device) {
  CurrentDeviceSlot& slot = currentDeviceSlot();
  std::lock_guard lock(slot.mutex);
  std::swap(slot.device, device);
  return device;
}

std::optional<Data> Device::systemControlByName(std::string_view name) const {
  const auto found = facts_.systemControls.find(name);
  if (found == facts_.systemControls.end()) return std::nullopt;
  return found->second;
}

}  // namespace platform
