#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace platform {

// Persistent preferences of one domain: any JSON-shaped value (plus dates and data) per key, kept in one
// JSON file below the sandbox root and rewritten whole, through a temporary file, on every change.
class UserDefaults {
  struct Token {};

 public:
  // The defaults of the main bundle's identifier, below the current sandbox root. A new root (a test's
  // own device) gets a new instance; resetStandardUserDefaults() makes the next call read the file again,
  // as a new launch would.
  static std::shared_ptr<UserDefaults> standardUserDefaults();
  static void resetStandardUserDefaults();
  // The defaults of a named domain below the current sandbox root.
  static std::shared_ptr<UserDefaults> create(const std::string& domain);
  // The file that holds a domain's values below the current sandbox root.
  static std::filesystem::path pathForDomain(const std::string& domain);

  UserDefaults(Token, std::filesystem::path path);

  // The value under the key, or nil.
  Value objectForKey(const std::string& key) const;
  // Nil removes the key. The file is written at once; a failed write is logged and kept in memory.
  void setObject(const std::string& key, Value value);
  void removeObjectForKey(const std::string& key) { setObject(key, Value()); }
  bool boolForKey(const std::string& key) const { return objectForKey(key).boolValue(); }
  // Writes the values to the file; false when the file could not be written.
  [[nodiscard]] bool synchronize();
  Dictionary dictionaryRepresentation() const;

 private:
  bool writeLocked() REQUIRES(mutex_);

  // Constant after construction.
  const std::filesystem::path path_;
  // Guarded by mutex_.
  mutable Mutex mutex_;
  Dictionary values_ GUARDED_BY(mutex_);
};

}  // namespace platform
