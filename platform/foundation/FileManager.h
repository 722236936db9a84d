#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

// The device's file system as the application sees it: its home and caches folders below the sandbox root,
// the containers of the application groups it is entitled to, and file operations that fail with the
// platform's file errors.
class FileManager {
 public:
  // "Home" in the sandbox root.
  static std::filesystem::path homeDirectory();
  // The user's caches folder: "Library/Caches" in the home directory.
  static std::filesystem::path cachesDirectory();
  // The container of an application group, or nothing when the application is not entitled to the group.
  // Containers live in "AppGroups" in the sandbox root, apart from the home directory.
  static std::optional<std::filesystem::path> containerForApplicationGroup(
      const std::string& groupIdentifier);
  // The application groups the application is entitled to; none until set.
  static void setEntitledApplicationGroups(std::vector<std::string> groupIdentifiers);

  static bool fileExistsAtPath(const std::filesystem::path& path, bool* isDirectory = nullptr);
  // Creates the folder and every missing folder above it; an existing folder is a success.
  [[nodiscard]] static bool createDirectoryAtPath(const std::filesystem::path& path, Error* error);
  [[nodiscard]] static std::optional<Data> contentsAtPath(const std::filesystem::path& path, Error* error);
  // Atomically: a reader sees the old bytes or the new ones, never a part.
  [[nodiscard]] static bool writeData(const Data& data, const std::filesystem::path& path, bool atomically,
                                      Error* error);
  // Copy and move fail with code 516 when the destination exists.
  [[nodiscard]] static bool copyItem(const std::filesystem::path& from, const std::filesystem::path& to,
                                     Error* error);
  [[nodiscard]] static bool moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
                                     Error* error);
  // Removes a file or a folder with its contents; code 4 when nothing is there.
  [[nodiscard]] static bool removeItem(const std::filesystem::path& path, Error* error);
  // The names in the folder, unsorted; code 260 when the folder is missing.
  [[nodiscard]] static std::optional<std::vector<std::string>> contentsOfDirectoryAtPath(
      const std::filesystem::path& path, Error* error);
  // Marks the item as one that backups leave out.
  [[nodiscard]] static bool setExcludedFromBackup(const std::filesystem::path& path, Error* error);
  static bool isExcludedFromBackup(const std::filesystem::path& path);
};

}  // namespace platform
