#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platform {

// A folder of resources with an information dictionary; the main bundle is the application's.
class Bundle {
 public:
  // The information dictionary lives in this file at the bundle's root, as a JSON object.
  static constexpr const char* kInfoFileName = "Info.json";
  static constexpr const char* kIdentifierKey = "CFBundleIdentifier";

  // Reads the information dictionary from the folder; a missing or unreadable file gives an empty one.
  explicit Bundle(std::filesystem::path root);
  Bundle(std::filesystem::path root, Dictionary infoDictionary);

  // The folder named by $TAVOLIN_BUNDLE, else the application's resources in the source tree, unless a
  // test has put another bundle in its place.
  static std::shared_ptr<Bundle> mainBundle();
  // Returns the bundle it replaces; an empty pointer brings back the default.
  static std::shared_ptr<Bundle> setMainBundle(std::shared_ptr<Bundle> bundle);

  std::string bundlePath() const { return root_.string(); }
  std::optional<std::string> bundleIdentifier() const;
  const Dictionary& infoDictionary() const { return info_; }

  // The path of the resource "name.type" (just "name" with an empty type) when it exists in the bundle.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type) const;

 private:
  std::filesystem::path root_;
  Dictionary info_;
};

}  // namespace platform
