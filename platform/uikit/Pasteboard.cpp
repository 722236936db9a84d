/*
 * Keeps every named pasteboard in a process-wide map under one lock, and each pasteboard's items
 * in a dictionary under the pasteboard's own lock. Setting a string or data replaces everything
 * the pasteboard held, so a pasteboard holds at most one item at a time.
 */
#include "platform/uikit/Pasteboard.h"

#include <map>

namespace platform {
namespace {

// The one type key under which string text is stored.
constexpr const char* kTextType = "public.utf8-plain-text";

struct Registry {
  Mutex mutex;
  std::map<std::string, std::shared_ptr<Pasteboard>> boards GUARDED_BY(mutex);
};

Registry& registry() {
  // Never destroyed, so lookups during exit still find it.
  static auto* instance = new Registry;
  return *instance;
}

}  // namespace

std::shared_ptr<Pasteboard> Pasteboard::generalPasteboard() {
  return pasteboardWithName(kGeneralName, true);
}

std::shared_ptr<Pasteboard> Pasteboard::pasteboardWithName(const std::string& name, bool create) {
  auto& shared = registry();
  MutexLock lock(shared.mutex);
  auto found = shared.boards.find(name);
  // An existing board is returned as is, whatever create says.
  if (found != shared.boards.end()) return found->second;
  if (!create) return nullptr;
  // The board is made under the registry lock, so two callers asking for the same new name get the
  // same board.
  auto board = std::make_shared<Pasteboard>(Token{}, name);
  shared.boards.emplace(name, board);
  return board;
}

void Pasteboard::removePasteboardWithName(const std::string& name) {
  auto& shared = registry();
  MutexLock lock(shared.mutex);
  // Holders of the board keep their pointer; a later lookup with create makes a new, empty board
  // under this name.
  shared.boards.erase(name);
}

void Pasteboard::reset() {
  auto& shared = registry();
  MutexLock lock(shared.mutex);
  shared.boards.clear();
}

std::optional<std::string> Pasteboard::string() const {
  MutexLock lock(mutex_);
  const Value* text = items_.find(kTextType);
  // An item under the text type that is not a string, such as data set with that type, reads as
  // none.
  if (!text || !text->string()) return std::nullopt;
  return *text->string();
}

void Pasteboard::setString(std::optional<std::string> text) {
  MutexLock lock(mutex_);
  items_.clear();
  // A null text leaves the pasteboard empty.
  if (text) items_.set(kTextType, std::move(*text));
}

std::optional<Data> Pasteboard::dataForPasteboardType(const std::string& type) const {
  MutexLock lock(mutex_);
  const Value* data = items_.find(type);
  if (!data || !data->data()) return std::nullopt;
  return *data->data();
}

void Pasteboard::setData(Data data, const std::string& type) {
  MutexLock lock(mutex_);
  items_.clear();
  items_.set(type, std::move(data));
}

void Pasteboard::clear() {
  MutexLock lock(mutex_);
  items_.clear();
}

}  // namespace platform
