#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/foundation/Value.h"

namespace platform {

// A named pasteboard of the device: the general one and named ones that applications share by name. It
// holds a string or data items keyed by type; tests read and set it directly.
class Pasteboard {
  struct Token {};

 public:
  static constexpr const char* kGeneralName = "tavolin.pasteboard.general";
  // The system's pasteboard for the text being searched for.
  static constexpr const char* kFindName = "tavolin.pasteboard.find";

  static std::shared_ptr<Pasteboard> generalPasteboard();
  // Nil when no such pasteboard exists and create is false.
  static std::shared_ptr<Pasteboard> pasteboardWithName(const std::string& name, bool create);
  static void removePasteboardWithName(const std::string& name);
  // Forgets every pasteboard, as a fresh device has none.
  static void reset();

  Pasteboard(Token, std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  std::optional<std::string> string() const EXCLUDES(mutex_);
  void setString(std::optional<std::string> text) EXCLUDES(mutex_);
  std::optional<Data> dataForPasteboardType(const std::string& type) const EXCLUDES(mutex_);
  void setData(Data data, const std::string& type) EXCLUDES(mutex_);
  // Empties the pasteboard.
  void clear() EXCLUDES(mutex_);

 private:
  const std::string name_;
  mutable Mutex mutex_;
  Dictionary items_ GUARDED_BY(mutex_);
};

}  // namespace platform
