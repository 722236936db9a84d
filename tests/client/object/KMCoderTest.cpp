/*
 * Checks the encoders and decoders that convert values to and from the backend's JSON forms. Typed
 * values become dictionaries tagged with "__type" and field operations use "__op". The encoders
 * here differ in how they treat KMObjects: dropped, refused, written as pointers, or written by
 * local id. StubFile is a file reference whose dirty flag, name and URL are fixed at construction.
 * TearDown clears any file maker a test installed, so the decoder's file handling does not leak
 * into later tests.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../../support/LogCapture.h"
#include "ObjectTestSupport.h"
#include "client/object/KMACL.h"
#include "client/object/KMDecoder.h"
#include "client/object/KMEncoder.h"
#include "client/object/KMFileReference.h"
#include "client/object/KMGeoPoint.h"
#include "client/object/KMIncrementOperation.h"
#include "client/object/KMJSONSerialization.h"
#include "client/object/KMKnownKumoObjectDecoder.h"
#include "client/object/KMNoObjectEncoder.h"
#include "client/object/KMObject.h"
#include "client/object/KMPointerObjectEncoder.h"
#include "client/object/KMRelation.h"
#include "client/object/KMSetOperation.h"
#include "platform/foundation/JSON.h"

namespace {

using objecttest::reasonOf;
using platform::Array;
using platform::Dictionary;
using platform::Value;

std::string json(const Value& value) {
  return platform::JSON::write(value);
}

// A file reference that reports the dirty flag, name and URL it was given at construction.
class StubFile : public KMFileReference {
 public:
  StubFile(bool dirty, std::optional<std::string> name, std::optional<std::string> url)
      : dirty_(dirty), name_(std::move(name)), url_(std::move(url)) {}
  bool isDirty() const override { return dirty_; }
  std::optional<std::string> name() const override { return name_; }
  std::optional<std::string> urlString() const override { return url_; }

 private:
  bool dirty_;
  std::optional<std::string> name_;
  std::optional<std::string> url_;
};

class KMCoderTest : public objecttest::ObjectTest {
 protected:
  void TearDown() override {
    // Resets the maker that DecodesEveryValueForm installs.
    KMFileReference::setMaker({});
    ObjectTest::TearDown();
  }
};

TEST_F(KMCoderTest, EncodesEveryValueForm) {
  const auto saved = KMObject::objectWithoutDataWithClassName("Thing", "t1");
  const auto acl = KMACL::ACL();
  acl->setPublicReadAccess(true);
  const auto relation = KMRelation::relationWithTargetClass("Thing");
  relation->_addKnownObject(saved);
  struct Case {
    const char* name;
    Value value;
    std::string expected;
  };
  // Worked forms: 1422707696.789 seconds becomes "2015-01-31T12:34:56.789Z" and the bytes "foo"
  // become base64 "Zm9v". A dirty file writes only its type, with no name or URL. A relation lists
  // its known objects as pointers. An ACL is written as its plain dictionary, with no tag.
  const std::vector<Case> cases = {
      {"date", platform::Date::fromSecondsSince1970(1422707696.789),
       R"({"__type":"Date","iso":"2015-01-31T12:34:56.789Z"})"},
      {"bytes", platform::Data{'f', 'o', 'o'}, R"({"__type":"Bytes","base64":"Zm9v"})"},
      {"saved file", std::make_shared<StubFile>(false, "a.png", "http://x/a.png"),
       R"({"__type":"File","url":"http://x/a.png","name":"a.png"})"},
      {"dirty file", std::make_shared<StubFile>(true, "a.png", std::nullopt), R"({"__type":"File"})"},
      {"pointer", saved, R"({"__type":"Pointer","objectId":"t1","className":"Thing"})"},
      {"geo point", KMGeoPoint::geoPointWithLatitude(1.5, -2),
       R"({"__type":"GeoPoint","latitude":1.5,"longitude":-2})"},
      {"acl", acl, R"({"*":{"read":true}})"},
      {"relation", relation,
       R"({"__type":"Relation","className":"Thing","objects":[{"__type":"Pointer","objectId":"t1","className":"Thing"}]})"},
      {"operation", KMIncrementOperation::incrementWithAmount(2), R"({"__op":"Increment","amount":2})"},
      {"containers", Dictionary{{"a", Array{platform::Date(0), Value::null(), "s"}}},
       R"({"a":[{"__type":"Date","iso":"1970-01-01T00:00:00.000Z"},null,"s"]})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json(KMPointerObjectEncoder::objectEncoder()->encodeObject(c.value)), c.expected) << c.name;
}

TEST_F(KMCoderTest, EachEncoderHasItsOwnRuleForObjects) {
  const auto unsaved = KMObject::objectWithClassName("Thing");
  const Value inArray = Array{unsaved};
  // The plain encoder turns an object into nil.
  EXPECT_TRUE(KMEncoder::objectEncoder()->encodeObject(unsaved).isNil());
  // The no-object encoder refuses any object, even one nested in an array.
  EXPECT_EQ(reasonOf([&] { KMNoObjectEncoder::objectEncoder()->encodeObject(inArray); }),
            "KMObjects are not allowed here.");
  // The pointer encoder refuses an unsaved object because it has no objectId to point to.
  EXPECT_EQ(reasonOf([&] {
              KMPointerObjectEncoder::objectEncoder()->encodeObject(Dictionary{{"k", unsaved}});
            }),
            "Tried to save an object with a new, unsaved child.");
  // The object has no local id until an encoder that writes local ids first needs one.
  EXPECT_FALSE(unsaved->localId());
  const Value pointer = KMPointerOrLocalIdObjectEncoder::objectEncoder()->encodeObject(inArray);
  ASSERT_TRUE(unsaved->localId());
  EXPECT_EQ(json(pointer),
            R"([{"__type":"Pointer","localId":")" + *unsaved->localId() + R"(","className":"Thing"}])");
  // An operation inside a value always writes unsaved objects by local id.
  const Value operation = KMSetOperation::setWithValue(Array{unsaved});
  EXPECT_EQ(json(KMPointerObjectEncoder::objectEncoder()->encodeObject(operation)), json(pointer));
}

TEST_F(KMCoderTest, DecodesEveryValueForm) {
  // With this maker, a "File" dictionary decodes to a StubFile carrying the name and URL from the
  // JSON.
  KMFileReference::setMaker(
      [](const std::optional<std::string>& name, const std::optional<std::string>& url) {
        return Value(std::make_shared<StubFile>(false, name, url));
      });
  const auto decoder = KMDecoder::objectDecoder();
  const auto decode = [&](const std::string& text) {
    return decoder->decodeObject(platform::JSON::parse(text));
  };

  EXPECT_EQ(decode(R"({"__type":"Date","iso":"2015-01-31T12:34:56.789Z"})"),
            Value(platform::Date::fromSecondsSince1970(1422707696.789)));
  EXPECT_EQ(decode(R"({"__type":"Bytes","base64":"Zm9v"})"), Value(platform::Data{'f', 'o', 'o'}));
  EXPECT_EQ(decode(R"({"__type":"GeoPoint","latitude":1,"longitude":2})"),
            Value(KMGeoPoint::geoPointWithLatitude(1, 2)));
  const auto file = decode(R"({"__type":"File","name":"a","url":"u"})").object<KMFileReference>();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->urlString(), "u");

  const auto pointer =
      decode(R"({"__type":"Pointer","objectId":"t1","className":"Thing"})").object<KMObject>();
  EXPECT_EQ(pointer->objectId(), "t1");
  // A pointer decodes to an object that has only its id, with no data.
  EXPECT_FALSE(pointer->isDataAvailable());
  const auto byLocalId =
      decode(R"({"__type":"Pointer","objectId":"t1","localId":"local_0123456789abcdef","className":"Thing"})")
          .object<KMObject>();
  EXPECT_EQ(byLocalId->localId(), "local_0123456789abcdef");
  // When a pointer carries a localId, the local id is used and objectId stays empty.
  EXPECT_FALSE(byLocalId->objectId());

  // An "Object" form decodes with its fields, including nested typed values such as the date, and
  // counts as having data.
  const auto whole =
      decode(
          R"({"__type":"Object","className":"Thing","objectId":"w1","title":"t","when":{"__type":"Date","iso":"2015-01-31T12:34:56.789Z"}})")
          .object<KMObject>();
  EXPECT_EQ(whole->objectId(), "w1");
  EXPECT_TRUE(whole->isDataAvailable());
  EXPECT_TRUE(whole->objectForKey("when").date());
  EXPECT_FALSE(whole->allKeys().empty());

  const auto relation = decode(R"({"__type":"Relation","className":"C","objects":[]})").object<KMRelation>();
  EXPECT_EQ(relation->targetClass(), "C");
  EXPECT_TRUE(relation->state().knownObjects.empty());

  // An unknown "__type" is passed through unchanged.
  EXPECT_EQ(json(decode(R"({"__type":"Unknown","x":1})")), R"({"__type":"Unknown","x":1})");
  // "__op" wins over "__type", so this decodes as a field operation.
  EXPECT_TRUE(KMFieldOperationFromValue(decode(R"({"__op":"Delete","__type":"Date"})")));
  EXPECT_EQ(json(decode(R"({"a":[{"b":1}]})")), R"({"a":[{"b":1}]})");
  // A latitude that is not a number raises, and the message names the value.
  EXPECT_EQ(reasonOf([&] { decode(R"({"__type":"GeoPoint","latitude":"north","longitude":2})"); }),
            "Invalid latitude type passed: north");
}

TEST_F(KMCoderTest, AnUnreadableDateStaysUndecodedWithAWarning) {
  testsupport::LogCapture log;
  const Value decoded =
      KMDecoder::objectDecoder()->decodeObject(platform::JSON::parse(R"({"__type":"Date","iso":"soon"})"));
  // An iso text that cannot be read leaves the dictionary undecoded; the decoder logs a warning
  // quoting the text instead of raising.
  EXPECT_EQ(json(decoded), R"({"__type":"Date","iso":"soon"})");
  EXPECT_TRUE(log.contains("[Warning]"));
  EXPECT_TRUE(log.contains("soon"));
}

TEST_F(KMCoderTest, KnownObjectDecoderHandsBackObjectsInHand) {
  const auto child = KMObject::objectWithoutDataWithClassName("Thing", "c1");
  // Pointers whose id is in the map decode to that same instance; other ids get a different
  // object.
  const auto decoder = KMKnownKumoObjectDecoder::decoderWithFetchedObjects({{"c1", child}});
  EXPECT_EQ(
      decoder
          ->decodeObject(platform::JSON::parse(R"({"__type":"Pointer","objectId":"c1","className":"Thing"})"))
          .object<KMObject>(),
      child);
  EXPECT_NE(
      decoder
          ->decodeObject(platform::JSON::parse(R"({"__type":"Pointer","objectId":"c2","className":"Thing"})"))
          .object<KMObject>(),
      child);
}

TEST_F(KMCoderTest, JSONSerializationLogsOnlyForMalformedText) {
  testsupport::LogCapture log;
  // A missing file gives nil without logging the JSON error; only malformed text logs it.
  EXPECT_TRUE(KMJSONSerialization::JSONObjectFromFileAtPath(root_ + "/missing.json").isNil());
  EXPECT_FALSE(log.contains("JSON deserialization failed"));
  std::ofstream(root_ + "/bad.json") << "{nope";
  EXPECT_TRUE(KMJSONSerialization::JSONObjectFromFileAtPath(root_ + "/bad.json").isNil());
  EXPECT_TRUE(log.contains("[Error]: JSON deserialization failed with error:"));
  // Keys are written in insertion order, "b" before "a".
  EXPECT_EQ(KMJSONSerialization::stringFromJSONObject(Dictionary{{"b", 1}, {"a", true}}),
            R"({"b":1,"a":true})");
  // A Date is not a JSON value, so direct serialization raises.
  EXPECT_EQ(reasonOf([] { KMJSONSerialization::dataFromJSONObject(platform::Date(0)); }),
            "KMObject values must be serializable to JSON");
}

}  // namespace
