/*
 * Tests KMOperationSet, the set of field operations queued for a save. It covers the stored REST
 * form and reading it back, how plain values and ACLs decode, and merging an older set under a
 * newer one. It also checks KMObjectEstimatedData applying a queue of sets over server data in
 * order. A last test covers KMObjectState copies, merges and its encoded dictionary.
 */
#include <gtest/gtest.h>

#include "ObjectTestSupport.h"
#include "client/object/KMACL.h"
#include "client/object/KMDecoder.h"
#include "client/object/KMDeleteOperation.h"
#include "client/object/KMIncrementOperation.h"
#include "client/object/KMObjectEstimatedData.h"
#include "client/object/KMObjectState.h"
#include "client/object/KMObjectUtilities.h"
#include "client/object/KMOperationSet.h"
#include "client/object/KMPointerOrLocalIdObjectEncoder.h"
#include "client/object/KMSetOperation.h"
#include "platform/foundation/JSON.h"

namespace {

using platform::Dictionary;
using platform::Value;

// Parses the JSON text and decodes it as an operation set with the object decoder; the text must
// hold a JSON object for dictionary() to be dereferenced.
KMOperationSet::Pointer read(const std::string& text) {
  return KMOperationSet::operationSetFromRESTDictionary(*platform::JSON::parse(text).dictionary(),
                                                        *KMDecoder::objectDecoder());
}

class KMOperationSetTest : public objecttest::ObjectTest {};

TEST_F(KMOperationSetTest, StoredFormReadsBack) {
  const auto set = KMOperationSet::operationSet();
  // A new set gets a 36-character uuid, the length of a hyphenated UUID string.
  EXPECT_EQ(set->uuid().size(), 36u);
  set->setObject(KMIncrementOperation::incrementWithAmount(1), "n");
  set->setIsSaveEventually(true);
  set->setUpdatedAt(platform::Date::fromSecondsSince1970(1422707696.789));
  std::vector<std::string> uuids;
  // Encoding appends the set's uuid to the vector passed in, and writes the save-eventually flag
  // under __isSaveEventually.
  const Dictionary stored =
      set->RESTDictionaryUsingObjectEncoder(*KMPointerOrLocalIdObjectEncoder::objectEncoder(), &uuids);
  EXPECT_EQ(uuids, std::vector<std::string>{set->uuid()});
  EXPECT_EQ(stored["__isSaveEventually"], Value(true));
  const auto back = KMOperationSet::operationSetFromRESTDictionary(stored, *KMDecoder::objectDecoder());
  EXPECT_EQ(back->uuid(), set->uuid());
  EXPECT_TRUE(back->isSaveEventually());
  // Dividing microseconds by 1000 compares to the millisecond, e.g. 1422707696789000 becomes
  // 1422707696789 on both sides.
  EXPECT_EQ(back->updatedAt()->microsecondsSince1970() / 1000,
            set->updatedAt()->microsecondsSince1970() / 1000);
  EXPECT_EQ(back->objectForKey("n")->description(), "increment by 1");
}

TEST_F(KMOperationSetTest, ReadsPlainValuesAsSetsAndTheACLAsAList) {
  // A plain value becomes a set operation, a dictionary with __op becomes that operation, and the
  // ACL decodes to a KMACL inside a set. A set read without a uuid still gets one and has no
  // updatedAt.
  const auto set = read(R"({"k":3,"i":{"__op":"Increment","amount":1},"ACL":{"*":{"read":true}}})");
  EXPECT_NE(set->uuid(), "");
  EXPECT_FALSE(set->updatedAt());
  EXPECT_EQ(set->objectForKey("k")->description(), "set to 3");
  EXPECT_EQ(set->objectForKey("i")->description(), "increment by 1");
  const auto acl =
      std::dynamic_pointer_cast<KMSetOperation>(set->objectForKey("ACL"))->value().object<KMACL>();
  ASSERT_TRUE(acl);
  EXPECT_TRUE(acl->getPublicReadAccess());
  // An ACL entry carrying __op Delete decodes to a delete operation, not a list.
  EXPECT_TRUE(std::dynamic_pointer_cast<KMDeleteOperation>(
      read(R"({"ACL":{"__op":"Delete"}})")->objectForKey("ACL")));
}

TEST_F(KMOperationSetTest, MergesAnOlderSetUnderItsOwnOperations) {
  const auto older = KMOperationSet::operationSet();
  older->setObject(KMIncrementOperation::incrementWithAmount(2), "n");
  older->setObject(KMSetOperation::setWithValue("x"), "only");
  const auto newer = KMOperationSet::operationSet();
  newer->setObject(KMIncrementOperation::incrementWithAmount(3), "n");
  // The older increment goes under the newer one, so 2 and 3 combine to 5. A key only in the older
  // set is copied over, and the older set itself is left unchanged.
  newer->mergeOperationSet(*older);
  EXPECT_EQ(newer->objectForKey("n")->description(), "increment by 5");
  EXPECT_EQ(newer->objectForKey("only")->description(), "set to x");
  EXPECT_EQ(older->objectForKey("n")->description(), "increment by 2");
}

TEST_F(KMOperationSetTest, EstimatedDataAppliesTheQueueInOrder) {
  const auto first = KMOperationSet::operationSet();
  first->setObject(KMSetOperation::setWithValue(2), "k");
  const auto second = KMOperationSet::operationSet();
  second->setObject(KMDeleteOperation::operation(), "k");
  // Server data k=1, then set to 2, then delete, leaves k absent, which shows the sets apply in
  // queue order.
  const KMObjectEstimatedData data(Dictionary{{"k", 1}}, {first, second});
  EXPECT_TRUE(data.objectForKey("k").isNil());
  // isObject treats two empty values as equal and an empty value as different from 1.
  EXPECT_TRUE(KMObjectUtilities::isObject({}, {}));
  EXPECT_FALSE(KMObjectUtilities::isObject({}, 1));
}

TEST(KMObjectStateTest, CopiesAndMergesStates) {
  auto state = KMObjectState::stateWithKumoClassName("Thing", "t1", true);
  state->setServerDataObject(1, "a");
  // copyByMutatingWithBlock changes only the copy; the original keeps key a.
  const auto copy =
      state->copyByMutatingWithBlock([](KMObjectState& s) { s.removeServerDataObjectForKey("a"); });
  EXPECT_TRUE(state->serverData().contains("a"));
  EXPECT_FALSE(copy->serverData().contains("a"));

  KMObjectState other("Thing", std::nullopt, false);
  other.setServerDataObject(2, "b");
  // Applying a state with no objectId and the incomplete flag keeps t1 and the complete flag, and
  // adds its server data keys.
  state->applyState(other);
  EXPECT_EQ(state->objectId(), "t1");
  EXPECT_TRUE(state->isComplete());
  EXPECT_EQ(platform::JSON::write(state->serverData()), R"({"a":1,"b":2})");

  KMObjectState bare("Thing", std::nullopt, false);
  // A date encodes as a Date-typed dictionary with an ISO string to milliseconds; Date(0) gives
  // the epoch.
  bare.setServerDataObject(platform::Date(0), "when");
  EXPECT_EQ(platform::JSON::write(bare.dictionaryRepresentationWithObjectEncoder(
                *KMPointerOrLocalIdObjectEncoder::objectEncoder())),
            R"({"when":{"__type":"Date","iso":"1970-01-01T00:00:00.000Z"}})");
  // Parsing the ISO string gives the same instant as 1422707696.789 seconds since 1970.
  bare.setCreatedAtFromString("2015-01-31T12:34:56.789Z");
  EXPECT_EQ(bare.createdAt(), platform::Date::fromSecondsSince1970(1422707696.789));
}

}  // namespace
