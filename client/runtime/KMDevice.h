#pragma once

#include <memory>
#include <optional>
#include <string>

// Facts about the device that go into request headers: its exact model and its operating system.
class KMDevice {
 public:
  static std::shared_ptr<KMDevice> currentDevice();

  std::string detailedModel() const;
  std::string operatingSystemVersion() const;
  std::optional<std::string> operatingSystemBuild() const;
  // The version with the build in parentheses when there is one.
  std::string operatingSystemFullVersion() const;
};
