/*
 * Describes the running machine, from uname or from facts a test supplies, and serves it through a
 * replaceable process-wide slot.
 */
#include "platform/foundation/Device.h"

#include <sys/utsname.h>

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/ReplaceableInstance.h"

namespace platform {
namespace {

Data nulTerminated(std::string_view text) {
  Data bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

Device::Facts machineFacts() {
  // These defaults remain when uname fails; the model is never read from the machine.
  Device::Facts facts{.model = "Computer", .systemName = "Linux", .systemVersion = "", .systemControls = {}};
  utsname names{};
  if (uname(&names) != 0) return facts;
  facts.systemName = names.sysname;
  facts.systemVersion = names.release;
  // The uname fields are C strings; nulTerminated keeps a trailing zero byte in each stored value,
  // matching the rule on Facts.
  facts.systemControls.emplace("hw.machine", nulTerminated(names.machine));
  facts.systemControls.emplace("kern.osversion", nulTerminated(names.version));
  return facts;
}

ReplaceableInstance<Device>& currentDeviceSlot() {
  static NoDestructor<ReplaceableInstance<Device>> instance;
  return *instance;
}

}  // namespace

std::shared_ptr<Device> Device::currentDevice() {
  return currentDeviceSlot().get([] { return std::make_shared<Device>(machineFacts()); });
}

std::shared_ptr<Device> Device::setCurrentDevice(std::shared_ptr<Device> device) {
  return currentDeviceSlot().replace(std::move(device));
}

std::optional<Data> Device::systemControlByName(std::string_view name) const {
  // The transparent comparator lets a string_view be looked up without building a std::string; the
  // found value is returned as a copy.
  const auto found = facts_.systemControls.find(name);
  if (found == facts_.systemControls.end()) return std::nullopt;
  return found->second;
}

}  // namespace platform
