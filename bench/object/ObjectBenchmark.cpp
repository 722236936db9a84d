// Decoding a query reply into objects beside RapidJSON's own parse of the same text; setting and reading
// many keys beside a plain dictionary; encoding a save body of many pending operations beside the encoder
// alone over the same values.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>

#include "client/object/KMDecoder.h"
#include "client/object/KMObject.h"
#include "client/object/KMPointerOrLocalIdObjectEncoder.h"
#include "platform/foundation/JSON.h"

namespace {

using platform::Value;

// Builds a query reply of count objects as JSON text; fields vary with i (StudentID cycles through
// 40 values and ClassID through 7), and each object carries a pointer, a date, an array and an
// ACL, so decoding meets several kinds of value.
std::string queryReply(int count) {
  std::string text = R"({"results":[)";
  for (int i = 0; i < count; ++i) {
    if (i) text += ',';
    const std::string n = std::to_string(i);
    text +=
        R"({"objectId":"q)" + n +
        R"(","createdAt":"2015-01-31T12:34:56.789Z","updatedAt":"2015-02-01T08:00:00.)" +
        std::to_string(100 + i % 900) + R"(Z","Content":"Why does question number )" + n +
        R"( matter so much?","StudentID":"s)" + std::to_string(i % 40) +
        R"(","ClassID":{"__type":"Pointer","className":"Class","objectId":"c)" + std::to_string(i % 7) +
        R"("},"TeacherName":"Ms. Example","studentsWhoLiked":["s1","s2","s3"],)"
        R"("DateSent":{"__type":"Date","iso":"2015-01-31T12:34:56.789Z"},"ACL":{"*":{"read":true},"s1":{"write":true}},)"
        R"("Addressed":false,"studentLikesCount":)" +
        std::to_string(i % 5) + "}";
  }
  return text + "]}";
}

const std::string& reply() {
  // Built once on first call and shared by every benchmark in the run, so building the text is
  // never timed.
  static const std::string text = queryReply(1000);
  return text;
}

void BM_RapidJSONParseQueryReply(benchmark::State& state) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(reply().c_str(), reply().size());
    benchmark::DoNotOptimize(document.IsObject());
  }
  // Bytes per iteration are the full reply length, so this rate is the baseline for decoding into
  // objects.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_RapidJSONParseQueryReply)->Unit(benchmark::kMillisecond);

void BM_DecodeQueryReplyIntoObjects(benchmark::State& state) {
  const auto decoder = KMDecoder::objectDecoder();
  for (auto _ : state) {
    // The timed work includes the generic JSON parse before each result dictionary becomes a
    // Question object through the shared decoder.
    const Value parsed = platform::JSON::parse(reply());
    std::vector<KMObject::Pointer> objects;
    // Reserved to the 1,000 results so that growing the vector adds nothing to the figure.
    objects.reserve(1000);
    for (const Value& result : *(*parsed.dictionary())["results"].array())
      objects.push_back(KMObject::_objectFromDictionary(*result.dictionary(), "Question", true, *decoder));
    benchmark::DoNotOptimize(objects.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply().size()));
}
BENCHMARK(BM_DecodeQueryReplyIntoObjects)->Unit(benchmark::kMillisecond);

std::vector<std::string> keys(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("key" + std::to_string(i));
  return names;
}

void BM_PlainDictionarySetAndRead100000Keys(benchmark::State& state) {
  const auto names = keys(100000);
  for (auto _ : state) {
    platform::Dictionary dictionary;
    // Sets and then reads each of the 100,000 keys; the sum keeps the reads from being optimized
    // away.
    for (std::size_t i = 0; i < names.size(); ++i) dictionary.set(names[i], static_cast<int>(i));
    long long sum = 0;
    for (const auto& name : names) sum += dictionary[name].integerValue();
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_PlainDictionarySetAndRead100000Keys)->Unit(benchmark::kMillisecond);

void BM_ObjectSetAndRead100000Keys(benchmark::State& state) {
  const auto names = keys(100000);
  for (auto _ : state) {
    const auto object = KMObject::objectWithClassName("Thing");
    // Same keys and values as the plain dictionary run, so the gap between the two shows what the
    // object adds to each set and read.
    for (std::size_t i = 0; i < names.size(); ++i) object->setObject(static_cast<int>(i), names[i]);
    long long sum = 0;
    for (const auto& name : names) sum += object->objectForKey(name).integerValue();
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ObjectSetAndRead100000Keys)->Unit(benchmark::kMillisecond);

// Picks one of three kinds of value by i % 3: a date offset by i, an array holding a nested
// dictionary, or a string; e.g. i = 4 gives the array {"a", 4, {n: 4}}.
platform::Value pendingValue(int i) {
  if (i % 3 == 0) return platform::Date(1422707696789000LL + i);
  if (i % 3 == 1) return platform::Array{"a", i, platform::Dictionary{{"n", i}}};
  return "text " + std::to_string(i);
}

void BM_EncoderOverTheSameValues(benchmark::State& state) {
  platform::Dictionary values;
  for (int i = 0; i < 100; ++i) values.set("field" + std::to_string(i), pendingValue(i));
  const auto encoder = KMPointerOrLocalIdObjectEncoder::objectEncoder();
  // The same 100 values encoded directly, with no pending operations, as the baseline for the
  // save-body encoding below.
  for (auto _ : state) benchmark::DoNotOptimize(encoder->encodeObject(values));
}
BENCHMARK(BM_EncoderOverTheSameValues)->Unit(benchmark::kMicrosecond);

void BM_EncodeObjectWith100PendingOperations(benchmark::State& state) {
  const auto object = KMObject::objectWithoutDataWithClassName("Thing", "t1");
  for (int i = 0; i < 100; ++i) {
    const std::string key = "field" + std::to_string(i);
    // Every tenth key (i = 9, 19, ... 99) gets an increment instead of a set, so 10 of the 100
    // pending operations are increments.
    if (i % 10 == 9) {
      object->incrementKey(key, i);
    } else {
      object->setObject(pendingValue(i), key);
    }
  }
  const auto encoder = KMPointerOrLocalIdObjectEncoder::objectEncoder();
  // The unsaved changes are taken once before the loop, so only converting them into the save
  // dictionary is timed.
  const auto unsaved = object->unsavedChanges();
  for (auto _ : state) benchmark::DoNotOptimize(object->_convertToDictionaryForSaving(*unsaved, *encoder));
}
BENCHMARK(BM_EncodeObjectWith100PendingOperations)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
