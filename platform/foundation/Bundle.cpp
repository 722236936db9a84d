/*
 * Describes a folder of resources and its information dictionary. It holds the process's main
 * bundle in a replaceable slot that tests can swap; the default bundle comes from the environment
 * or the source tree.
 */
#include "platform/foundation/Bundle.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/foundation/JSON.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/ReplaceableInstance.h"

namespace platform {
namespace {

Dictionary readInfoDictionary(const std::filesystem::path& root) {
  std::ifstream file(root / Bundle::kInfoFileName, std::ios::binary);
  if (!file) return {};
  std::ostringstream text;
  text << file.rdbuf();
  const Value info = JSON::parse(text.str());
  // Text that does not parse to a JSON object also gives an empty dictionary.
  return info.dictionary() ? *info.dictionary() : Dictionary();
}

std::filesystem::path defaultRoot() {
  // An empty variable counts as unset.
  if (const char* root = std::getenv("TAVOLIN_BUNDLE"); root && *root) return root;
  // The application's resources in the source tree, named by the build: compilers and caches may shorten
  // the paths of source files, so the file's own name does not say where the tree is.
  return std::filesystem::path(TAVOLIN_SOURCE_DIR) / "app" / "resources";
}

ReplaceableInstance<Bundle>& mainBundleSlot() {
  static NoDestructor<ReplaceableInstance<Bundle>> instance;
  return *instance;
}

}  // namespace

// root_ is declared before info_, so readInfoDictionary reads the moved-into member, not the
// moved-from argument.
Bundle::Bundle(std::filesystem::path root) : root_(std::move(root)), info_(readInfoDictionary(root_)) {}

Bundle::Bundle(std::filesystem::path root, Dictionary infoDictionary)
    : root_(std::move(root)), info_(std::move(infoDictionary)) {}

std::shared_ptr<Bundle> Bundle::mainBundle() {
  return mainBundleSlot().get([] { return std::make_shared<Bundle>(defaultRoot()); });
}

std::shared_ptr<Bundle> Bundle::setMainBundle(std::shared_ptr<Bundle> bundle) {
  return mainBundleSlot().replace(std::move(bundle));
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  const std::string* identifier = info_[kIdentifierKey].string();
  if (!identifier) return std::nullopt;
  return *identifier;
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type) const {
  // Name "icon" with type "png" gives root/icon.png; an empty type uses the name alone.
  const std::filesystem::path path = root_ / (type.empty() ? name : name + "." + type);
  std::error_code error;
  // The error_code overload keeps a failed check from throwing; the failure is reported as not
  // found.
  if (!std::filesystem::exists(path, error)) return std::nullopt;
  return path.string();
}

}  // namespace platform
