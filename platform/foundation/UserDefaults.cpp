#include "platform/foundation/UserDefaults.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// JSON holds neither dates nor bytes: they travel as one-key objects that no plain value uses.
constexpr const char* kDateKey = "$date";
constexpr const char* kDataKey = "$data";

std::string base64(const Data& data) {
  std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                   static_cast<int>(data.size()));
  text.resize(static_cast<std::size_t>(size));
  return text;
}

std::optional<Data> unbase64(const std::string& text) {
  if (text.size() % 4) return std::nullopt;
  Data data(text.size() / 4 * 3);
  const int size = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  if (size < 0) return std::nullopt;
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  data.resize(static_cast<std::size_t>(size) - padding);
  return data;
}

Value encode(const Value& value) {
  if (const auto* date = value.date()) return Dictionary{{kDateKey, date->microsecondsSince1970()}};
  if (const auto* data = value.data()) return Dictionary{{kDataKey, base64(*data)}};
  if (const auto* array = value.array()) {
    Array out;
    for (const auto& item : *array) out.push_back(encode(item));
    return out;
  }
  if (const auto* dictionary = value.dictionary()) {
    Dictionary out;
    for (const auto& [key, item] : *dictionary) out.set(key, encode(item));
    return out;
  }
  if (value.isObject() || value.geoPoint()) return Value();
  return value;
}

Value decode(const Value& value) {
  if (const auto* array = value.array()) {
    Array out;
    for (const auto& item : *array) out.push_back(decode(item));
    return out;
  }
  const auto* dictionary = value.dictionary();
  if (!dictionary) return value;
  if (dictionary->size() == 1) {
    const auto& [key, item] = *dictionary->begin();
    if (key == kDateKey && item.isNumber()) return Date(item.integerValue());
    if (key == kDataKey && item.isString()) {
      if (auto data = unbase64(*item.string())) return std::move(*data);
    }
  }
  Dictionary out;
  for (const auto& [key, item] : *dictionary) out.set(key, decode(item));
  return out;
}

Dictionary readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  const Value value = decode(JSON::parse(text.str()));
  if (const auto* dictionary = value.dictionary()) return *dictionary;
  return {};
}

std::string domainOfMainBundle() {
  const auto bundle = Bundle::mainBundle();
  const auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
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
  return sandboxRoot() / "Library" / "Preferences" / (domain + ".json");
}

std::shared_ptr<UserDefaults> UserDefaults::create(const std::string& domain) {
  return std::make_shared<UserDefaults>(Token{}, pathForDomain(domain));
}

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
  const auto path = pathForDomain(domainOfMainBundle());
  auto& shared = standard();
  MutexLock lock(shared.mutex);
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
  if (value.isNil() && !values_.contains(key)) return;
  values_.set(key, std::move(value));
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
  const std::string text = JSON::write(encode(values_));
  const fs::path temporary = path_.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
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
