/*
 * Stores the pending batches as one keyed archive in a library file, under the key "states".
 * Persisting reads the list, appends one batch and writes the whole list back. Retrieving reads
 * the list and then deletes the file. The process-wide canSkipDiskCheck flag records that this
 * process deleted the file and has not written it since, so both paths can skip the read.
 */
#include "platformkit/appevents/PZAppEventsStateManager.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platformkit/PZLogger.h"
#include "platformkit/appevents/PZAppEventsUtility.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZKeyedArchive.h"

namespace platformkit {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kArchiveClass = "PZAppEventsStateList";

// True from a clear until the next successful write or reset. While it is true, the file is taken
// to be absent.
std::atomic<bool> canSkipDiskCheck{false};

std::vector<PZAppEventsState> readFile(const std::filesystem::path& path) {
  std::vector<PZAppEventsState> states;
  std::ifstream in(path, std::ios::binary);
  if (!in) return states;
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string text = bytes.str();
  const auto fields = PZKeyedArchive::unarchive(platform::Data(text.begin(), text.end()), kArchiveClass);
  const Value* list = fields ? fields->find("states") : nullptr;
  // A missing file, an archive that does not unpack, or a "states" value that is not an array all
  // read as no batches. Single entries that fail to restore are dropped without notice.
  if (!list || !list->array()) return states;
  for (const Value& entry : *list->array())
    if (entry.dictionary())
      if (auto state = PZAppEventsState::fromArchivedFields(*entry.dictionary())) states.push_back(*state);
  return states;
}

// The new list goes to a file beside the old one and replaces it by rename, so the old list stays whole
// until the new one is on disk.
bool writeFile(const std::filesystem::path& path, const std::vector<PZAppEventsState>& states) {
  Array list;
  for (const auto& state : states) list.push_back(state.archivedFields());
  const platform::Data bytes = PZKeyedArchive::archive(kArchiveClass, Dictionary{{"states", list}});
  std::error_code error;
  // A failure here is not checked on its own; it shows up as the fopen below failing.
  std::filesystem::create_directories(path.parent_path(), error);
  const auto temporary = path.string() + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (!file) return false;
  // The rename only runs after the bytes are flushed and synced to disk. Any failure removes the
  // temporary file and leaves the old list in place.
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                       std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

}  // namespace

std::filesystem::path PZAppEventsStateManager::persistedEventsFilePath() {
  std::string prefix = kPZPrefix;
  for (char& c : prefix)
    if (c == '.') c = '-';
  return PZAppEventsUtility::persistenceFilePath(prefix + "-sdk-AppEventsPersistedEvents.json");
}

bool PZAppEventsStateManager::persistAppEventsData(const PZAppEventsState& state) {
  PZLogger::singleShotLogEntryFormat("app_events", "PZAppEvents Persist: Writing %lu events",
                                     static_cast<unsigned long long>(state.eventCount()));
  // An empty batch is not written and counts as success.
  if (state.eventCount() == 0) return true;
  // What is on disk stays there until the list with this batch added has replaced it.
  std::vector<PZAppEventsState> states;
  // After a clear in this process the file is known to be gone, so the read is skipped and the
  // list holds only this batch.
  if (!canSkipDiskCheck.load()) states = readFile(persistedEventsFilePath());
  states.push_back(state);
  if (!writeFile(persistedEventsFilePath(), states)) {
    PZLogger::singleShotLogEntry("app_events", "PZAppEvents Persist: Writing failed");
    return false;
  }
  canSkipDiskCheck.store(false);
  return true;
}

std::vector<PZAppEventsState> PZAppEventsStateManager::retrievePersistedAppEventsStates() {
  if (canSkipDiskCheck.load()) return {};
  auto states = readFile(persistedEventsFilePath());
  PZLogger::singleShotLogEntryFormat(
      "app_events", "PZAppEvents Persist: Read %lu event states. First state has %lu events",
      static_cast<unsigned long long>(states.size()),
      static_cast<unsigned long long>(states.empty() ? 0 : states[0].eventCount()));
  // Deleting right after the read is what hands each batch out once. A file that read as empty is
  // deleted too.
  clearPersistedAppEventsStates();
  return states;
}

void PZAppEventsStateManager::clearPersistedAppEventsStates() {
  PZLogger::singleShotLogEntry("app_events", "PZAppEvents Persist: Clearing");
  std::error_code error;
  std::filesystem::remove(persistedEventsFilePath(), error);
  // Later retrievals return nothing without touching disk until a persist succeeds or reset is
  // called.
  canSkipDiskCheck.store(true);
}

void PZAppEventsStateManager::reset() {
  canSkipDiskCheck.store(false);
}

}  // namespace platformkit
