#pragma once

#include <memory>
#include <string>

#include "client/runtime/TLTask.h"
#include "platform/foundation/Value.h"

// A small keyed store of byte blobs that survives restarts. Callers that need exclusion bracket each read
// or change of a key with begin and end of locked content access, and run the end whatever happened.
class KMPersistenceGroup {
 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;

  virtual ~KMPersistenceGroup() = default;

  // The stored bytes (a Data value), or nil when the key holds nothing.
  virtual Task getDataAsyncForKey(const std::string& key) = 0;
  virtual Task setDataAsync(platform::Data data, const std::string& key) = 0;
  // Fails when the key holds nothing.
  virtual Task removeDataAsyncForKey(const std::string& key) = 0;
  virtual Task removeAllDataAsync() = 0;
  virtual Task beginLockedContentAccessAsyncToDataForKey(const std::string& key) = 0;
  virtual Task endLockedContentAccessAsyncToDataForKey(const std::string& key) = 0;
};
