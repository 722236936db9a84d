/*
 * Holds shared helpers: a process-wide server string and a time zone lookup, each behind its own
 * mutex; number addition chosen by the first number's kind; canonical cache keys; a cycle-safe
 * transform of nested values; array splitting; bounded formatting; 64-bit mixing hashes; MD5 hex
 * digests; and tagged dispatch queues. The queue helpers work as a pair. A queue made by
 * KMCreateObjectSynchronizationQueue carries a tag, and KMDispatchSyncSafely compares that tag
 * with the current queue's tag to run a block inline instead of waiting on itself.
 */
#include "client/runtime/KMInternalUtils.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <mutex>
#include <unordered_set>

#include "client/runtime/KMTraversable.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileError.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/TimeZone.h"

using platform::Array;
using platform::Dictionary;
using platform::Number;
using platform::Value;

namespace {

constexpr const char* kDefaultServer = "https://api.kumo.com";
// Upper bound on format arguments; _stringWithFormat pads every call to exactly this many.
constexpr std::size_t kMaximumFormatArguments = 10;

struct ServerSetting {
  std::mutex mutex;
  std::string server = kDefaultServer;
};

ServerSetting& serverSetting() {
  // A function-local static is initialised once on first use, even when threads race, so the order
  // of global constructors does not matter.
  static ServerSetting setting;
  return setting;
}

std::mutex& timeZoneLock() {
  static std::mutex lock;
  return lock;
}

// Reads a number as another kind the way a C cast would; a floating number goes to an integer kind through
// long long, so that a negative or huge one is well defined for every integer kind.
template <class T>
T as(const Number& number) {
  if constexpr (std::is_floating_point_v<T>) {
    if (number.isFloatingPoint()) return static_cast<T>(number.doubleValue());
  }
  if (number.isUnsigned()) return static_cast<T>(number.unsignedLongLongValue());
  return static_cast<T>(number.longLongValue());
}

void appendObject(const Value& object, std::string& key);

// Entries are sorted by key before writing, so equal dictionaries give the same key whatever their
// stored order.
void appendDictionary(const Dictionary& dictionary, std::string& key) {
  std::vector<const Dictionary::Entry*> entries;
  for (const auto& entry : dictionary) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  key += '{';
  for (const auto* entry : entries) {
    key += entry->first;
    key += ':';
    appendObject(entry->second, key);
    key += ',';
  }
  key += '}';
}

void appendArray(const Array& array, std::string& key) {
  key += '[';
  for (const Value& element : array) {
    appendObject(element, key);
    key += ',';
  }
  key += ']';
}

// For example, a dictionary with b null and a holding the one-element array ["x"] becomes
// {a:["x",],b:null,}, with a trailing comma after every entry and element.
void appendObject(const Value& object, std::string& key) {
  if (const Dictionary* dictionary = object.dictionary()) return appendDictionary(*dictionary, key);
  if (const Array* array = object.array()) return appendArray(*array, key);
  if (const std::string* string = object.string()) {
    key += '"' + *string + '"';
    return;
  }
  if (const Number* number = object.number()) {
    key += number->stringValue();
    return;
  }
  if (object.isNull()) {
    key += "null";
    return;
  }
  // Any other kind of value, such as data or a custom object, raises an invalid-argument
  // exception.
  platform::Exception::raise(platform::Exception::kInvalidArgument,
                             platform::format("Couldn't create cache key from %@", object));
}

using SeenObjects = std::unordered_set<const platform::Object*>;

// Walks children before their parent and calls the block on each node. A non-nil block result
// replaces that element or value in a copy, while nil keeps the original.
Value traverse(const Value& object, const KMInternalUtils::TraversalBlock& block, SeenObjects& seen) {
  if (const auto reference = object.object()) {
    const auto* traversable = dynamic_cast<const KMTraversable*>(reference.get());
    if (traversable) {
      // The seen set lets each traversable object be visited once: a cycle ends here, and a repeat
      // returns the object without calling the block again.
      if (!seen.insert(reference.get()).second) return object;
      for (const std::string& key : traversable->allKeys())
        traverse(traversable->objectForKey(key), block, seen);
    }
    return block(object);
  }
  if (const Array* array = object.array()) {
    Array copy = *array;
    for (std::size_t index = 0; index < array->size(); ++index) {
      Value walked = traverse((*array)[index], block, seen);
      if (!walked.isNil()) copy.set(index, std::move(walked));
    }
    return block(copy);
  }
  if (const Dictionary* dictionary = object.dictionary()) {
    Dictionary copy = *dictionary;
    for (const auto& [key, value] : *dictionary) {
      Value walked = traverse(value, block, seen);
      if (!walked.isNil()) copy.set(key, std::move(walked));
    }
    return block(copy);
  }
  return block(object);
}

std::uint64_t mix(std::uint64_t k) {
  k = ~k + (k << 18);
  k ^= k >> 31;
  k *= 21;
  k ^= k >> 11;
  k *= 65;
  k ^= k >> 22;
  return k;
}

// Its address is the key; each queue's own tag block is the value.
constexpr char kSynchronizationQueueTagKey = 0;

}  // namespace

std::string KMInternalUtils::kumoServerURLString() {
  ServerSetting& setting = serverSetting();
  std::lock_guard lock(setting.mutex);
  return setting.server;
}

void KMInternalUtils::setKumoServer(std::string server) {
  ServerSetting& setting = serverSetting();
  std::lock_guard lock(setting.mutex);
  setting.server = std::move(server);
}

std::string KMInternalUtils::currentSystemTimeZoneName() {
  std::lock_guard lock(timeZoneLock());
  // Resetting drops any cached zone, so a change made since the last call is seen. The lock keeps
  // one thread's reset from falling between another thread's reset and read.
  platform::TimeZone::resetSystemTimeZone();
  return platform::TimeZone::systemTimeZoneName();
}

void KMInternalUtils::safePerformSelector(
    const std::function<void(const platform::Value&, const platform::Value&)>& action,
    const platform::Value& first, const platform::Value& second) {
  if (action) action(first, second);
}

std::optional<unsigned long long> KMInternalUtils::fileSizeOfFileAtPath(const std::string& path,
                                                                        platform::Error* error) {
  std::error_code code;
  // The error_code overload reports failure instead of throwing, e.g. for a missing file or a
  // directory.
  const auto size = std::filesystem::file_size(path, code);
  if (!code) return size;
  if (error) *error = platform::fileReadError(code, path);
  return std::nullopt;
}

Number KMInternalUtils::addNumber(const Number& first, const Number& second) {
  // The first number's type code picks the kind and the second number is converted to it. Kinds
  // narrower than int ('c', 's', 'C', 'S', 'B') are promoted, so 100 plus 100 as signed char gives
  // 200, not a wrapped value.
  switch (first.typeCode()) {
    case 'B':
      // Booleans add as 0 or 1, so true plus true gives 2.
      return static_cast<int>(first.boolValue()) + static_cast<int>(second.boolValue());
    case 'c':
      return as<signed char>(first) + as<signed char>(second);
    case 'd':
      return first.doubleValue() + second.doubleValue();
    case 'f':
      return first.floatValue() + as<float>(second);
    case 'q':
      // Unsigned arithmetic wraps where a signed overflow would be undefined.
      return static_cast<long long>(as<unsigned long long>(first) + as<unsigned long long>(second));
    case 's':
      return as<short>(first) + as<short>(second);
    case 'C':
      return as<unsigned char>(first) + as<unsigned char>(second);
    case 'I':
      return as<unsigned int>(first) + as<unsigned int>(second);
    case 'Q':
      // Unsigned kinds wrap: 'Q' adds modulo 2^64 and 'I' modulo 2^32, e.g. 4294967295 plus 1 as
      // 'I' gives 0.
      return as<unsigned long long>(first) + as<unsigned long long>(second);
    case 'S':
      return as<unsigned short>(first) + as<unsigned short>(second);
    default:
      // Any other code adds as unsigned int, wrapping modulo 2^32, and then converts the sum to
      // int.
      return static_cast<int>(as<unsigned int>(first) + as<unsigned int>(second));
  }
}

std::string KMInternalUtils::cacheKeyForObject(const Value& object) {
  std::string key;
  appendObject(object, key);
  return key;
}

Value KMInternalUtils::traverseObject(const Value& object, const TraversalBlock& block) {
  SeenObjects seen;
  return traverse(object, block, seen);
}

std::vector<Array> KMInternalUtils::arrayBySplittingArray(const Array& array,
                                                          std::size_t maximumComponentsPerSegment) {
  // A limit of zero would keep the loop below from ever advancing, so it is refused with an
  // exception.
  if (maximumComponentsPerSegment == 0)
    platform::Exception::raise(platform::Exception::kInvalidArgument,
                               "The maximum number of components per segment must be positive.");
  // An array no longer than the limit, including an empty one, comes back whole as a single
  // segment.
  if (array.size() <= maximumComponentsPerSegment) return {array};
  std::vector<Array> segments;
  const auto& values = array.values();
  // Five elements with a limit of 2 give the segments [0,1], [2,3] and [4]; only the last segment
  // may be short.
  for (std::size_t start = 0; start < values.size(); start += maximumComponentsPerSegment) {
    const std::size_t end = std::min(start + maximumComponentsPerSegment, values.size());
    segments.emplace_back(Array::Storage(values.begin() + static_cast<std::ptrdiff_t>(start),
                                         values.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  return segments;
}

std::string KMInternalUtils::_stringWithFormat(std::string_view format, const std::vector<Value>& arguments) {
  if (arguments.size() > kMaximumFormatArguments)
    platform::Exception::raise(
        platform::Exception::kRange,
        platform::format("Maximum of %d format args allowed", static_cast<int>(kMaximumFormatArguments)));
  std::vector<Value> padded = arguments;
  // Missing arguments are filled with empty strings, so a format naming more arguments than were
  // passed prints nothing for them.
  padded.resize(kMaximumFormatArguments, Value(""));
  return platform::formatString(format, padded);
}

std::uint64_t KMPairHash64(std::uint64_t a, std::uint64_t b) {
  // Puts a's low 32 bits in the high half and ORs in all of b before mixing.
  return mix((a << 32) | b);
}

std::uint64_t KMHashOfDoublePair(double x, double y) {
  // Hashes the raw bit patterns, so 0.0 and -0.0, which compare equal, hash differently.
  return KMPairHash64(mix(std::bit_cast<std::uint64_t>(x)), mix(std::bit_cast<std::uint64_t>(y)));
}

std::string KMMD5HexFromData(const platform::Data& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr) != 1)
    platform::Exception::raise(platform::Exception::kInternalInconsistency, "MD5 is not available");
  // Each digest byte becomes two lower-case hex digits, high nibble first, so a 16-byte MD5 gives
  // 32 characters.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0F]);
  }
  return hex;
}

std::string KMMD5HexFromString(std::string_view string) {
  return KMMD5HexFromData(platform::Data(string.begin(), string.end()));
}

std::shared_ptr<platform::DispatchQueue> KMCreateObjectSynchronizationQueue(std::string_view ownerClassName) {
  auto queue = platform::DispatchQueue::create(std::string(ownerClassName) + ".synchronizationQueue");
  // A fresh heap value for each queue makes its tag unique, so pointer equality identifies this
  // queue.
  queue->setSpecific(&kSynchronizationQueueTagKey, std::make_shared<std::uint64_t>(0));
  return queue;
}

std::shared_ptr<platform::DispatchQueue> KMCreateObjectSynchronizationQueue(const platform::Object& owner) {
  return KMCreateObjectSynchronizationQueue(owner.className());
}

void KMDispatchSyncSafely(const std::shared_ptr<platform::DispatchQueue>& queue,
                          const std::function<void()>& block) {
  const auto tag = queue->getSpecific(&kSynchronizationQueueTagKey);
  // An untagged queue has no tag to match: the block must go through the queue.
  if (tag && platform::DispatchQueue::getCurrentSpecific(&kSynchronizationQueueTagKey) == tag) {
    // Matching tags mean the caller is already running on this queue, where a synchronous dispatch
    // would wait on itself, so the block runs inline instead.
    block();
    return;
  }
  queue->sync(block);
}
