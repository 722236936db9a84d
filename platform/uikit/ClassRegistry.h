#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"

namespace platform {

// Factories by runtime class name, so that storyboards and the application loop can make objects of
// classes they only know by name. One registry per factory type, for the whole process.
template <class Factory>
class ClassRegistry {
 public:
  static ClassRegistry& shared() {
    static auto* registry = new ClassRegistry();  // never destroyed: lookups may run during exit
    return *registry;
  }

  void add(const std::string& name, Factory factory) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    factories_[name] = std::move(factory);
  }

  std::optional<Factory> find(const std::string& name) const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto found = factories_.find(name);
    if (found == factories_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable Mutex mutex_;
  std::unordered_map<std::string, Factory> factories_ GUARDED_BY(mutex_);
};

}  // namespace platform
