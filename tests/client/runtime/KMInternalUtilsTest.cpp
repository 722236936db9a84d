/*
 * Checks the client runtime's internal helpers, with each test pinning exact outputs of one
 * helper, including overflow, cycles, limits and failure cases. raised runs an operation and hands
 * back the platform exception it throws, so tests can compare its name and reason. Node is a
 * traversable object whose dictionary may point back at itself. It is used to check that traversal
 * ends on cycles and to give a synchronisation queue its owner.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/runtime/KMInternalUtils.h"
#include "client/runtime/KMTraversable.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Number;
using platform::Value;

// Returns the first platform exception the operation throws. If it throws none, the test fails and
// an empty exception comes back so callers can still read its fields.
template <class Operation>
platform::Exception raised(Operation operation) {
  try {
    operation();
  } catch (const platform::Exception& exception) {
    return exception;
  }
  ADD_FAILURE() << "nothing was raised";
  return platform::Exception("", "");
}

TEST(KMInternalUtilsTest, CacheKeysAreCanonical) {
  const struct {
    Value object;
    std::string key;
  } cases[] = {
      {Dictionary{{"b", Array{1, "x"}}, {"a", Value::null()}}, R"({a:null,b:[1,"x",],})"},
      {Array{}, "[]"},
      {Dictionary{}, "{}"},
      {"ab", R"("ab")"},
      {Dictionary{{"a", 1}, {"B", 2}}, "{B:2,a:1,}"},
      {Array{true, 1.5, Array{Dictionary{{"k", "v\"w"}}}}, R"([1,1.5,[{k:"v"w",},],])"},
  };
  // Dictionary keys are sorted bytewise, so "B" precedes "a", and they print unquoted. Every
  // element and entry is followed by a comma, strings are quoted, and true prints as 1.
  for (const auto& c : cases) EXPECT_EQ(KMInternalUtils::cacheKeyForObject(c.object), c.key);
}

TEST(KMInternalUtilsTest, CacheKeyOfAValueJSONCannotHoldRaises) {
  // Dates, empty values and geo points have no JSON form, so each raises invalid-argument with the
  // offending value formatted into the reason, even when nested in an array inside a dictionary.
  for (const Value& unsupported : {Value(platform::Date(0)), Value(), Value(platform::GeoPoint{1, 2})}) {
    const Value object = Dictionary{{"a", Array{unsupported}}};
    const auto exception = raised([&] { KMInternalUtils::cacheKeyForObject(object); });
    EXPECT_EQ(exception.name(), platform::Exception::kInvalidArgument);
    EXPECT_EQ(exception.reason(), platform::format("Couldn't create cache key from %@", unsupported));
  }
}

TEST(KMInternalUtilsTest, SumsTakeTheKindOfTheTable) {
  const struct {
    Number first;
    Number second;
    Number::Kind kind;
    Number sum;
  } cases[] = {
      {true, true, Number::Kind::Int, 2},
      {true, 5, Number::Kind::Int, 2},
      {static_cast<signed char>(100), 100, Number::Kind::Int, 200},
      {1.5, 2, Number::Kind::Double, 3.5},
      {2, 1.5, Number::Kind::Int, 3},
      {1.5f, 1.25, Number::Kind::Float, 2.75f},
      {INT_MAX, 1, Number::Kind::Int, INT_MIN},
      {5LL, -1.5, Number::Kind::LongLong, 4LL},
      {LLONG_MAX, 1, Number::Kind::LongLong, LLONG_MIN},
      {5LL, 1e30, Number::Kind::LongLong, LLONG_MIN + 4},  // the huge second saturates, then the sum wraps
      {static_cast<short>(32767), 1, Number::Kind::Int, 32768},
      {static_cast<unsigned char>(255), 1, Number::Kind::Int, 256},
      {static_cast<unsigned short>(65535), 1, Number::Kind::Int, 65536},
      {UINT_MAX, 1, Number::Kind::UInt, 0U},
      {ULLONG_MAX, 2, Number::Kind::ULongLong, 1ULL},
  };
  // The sum takes the first operand's kind, with bool, char and short kinds widened to Int, and
  // the second operand is converted to that kind first. In true + 5 the 5 becomes true, giving 1 +
  // 1 = 2, and 2 + 1.5 truncates to 2 + 1 = 3. Sums that overflow wrap, so INT_MAX + 1 gives
  // INT_MIN.
  for (const auto& c : cases) {
    const Number sum = KMInternalUtils::addNumber(c.first, c.second);
    // Both operands are printed on failure because the kind and the value are checked separately.
    EXPECT_EQ(sum.kind(), c.kind) << c.first.stringValue() << " + " << c.second.stringValue();
    EXPECT_EQ(sum, c.sum) << c.first.stringValue() << " + " << c.second.stringValue();
  }
}

// A cloud object stand-in: its values may refer back to it.
class Node : public platform::Object, public KMTraversable {
 public:
  // The keys come from data, so traversal sees whatever values a test stores there, the node
  // itself included.
  std::vector<std::string> allKeys() const override { return data.keys(); }
  Value objectForKey(const std::string& key) const override { return data[key]; }
  std::string description() const override { return "node"; }

  Dictionary data;
};

TEST(KMInternalUtilsTest, TraversalVisitsChildrenFirstAndRebuildsContainers) {
  std::vector<std::string> visits;
  const Value result = KMInternalUtils::traverseObject(
      Dictionary{{"list", Array{1, "s"}}, {"n", 2}}, [&](const Value& value) -> Value {
        visits.push_back(value.isDictionary() ? "dict" : value.isArray() ? "array" : value.description());
        if (const Number* number = value.number()) return number->intValue() * 10;
        if (value.isString()) return Value();  // the walk keeps the original where the block gives nil
        return value;
      });
  // Children come before their container, and dictionary entries come in key order. So the array's
  // items precede it, and "list" precedes "n". Numbers come back multiplied by ten, while the
  // string keeps its value.
  EXPECT_EQ(visits, (std::vector<std::string>{"1", "s", "array", "2", "dict"}));
  EXPECT_EQ(result, Value(Dictionary{{"list", Array{10, "s"}}, {"n", 20}}));
}

TEST(KMInternalUtilsTest, TraversalVisitsEachObjectOnceAcrossCycles) {
  const auto node = std::make_shared<Node>();
  const auto child = std::make_shared<Node>();
  // node refers to itself and child refers back to node, so a walk that did not track visited
  // objects would never end.
  node->data.set("self", node);
  node->data.set("child", child);
  child->data.set("parent", node);
  child->data.set("tags", Array{"t"});

  std::vector<std::string> visits;
  KMInternalUtils::traverseObject(Array{node, node}, [&](const Value& value) {
    if (value.object() == node) visits.push_back("node");
    if (value.object() == child) visits.push_back("child");
    if (value.isString()) visits.push_back(*value.string());
    return value;
  });
  // The array holds node twice, node reaches itself through self, and child reaches node through
  // parent. Even so, each object is reported once, children first: the "t" in child's tags, then
  // child, then node.
  EXPECT_EQ(visits, (std::vector<std::string>{"t", "child", "node"}));
  node->data.clear();  // break the cycle so both are freed
}

TEST(KMInternalUtilsTest, SplitsArraysIntoSegments) {
  const auto numbers = [](int count) {
    Array array;
    for (int i = 0; i < count; ++i) array.push_back(i);
    return array;
  };
  const struct {
    int count;
    std::size_t maximum;
    std::vector<std::size_t> sizes;
  } cases[] = {{0, 50, {0}}, {50, 50, {50}}, {101, 50, {50, 50, 1}}, {3, 1, {1, 1, 1}}};
  // Segments hold at most maximum items, with only the last one shorter, so 101 items at 50 give
  // 50, 50 and 1. An empty array still yields one empty segment.
  for (const auto& c : cases) {
    const auto segments = KMInternalUtils::arrayBySplittingArray(numbers(c.count), c.maximum);
    std::vector<std::size_t> sizes;
    Array joined;
    for (const Array& segment : segments) {
      sizes.push_back(segment.size());
      for (const Value& value : segment) joined.push_back(value);
    }
    EXPECT_EQ(sizes, c.sizes) << c.count;
    // Joining the segments back must reproduce the original items in order.
    EXPECT_EQ(joined, numbers(c.count));
  }
  // A maximum of zero raises invalid-argument.
  EXPECT_EQ(raised([] { KMInternalUtils::arrayBySplittingArray(Array{1}, 0); }).name(),
            platform::Exception::kInvalidArgument);
}

TEST(KMInternalUtilsTest, FormatsWithAtMostTenArguments) {
  // A placeholder with no argument left prints nothing, so three %@ with two arguments give
  // "a-2-".
  EXPECT_EQ(KMInternalUtils::_stringWithFormat("%@-%@-%@", {"a", 2}), "a-2-");
  const std::vector<Value> eleven(11, Value("x"));
  // Eleven arguments exceed the limit of ten and raise a range exception.
  const auto exception = raised([&] { KMInternalUtils::_stringWithFormat("%@", eleven); });
  EXPECT_EQ(exception.name(), platform::Exception::kRange);
  EXPECT_EQ(exception.reason(), "Maximum of 10 format args allowed");
}

TEST(KMInternalUtilsTest, HashesMixTheirInputs) {
  EXPECT_EQ(KMPairHash64(0, 0), 0xf7e009772aeaa2abULL);
  EXPECT_EQ(KMPairHash64(1, 2), 0x15515a81100b5eaaULL);
  // Only the low half of the first survives; the second enters whole.
  EXPECT_EQ(KMPairHash64(0xFFFFFFFF00000001ULL, 1ULL << 40), 0x6ab187f348da6ad4ULL);
  // The double-pair hash is pinned for zeros and a sample pair, and swapping the two inputs
  // changes it.
  EXPECT_EQ(KMHashOfDoublePair(0.0, 0.0), 0xcf6dcaed48886a7dULL);
  EXPECT_EQ(KMHashOfDoublePair(37.5, -122.25), 0x63b4c93641d4782dULL);
  EXPECT_NE(KMHashOfDoublePair(37.5, -122.25), KMHashOfDoublePair(-122.25, 37.5));
}

TEST(KMInternalUtilsTest, MD5IsLowerCaseHex) {
  EXPECT_EQ(KMMD5HexFromString(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(KMMD5HexFromString("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
  // Data and a string with the same bytes hash alike, embedded NUL included, which is why the
  // string is built with an explicit length.
  EXPECT_EQ(KMMD5HexFromData(platform::Data{0xFF, 0x00}), KMMD5HexFromString(std::string("\xFF\0", 2)));
}

TEST(KMInternalUtilsTest, FileSizeOrTheFileError) {
  // The process id keeps parallel runs from sharing the file.
  const auto path = std::filesystem::temp_directory_path() / ("km-size-" + std::to_string(::getpid()));
  std::ofstream(path) << "12345";
  platform::Error error;
  EXPECT_EQ(KMInternalUtils::fileSizeOfFileAtPath(path.string(), &error), 5ULL);
  std::filesystem::remove(path);

  // Once the file is gone, the size is empty and the same error object is filled with the file
  // error's domain, code and path.
  EXPECT_EQ(KMInternalUtils::fileSizeOfFileAtPath(path.string(), &error), std::nullopt);
  EXPECT_EQ(error.domain(), "NSCocoaErrorDomain");
  EXPECT_EQ(error.code(), 260);
  EXPECT_EQ(error.userInfo()["NSFilePath"], Value(path.string()));
}

TEST(KMInternalUtilsTest, ServerTimeZoneAndActions) {
  const std::string original = KMInternalUtils::kumoServerURLString();
  EXPECT_EQ(original, "https://api.kumo.com");
  // The server address is global state, so the original is read first and put back afterwards.
  KMInternalUtils::setKumoServer("http://127.0.0.1:8080");
  EXPECT_EQ(KMInternalUtils::kumoServerURLString(), "http://127.0.0.1:8080");
  KMInternalUtils::setKumoServer(original);

  const char* previousZone = std::getenv("TZ");
  const std::string saved = previousZone ? previousZone : "";
  ::setenv("TZ", "Asia/Tokyo", 1);
  EXPECT_EQ(KMInternalUtils::currentSystemTimeZoneName(), "Asia/Tokyo");
  ::setenv("TZ", "Europe/Paris", 1);
  EXPECT_EQ(KMInternalUtils::currentSystemTimeZoneName(), "Europe/Paris");
  previousZone ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");

  std::vector<Value> received;
  // An empty callable is skipped without raising. A set one gets both arguments, with the null
  // Value passed through as is.
  KMInternalUtils::safePerformSelector({}, 1, 2);
  KMInternalUtils::safePerformSelector(
      [&](const Value& a, const Value& b) {
        received = {a, b};
      },
      "r", Value());
  EXPECT_EQ(received, (std::vector<Value>{"r", Value()}));
}

TEST(KMInternalUtilsTest, SynchronizationQueuesReenterThemselves) {
  const Node owner;
  // A queue made from an object is labelled with the object's class name followed by
  // .synchronizationQueue, while other is made from a plain string.
  const auto queue = KMCreateObjectSynchronizationQueue(owner);
  const auto other = KMCreateObjectSynchronizationQueue("Other");
  EXPECT_EQ(queue->label(), "Node.synchronizationQueue");

  std::vector<std::string> steps;
  KMDispatchSyncSafely(queue, [&] {
    EXPECT_EQ(platform::DispatchQueue::current(), queue.get());
    // A synchronous dispatch to the queue already running would wait on itself, so the nested
    // block runs inline. A different queue runs its block on that queue, as current() shows.
    KMDispatchSyncSafely(queue, [&] {
      steps.push_back("inline");
      EXPECT_EQ(platform::DispatchQueue::current(), queue.get());
    });
    KMDispatchSyncSafely(other, [&] {
      steps.push_back("other");
      EXPECT_EQ(platform::DispatchQueue::current(), other.get());
    });
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"inline", "other"}));

  // An exception raised inside the block reaches the caller of KMDispatchSyncSafely.
  const auto exception = raised([&] {
    KMDispatchSyncSafely(queue, [] { platform::Exception::raise(platform::Exception::kGeneric, "inside"); });
  });
  EXPECT_EQ(exception.reason(), "inside");
}

}  // namespace
