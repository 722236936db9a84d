/*
 * Checks that KMDevice reads its detailed model and build from the current device's system
 * controls, and falls back to the device's facts when they are missing. Each test installs a fake
 * device with a fixed model and version, and TearDown restores the previous device.
 */
#include <gtest/gtest.h>

#include "client/runtime/KMDevice.h"
#include "platform/foundation/Device.h"

namespace {

// Builds the raw bytes a system control returns, keeping any embedded NUL the caller passes in.
platform::Data bytes(std::string_view text) {
  return platform::Data(text.begin(), text.end());
}

class KMDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::Device::setCurrentDevice(previous_); }

  void useDevice(std::map<std::string, platform::Data, std::less<>> controls) {
    previous_ = platform::Device::setCurrentDevice(
        std::make_shared<platform::Device>(platform::Device::Facts{.model = "Phone",
                                                                   .systemName = "OS",
                                                                   .systemVersion = "12.0",
                                                                   .systemControls = std::move(controls)}));
  }

  std::shared_ptr<platform::Device> previous_;
};

TEST_F(KMDeviceTest, ReadsModelAndBuildFromSystemControls) {
  // The model value is nine bytes ending in NUL, and the reported model, "Phone9,1", leaves that
  // byte out.
  useDevice({{"hw.machine", bytes(std::string_view("Phone9,1\0", 9))}, {"kern.osversion", bytes("16A366")}});
  const auto device = KMDevice::currentDevice();
  EXPECT_EQ(device->detailedModel(), "Phone9,1");
  EXPECT_EQ(device->operatingSystemVersion(), "12.0");
  EXPECT_EQ(device->operatingSystemBuild(), "16A366");
  // The full version joins the version and the build in parentheses.
  EXPECT_EQ(device->operatingSystemFullVersion(), "12.0 (16A366)");
}

TEST_F(KMDeviceTest, FallsBackWhenControlsAreMissingOrEmpty) {
  useDevice({});
  const auto device = KMDevice::currentDevice();
  EXPECT_EQ(device->detailedModel(), "Phone");
  EXPECT_EQ(device->operatingSystemBuild(), std::nullopt);
  EXPECT_EQ(device->operatingSystemFullVersion(), "12.0");

  // Restoring first keeps previous_ pointing at the original device, since useDevice overwrites
  // it.
  platform::Device::setCurrentDevice(previous_);
  useDevice({{"kern.osversion", bytes(std::string_view("\0", 1))}});
  // The same device object now reports the new device's build, so values are read on each call. A
  // lone NUL gives an empty build, and the full version then drops the parentheses.
  EXPECT_EQ(device->operatingSystemBuild(), "");
  EXPECT_EQ(device->operatingSystemFullVersion(), "12.0");
}

}  // namespace
