/*
 * Stores generic-password items as one JSON file each, in a folder per service below the sandbox
 * root. Each public call first checks the class, then holds a KeychainLock for the whole call, so
 * its reads and writes see one consistent set of files. Folder and file names are SHA-256 hex
 * digests: of the service string for the folder, and of the account, generic and access-group
 * values joined by NULs for the file. matchingItems reads candidates back through readItem, and
 * writeItem replaces a file by renaming a synced temporary over it.
 */
#include "platform/security/Keychain.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/JSON.h"
#include "platform/foundation/Sandbox.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// What tells one item from another within a service.
constexpr std::array<const char*, 3> kIdentity = {Keychain::kAttrAccount, Keychain::kAttrGeneric,
                                                  Keychain::kAttrAccessGroup};
// Only these keys and kValueData reach disk or come back from readItem. Any other key in the
// attributes is dropped.
constexpr std::array<const char*, 5> kStoredAttributes = {Keychain::kAttrService, Keychain::kAttrAccount,
                                                          Keychain::kAttrGeneric, Keychain::kAttrAccessGroup,
                                                          Keychain::kAttrAccessible};

// Two lowercase digits per byte, high nibble first: byte 0xA7 gives "a7", so the result is twice
// size long.
std::string hexOf(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex.push_back(kDigits[bytes[i] >> 4]);
    hex.push_back(kDigits[bytes[i] & 15]);
  }
  return hex;
}

// A SHA-256 digest is 32 bytes, so the name is 64 hex characters whatever the length of text.
std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  return hexOf(digest, size);
}

// The inverse of hexOf. An odd length, or a pair sscanf can't read as hex, gives nullopt, and
// readItem then leaves the data out. Empty text gives empty data.
std::optional<Data> dataFromHex(const std::string& hex) {
  if (hex.size() % 2) return std::nullopt;
  Data data;
  data.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(hex.c_str() + i, "%2x", &value) != 1) return std::nullopt;
    data.push_back(static_cast<std::uint8_t>(value));
  }
  return data;
}

// Empty both when the key is absent and when its value isn't a string, so matching treats a
// missing attribute and an empty one alike.
std::string stringAttribute(const Dictionary& dictionary, const char* key) {
  const Value* value = dictionary.find(key);
  return value && value->string() ? *value->string() : std::string();
}

bool asksFor(const Dictionary& query, const char* key) {
  const Value* value = query.find(key);
  return value && value->boolValue();
}

fs::path keychainFolder() {
  return sandboxRoot() / "Keychain";
}

// A service's folder: its name hashed, so any service string is a safe folder name.
fs::path serviceFolder(const std::string& service) {
  return keychainFolder() / sha256Hex(service);
}

// The NUL after each value keeps the fields apart. Account "ab" with generic "c" hashes
// "ab\0c\0\0", while account "a" with generic "bc" hashes "a\0bc\0\0", so the two land in
// different files.
fs::path itemPath(const Dictionary& item) {
  std::string identity;
  for (const char* key : kIdentity) identity += stringAttribute(item, key) + '\0';
  return serviceFolder(stringAttribute(item, Keychain::kAttrService)) / sha256Hex(identity);
}

// create_directories also succeeds when the folder exists, and chmod then forces 0700 on the last
// folder even if it was already there.
bool makePrivateFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return false;
  return ::chmod(folder.c_str(), 0700) == 0;
}

// One process at a time changes the keychain; within the process one thread at a time.
class KeychainLock {
 public:
  // guard_ takes the process mutex first. Failing to make the folder or open the lock file leaves
  // fd_ at -1, and callers then answer kIO. flock waits until no other process holds the lock.
  KeychainLock() : guard_(mutex()) {
    if (!makePrivateFolder(keychainFolder())) return;
    fd_ = ::open((keychainFolder() / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  // Closing the descriptor releases the flock. guard_ is destroyed after this body, so the file
  // lock goes before the mutex.
  ~KeychainLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  KeychainLock(const KeychainLock&) = delete;
  KeychainLock& operator=(const KeychainLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  // A function-local static, shared by every KeychainLock in the process.
  static std::mutex& mutex() {
    static std::mutex value;
    return value;
  }
  std::lock_guard<std::mutex> guard_;
  int fd_ = -1;
};

struct StoredItem {
  fs::path path;
  Dictionary attributes;  // with the data under kValueData
};

// A file that can't be opened, or JSON that isn't an object, gives nullopt, and matchingItems
// skips it.
std::optional<StoredItem> readItem(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  const Value json = JSON::parse(text.str());
  const Dictionary* stored = json.dictionary();
  if (!stored) return std::nullopt;
  Dictionary attributes;
  for (const char* key : kStoredAttributes) {
    if (const Value* value = stored->find(key)) attributes.set(key, *value);
  }
  if (auto data = dataFromHex(stringAttribute(*stored, Keychain::kValueData)))
    attributes.set(Keychain::kValueData, std::move(*data));
  return StoredItem{path, std::move(attributes)};
}

bool writeItem(const fs::path& path, const Dictionary& attributes) {
  if (!makePrivateFolder(path.parent_path())) return false;
  Dictionary stored;
  for (const char* key : kStoredAttributes) {
    if (const Value* value = attributes.find(key)) stored.set(key, *value);
  }
  const Value* data = attributes.find(Keychain::kValueData);
  // Data is always stored, as an empty hex string when it is absent or isn't bytes.
  const Data bytes = data && data->data() ? *data->data() : Data();
  stored.set(Keychain::kValueData, hexOf(bytes.data(), bytes.size()));
  const std::string text = JSON::write(stored);

  // The temporary is renamed over the target, so a reader sees either the old file or the new one
  // whole, and matchingItems skips .tmp names. On any failure the temporary is removed and the old
  // file stays.
  const fs::path temporary = path.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // A short write counts as failure. fsync makes the content durable before the rename publishes
  // it.
  const bool written =
      ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool isGenericPasswordQuery(const Dictionary& query) {
  return stringAttribute(query, Keychain::kClass) == Keychain::kClassGenericPassword;
}

std::vector<StoredItem> matchingItems(const Dictionary& query) {
  std::vector<fs::path> folders;
  // With a service named, only its hashed folder is read; otherwise every subfolder of the
  // keychain folder. A missing folder sets error and yields no entries instead of throwing.
  if (query.contains(Keychain::kAttrService)) {
    folders.push_back(serviceFolder(stringAttribute(query, Keychain::kAttrService)));
  } else {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(keychainFolder(), error))
      if (entry.is_directory()) folders.push_back(entry.path());
  }
  std::vector<StoredItem> items;
  for (const auto& folder : folders) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      if (entry.path().extension() == ".tmp") continue;
      auto item = readItem(entry.path());
      if (!item) continue;
      bool matches = true;
      // Each identifying key the query names must equal the item's value, and a key it leaves out
      // matches anything. Values compare as strings, so a query with account "" matches items that
      // have no account.
      for (const char* key : kIdentity) {
        if (query.contains(key) && stringAttribute(query, key) != stringAttribute(item->attributes, key))
          matches = false;
      }
      if (matches) items.push_back(std::move(*item));
    }
  }
  return items;
}

// Without kReturnAttributes the answer is the bare data, whatever kReturnData says. With it, the
// answer is a copy of the attributes, keeping the data only when kReturnData is on, plus kClass,
// which isn't stored.
Value resultOf(const Dictionary& query, const StoredItem& item) {
  const bool wantsAttributes = asksFor(query, Keychain::kReturnAttributes);
  if (!wantsAttributes) return item.attributes[Keychain::kValueData];
  Dictionary result = item.attributes;
  if (!asksFor(query, Keychain::kReturnData)) result.remove(Keychain::kValueData);
  result.set(Keychain::kClass, Keychain::kClassGenericPassword);
  return result;
}

}  // namespace

Keychain::Status Keychain::add(const Dictionary& attributes) {
  if (!isGenericPasswordQuery(attributes)) return kParam;
  KeychainLock lock;
  if (!lock.held()) return kIO;
  const fs::path path = itemPath(attributes);
  std::error_code error;
  // The existence check and the write happen under the same lock, so two adds of one identity
  // can't both succeed. kAttrAccessible isn't part of the identity, so items that differ only in
  // it are duplicates.
  if (fs::exists(path, error)) return kDuplicateItem;
  return writeItem(path, attributes) ? kSuccess : kIO;
}

Keychain::Status Keychain::copyMatching(const Dictionary& query, Value* result) {
  if (!isGenericPasswordQuery(query)) return kParam;
  KeychainLock lock;
  if (!lock.held()) return kIO;
  const auto items = matchingItems(query);
  if (items.empty()) return kItemNotFound;
  // A null result still reports whether anything matched.
  if (!result) return kSuccess;
  // Any other match limit, or none, returns only the first item found. directory_iterator order is
  // unspecified, so which of several matches comes first isn't fixed.
  if (stringAttribute(query, kMatchLimit) == kMatchLimitAll) {
    Array all;
    for (const auto& item : items) all.push_back(resultOf(query, item));
    *result = std::move(all);
  } else {
    *result = resultOf(query, items.front());
  }
  return kSuccess;
}

Keychain::Status Keychain::update(const Dictionary& query, const Dictionary& attributesToUpdate) {
  if (!isGenericPasswordQuery(query)) return kParam;
  KeychainLock lock;
  if (!lock.held()) return kIO;
  const auto items = matchingItems(query);
  if (items.empty()) return kItemNotFound;
  for (const auto& item : items) {
    Dictionary attributes = item.attributes;
    // These keys replace or add to the item's attributes, and writeItem then keeps only the stored
    // keys.
    for (const auto& [key, value] : attributesToUpdate) attributes.set(key, value);
    // A change of an identifying attribute moves the item to the file of its new identity.
    const fs::path path = itemPath(attributes);
    // Items are handled one at a time. A failure returns at once, leaving earlier items updated
    // and the current and later ones as they were.
    if (!writeItem(path, attributes)) return kIO;
    if (path != item.path) ::unlink(item.path.c_str());
  }
  return kSuccess;
}

Keychain::Status Keychain::remove(const Dictionary& query) {
  if (!isGenericPasswordQuery(query)) return kParam;
  KeychainLock lock;
  if (!lock.held()) return kIO;
  const auto items = matchingItems(query);
  if (items.empty()) return kItemNotFound;
  for (const auto& item : items) {
    // Stops at the first failed unlink; items deleted before it stay deleted.
    if (::unlink(item.path.c_str()) != 0) return kIO;
  }
  return kSuccess;
}

}  // namespace platform
