#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

// Helpers shared by the whole client: the backend's base URL, cache keys of JSON-like values, number
// sums that keep the first number's kind, object-graph walks, batching, and file sizes.
class KMInternalUtils {
 public:
  static std::string kumoServerURLString();
  static void setKumoServer(std::string server);

  static std::string currentSystemTimeZoneName();

  // Sends the two objects to the action when there is one.
  static void safePerformSelector(
      const std::function<void(const platform::Value&, const platform::Value&)>& action,
      const platform::Value& first, const platform::Value& second);

  static std::optional<unsigned long long> fileSizeOfFileAtPath(const std::string& path,
                                                                platform::Error* error = nullptr);

  // The sum in the kind of the first number, the second read as that kind.
  static platform::Number addNumber(const platform::Number& first, const platform::Number& second);

  // A canonical text of a dictionary, array, string, number or null; anything else raises
  // NSInvalidArgumentException.
  static std::string cacheKeyForObject(const platform::Value& object);

  using TraversalBlock = std::function<platform::Value(const platform::Value&)>;
  // Walks children before their container; each array or dictionary handed to the block holds what the
  // walk returned for its children. An object reached a second time is returned without a visit.
  static platform::Value traverseObject(const platform::Value& object, const TraversalBlock& block);

  // Consecutive segments of at most `maximumComponentsPerSegment` elements; an array that fits is the one
  // segment. A maximum of 0 raises NSInvalidArgumentException.
  static std::vector<platform::Array> arrayBySplittingArray(const platform::Array& array,
                                                            std::size_t maximumComponentsPerSegment);

  // Applies the format to the arguments padded with empty strings to ten; more than ten raise
  // NSRangeException.
  static std::string _stringWithFormat(std::string_view format,
                                       const std::vector<platform::Value>& arguments);
};

std::uint64_t KMPairHash64(std::uint64_t a, std::uint64_t b);
std::uint64_t KMHashOfDoublePair(double x, double y);
// 32 lower-case hexadecimal digits.
std::string KMMD5HexFromData(const platform::Data& data);
std::string KMMD5HexFromString(std::string_view string);

// A serial queue labelled "<class name>.synchronizationQueue" on which KMDispatchSyncSafely can re-enter.
std::shared_ptr<platform::DispatchQueue> KMCreateObjectSynchronizationQueue(std::string_view ownerClassName);
std::shared_ptr<platform::DispatchQueue> KMCreateObjectSynchronizationQueue(const platform::Object& owner);
// Runs the block on the queue and waits for it; when the caller already runs on that queue it runs the block
// in place, which would otherwise wait for itself.
void KMDispatchSyncSafely(const std::shared_ptr<platform::DispatchQueue>& queue,
                          const std::function<void()>& block);
