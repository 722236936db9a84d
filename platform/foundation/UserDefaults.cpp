/*
 * Keeps one domain's defaults as a dictionary loaded from a JSON file in the sandbox and writes
 * the whole dictionary back after each change. The shared instance follows the main bundle's
 * domain and the current sandbox root, and it is rebuilt when that path changes or after a reset.
 * writeLocked expects the instance mutex to be held.
 */
#include "platform/foundation/UserDefaults.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/TaggedJSON.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

Dictionary readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file, or JSON whose top level is not an object, gives empty defaults.
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  const Value value = valueFromTaggedJSON(JSON::parse(text.str()));
  if (const auto* dictionary = value.dictionary()) return *dictionary;
  return {};
}

std::string domainOfMainBundle() {
  const auto bundle = Bundle::mainBundle();
  const auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
  // A missing bundle, a missing identifier or an empty identifier uses the tavolin domain.
  return identifier && !identifier->empty() ? *identifier : "tavolin";
}

struct Standard {
  Mutex mutex;
  std::shared_ptr<UserDefaults> defaults GUARDED_BY(mutex);
};

Standard& standard() {
  static auto* instance = new Standard;  // lives for the process: workers may still read defaults at exit
  return *instance;
}

}  // namespace

fs::path UserDefaults::pathForDomain(const std::string& domain) {
  // Example: the domain com.example.app gives <root>/Library/Preferences/com.example.app.json.
  return sandboxRoot() / "Library" / "Preferences" / (domain + ".json");
}

std::shared_ptr<UserDefaults> UserDefaults::create(const std::string& domain) {
  return std::make_shared<UserDefaults>(Token{}, pathForDomain(domain));
}

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
  const auto path = pathForDomain(domainOfMainBundle());
  auto& shared = standard();
  MutexLock lock(shared.mutex);
  // Because the paths are compared, a test that moves $TAVOLIN_HOME gets defaults read from the
  // new folder.
  if (!shared.defaults || shared.defaults->path_ != path)
    shared.defaults = std::make_shared<UserDefaults>(Token{}, path);
  return shared.defaults;
}

void UserDefaults::resetStandardUserDefaults() {
  auto& shared = standard();
  MutexLock lock(shared.mutex);
  shared.defaults.reset();
}

UserDefaults::UserDefaults(Token, fs::path path) : path_(std::move(path)), values_(readFile(path_)) {}

Value UserDefaults::objectForKey(const std::string& key) const {
  MutexLock lock(mutex_);
  return values_[key];
}

void UserDefaults::setObject(const std::string& key, Value value) {
  MutexLock lock(mutex_);
  // Setting nil for an absent key changes nothing, so no file is written.
  if (value.isNil() && !values_.contains(key)) return;
  values_.set(key, std::move(value));
  // A failed write is only logged, and the value stays set in memory.
  if (!writeLocked()) log("UserDefaults: cannot write " + path_.string());
}

bool UserDefaults::synchronize() {
  MutexLock lock(mutex_);
  return writeLocked();
}

Dictionary UserDefaults::dictionaryRepresentation() const {
  MutexLock lock(mutex_);
  return values_;
}

bool UserDefaults::writeLocked() {
  std::error_code error;
  fs::create_directories(path_.parent_path(), error);
  if (error) return false;
  const std::string text = JSON::write(taggedJSONFromValue(values_));
  // Writing a temporary file next to the target and renaming it over the target means readers see
  // either the old file or the new one; the process id keeps temporary names from different
  // processes apart.
  const fs::path temporary = path_.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    // flush puts any write error into the stream state before the file closes.
    if (!out) {
      fs::remove(temporary, error);
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
    fs::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace platform
