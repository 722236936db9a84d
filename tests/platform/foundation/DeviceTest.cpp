/*
 * Checks that Device reports the kernel release and machine name that uname gives, that it answers
 * known and unknown system-control names, and that a replacement device can be installed and the
 * original restored.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "platform/foundation/Device.h"

namespace platform {
namespace {

TEST(DeviceTest, MachineFactsComeFromUname) {
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  const auto device = Device::currentDevice();
  EXPECT_EQ(device->systemVersion(), names.release);
  const auto machine = device->systemControlByName("hw.machine");
  ASSERT_TRUE(machine);
  // A system-control value comes back as bytes ending in a zero byte, so the name is compared
  // without that last byte.
  EXPECT_EQ(machine->back(), 0);
  EXPECT_EQ(std::string(machine->begin(), machine->end() - 1), names.machine);
  EXPECT_TRUE(device->systemControlByName("kern.osversion"));
  EXPECT_EQ(device->systemControlByName("kern.nothing"), std::nullopt);
}

TEST(DeviceTest, TestsCanPutAnotherDeviceInPlace) {
  const auto replacement = std::make_shared<Device>(
      Device::Facts{.model = "Phone", .systemName = "OS", .systemVersion = "1.0", .systemControls = {}});
  // The replacement has no system controls, so even hw.machine gives nullopt until the original
  // device returned here is put back.
  const auto original = Device::setCurrentDevice(replacement);
  EXPECT_EQ(Device::currentDevice()->model(), "Phone");
  EXPECT_EQ(Device::currentDevice()->systemControlByName("hw.machine"), std::nullopt);
  Device::setCurrentDevice(original);
  EXPECT_TRUE(Device::currentDevice()->systemControlByName("hw.machine"));
}

}  // namespace
}  // namespace platform
