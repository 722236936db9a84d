#pragma once

#include <filesystem>
#include <vector>

#include "platformkit/appevents/PZAppEventsState.h"

namespace platformkit {

// Keeps batches whose post failed, or that were set aside, in a library file across launches until the
// next activation merges or posts them; each batch is handed out once.
class PZAppEventsStateManager {
 public:
  PZAppEventsStateManager() = delete;

  // False when the file could not be written; what was persisted before is then still on disk.
  [[nodiscard]] static bool persistAppEventsData(const PZAppEventsState& state);
  static std::vector<PZAppEventsState> retrievePersistedAppEventsStates();
  static void clearPersistedAppEventsStates();
  static std::filesystem::path persistedEventsFilePath();
  // A new process: the next retrieval reads the disk again.
  static void reset();
};

}  // namespace platformkit
