/*
 * Tests how KMObject tracks changes through a queue of operation sets. New changes go into the
 * last set. startSave hands back the set to send, and later changes queue behind it.
 * _mergeAfterSaveWithResult either applies the sent set to the server data (on a result) or merges
 * it forward into the next set (on nullopt). Fetch merges, revert, the REST dictionary round trip
 * and local-id resolution are checked against the same server data, estimated data and queue.
 */
#include <gtest/gtest.h>

#include "../../support/LogCapture.h"
#include "ObjectTestSupport.h"
#include "client/object/KMACL.h"
#include "client/object/KMDecoder.h"
#include "client/object/KMDeleteOperation.h"
#include "client/object/KMIncrementOperation.h"
#include "client/object/KMObject.h"
#include "client/object/KMObjectLocalIdStore.h"
#include "client/object/KMPointerOrLocalIdObjectEncoder.h"
#include "client/object/KMRelationOperation.h"
#include "client/object/KMRemoveOperation.h"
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

Dictionary parse(const std::string& text) {
  return *platform::JSON::parse(text).dictionary();
}

// Renders as JSON the dictionary that _convertToDictionaryForSaving builds for one operation set.
std::string saveBody(const KMObject::Pointer& object, const KMOperationSet& set) {
  return json(object->_convertToDictionaryForSaving(set, *KMPointerOrLocalIdObjectEncoder::objectEncoder()));
}

class KMObjectChangeTrackingTest : public objecttest::ObjectTest {
 protected:
  // Holds a reference to the shared object decoder, which every merge in these tests uses.
  const KMDecoder& decoder = *KMDecoder::objectDecoder();
};

TEST_F(KMObjectChangeTrackingTest, SuccessfulSaveAppliesTheSentSetAndMergesTheResult) {
  const auto object = KMObject::objectWithClassName("Thing");
  object->setObject("a", "title");
  object->incrementKey("count");
  // From here on, changes go into a new set behind the one returned, so "b" stays outstanding
  // while "a" is in flight.
  const auto sent = object->startSave();
  object->setObject("b", "title");  // made while the save is in flight
  EXPECT_TRUE(object->_hasOutstandingOperations());
  // The body carries only the sent set: title "a", not the later "b".
  EXPECT_EQ(saveBody(object, *sent), R"({"title":"a","count":{"__op":"Increment","amount":1}})");

  // The sent set is applied to the server data: count grows from nothing to 1. Because the result
  // has only createdAt, updatedAt takes the same time.
  object->_mergeAfterSaveWithResult(parse(R"({"objectId":"t1","createdAt":"2015-01-31T12:34:56.789Z"})"),
                                    decoder);
  EXPECT_FALSE(object->_hasOutstandingOperations());
  EXPECT_EQ(object->objectId(), "t1");
  EXPECT_EQ(object->updatedAt(), object->createdAt());
  EXPECT_EQ(json(object->_state()->serverData()), R"({"title":"a","count":1})");
  // The unsaved "b" still wins in the estimated value and keeps the object dirty for that key.
  EXPECT_EQ(object->objectForKey("title"), Value("b"));
  EXPECT_TRUE(object->isDirty());
  EXPECT_TRUE(object->isDirtyForKey("title"));
}

// On nullopt the in-flight increment of 2 merges under the later increment of 1, giving one
// increment of 3 and an estimated count of 3.
TEST_F(KMObjectChangeTrackingTest, FailedSaveCarriesItsChangesIntoTheNextSave) {
  const auto object = KMObject::objectWithoutDataWithClassName("Thing", "t1");
  object->incrementKey("count", 2);
  object->startSave();
  object->incrementKey("count");
  object->_mergeAfterSaveWithResult(std::nullopt, decoder);
  EXPECT_FALSE(object->_hasOutstandingOperations());
  EXPECT_EQ(saveBody(object, *object->unsavedChanges()), R"({"count":{"__op":"Increment","amount":3}})");
  EXPECT_EQ(object->objectForKey("count"), Value(3));
}

// A remove cannot merge after a delete, so the failed set is kept as its own entry at the head of
// the queue, and a log line records that.
TEST_F(KMObjectChangeTrackingTest, FailedSaveThatCannotMergeStaysQueuedOnItsOwn) {
  const auto object = KMObject::objectWithoutDataWithClassName("Thing", "t1");
  object->_mergeAfterFetchWithResult(parse(R"({"list":[1]})"), decoder, true);
  object->removeObjectForKey("list");
  object->startSave();
  object->removeObject(1, "list");  // cannot follow the delete in flight
  // Collects log output from here on, so the message written by the failed merge can be checked.
  testsupport::LogCapture log;
  object->_mergeAfterSaveWithResult(std::nullopt, decoder);
  const auto queue = object->operationSetQueue();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0]->objectForKey("list")->description(), "delete");
  EXPECT_TRUE(std::dynamic_pointer_cast<KMRemoveOperation>(queue[1]->objectForKey("list")));
  // Applied in order, the delete and then the remove on nothing give an estimated [].
  EXPECT_EQ(object->objectForKey("list"), Value(Array{}));
  EXPECT_TRUE(log.contains("The changes of a failed save stay queued on their own"));
}

// An operation that raises leaves both the unsaved set and the estimated values exactly as they
// were. Text cannot take an increment, and a pending add cannot be followed by one.
TEST_F(KMObjectChangeTrackingTest, AnOperationThatCannotApplyOrMergeChangesNothing) {
  const auto object = KMObject::objectWithClassName("Thing");
  object->setObject("text", "title");
  object->addObject(1, "list");
  const std::string before = saveBody(object, *object->unsavedChanges());
  EXPECT_EQ(reasonOf([&] { object->incrementKey("title"); }), "You cannot increment a non-number.");
  EXPECT_EQ(reasonOf([&] { object->incrementKey("list"); }),
            "Operation is invalid after previous operation.");
  EXPECT_EQ(saveBody(object, *object->unsavedChanges()), before);
  EXPECT_EQ(object->objectForKey("list"), Value(Array{1}));
  EXPECT_EQ(object->objectForKey("title"), Value("text"));
}

// A dirty child makes its parent dirty only when it sits directly under a key. isDirty(false)
// leaves children out, and a child held only inside an array does not count.
TEST_F(KMObjectChangeTrackingTest, DirtyChildrenCountOnlyDirectlyUnderAKey) {
  const auto child = KMObject::objectWithoutDataWithClassName("Child", "c1");
  const auto parent = KMObject::objectWithoutDataWithClassName("Parent", "p1");
  parent->_mergeAfterFetchWithResult(Dictionary{{"child", child}}, decoder, true);
  parent->_mergeAfterFetchWithResult(Dictionary{{"child", child}, {"list", Array{child}}}, decoder, true);
  EXPECT_FALSE(parent->isDirty());
  child->setObject(1, "n");
  EXPECT_TRUE(parent->isDirty());
  EXPECT_FALSE(parent->isDirty(false));

  const auto listParent = KMObject::objectWithoutDataWithClassName("Parent", "p2");
  listParent->_mergeAfterFetchWithResult(Dictionary{{"list", Array{child}}}, decoder, true);
  EXPECT_FALSE(listParent->isDirty());
  // A cycle ends the walk.
  child->_mergeAfterFetchWithResult(Dictionary{{"back", parent}}, decoder, false);
  child->revert();
  EXPECT_FALSE(parent->isDirty());
  // Objects holding each other keep each other alive: the test lets go of the cycle it made.
  child->_mergeAfterFetchWithResult({}, decoder, true);
}

// revert drops only the unsaved set: the in-flight set keeps "inFlight". A key set only in the
// dropped set has no data and raises on read.
TEST_F(KMObjectChangeTrackingTest, RevertKeepsKeysOfSavesInFlight) {
  const auto object = KMObject::objectWithoutDataWithClassName("Thing", "t1");
  object->setObject(1, "inFlight");
  object->startSave();
  object->setObject(2, "unsaved");
  object->revert();
  EXPECT_EQ(object->objectForKey("inFlight"), Value(1));
  EXPECT_EQ(reasonOf([&] { object->objectForKey("unsaved"); }),
            "Key \"unsaved\" has no data.  Call fetchIfNeeded before getting its value.");

  object->setObject(3, "other");
  // Reverting a key set only locally leaves no data for it at all.
  object->revertObjectForKey("other");
  EXPECT_FALSE(object->isDataAvailableForKey("other"));
}

// A complete fetch replaces the server data wholesale: the second one drops "b" and the ACL. The
// first reads public read access from the "*" entry.
TEST_F(KMObjectChangeTrackingTest, FetchResultsReplaceOldKeysWhenComplete) {
  const auto object = KMObject::objectWithoutDataWithClassName("Thing", "t1");
  object->_mergeAfterFetchWithResult(parse(R"({"a":1,"b":2,"ACL":{"*":{"read":true}}})"), decoder, true);
  EXPECT_TRUE(object->ACL()->getPublicReadAccess());
  object->_mergeAfterFetchWithResult(parse(R"({"a":3})"), decoder, true);
  EXPECT_EQ(json(object->_state()->serverData()), R"({"a":3})");
  EXPECT_FALSE(object->isDirty());
}

// The REST dictionary stores class, completeness, pending deletion, timestamps and the queued
// sets. uuids receives one entry for each stored set, here the single set that holds the
// increment.
TEST_F(KMObjectChangeTrackingTest, RESTDictionaryRoundTrip) {
  const auto object = KMObject::objectWithoutDataWithClassName("Thing", "t1");
  object->_mergeAfterFetchWithResult(parse(R"({"updatedAt":"2015-01-31T12:34:56.789Z","title":"a"})"),
                                     decoder, true);
  object->incrementKey("count");
  std::vector<std::string> uuids;
  const Dictionary stored =
      object->RESTDictionaryWithObjectEncoder(*KMPointerOrLocalIdObjectEncoder::objectEncoder(), &uuids);
  ASSERT_EQ(uuids.size(), 1u);
  EXPECT_EQ(stored["className"], Value("Thing"));
  EXPECT_EQ(stored["__complete"], Value(true));
  EXPECT_EQ(stored["isDeletingEventually"], Value(0));
  EXPECT_EQ(stored["updatedAt"], Value("2015-01-31T12:34:56.789Z"));
  EXPECT_EQ(json(*stored["__operations"].array()->at(0).dictionary()->find("count")),
            R"({"__op":"Increment","amount":1})");

  // Read into a fresh object, whose empty unsaved set is newer than the stored one.
  const auto restored = KMObject::objectWithoutDataWithClassName("Thing", "t1");
  // The fresh object takes the stored server fields and also takes the stored increment as its
  // unsaved change.
  restored->mergeFromRESTDictionary(stored, decoder);
  EXPECT_EQ(restored->objectForKey("title"), Value("a"));
  EXPECT_EQ(restored->objectForKey("count"), Value(1));
  EXPECT_TRUE(restored->isDataAvailable());
  EXPECT_EQ(restored->unsavedChanges()->objectForKey("count")->description(), "increment by 1");
}

// The object's newer updatedAt keeps its own title. A key that only the stored form has still
// becomes known, with a nil value.
TEST_F(KMObjectChangeTrackingTest, RESTDictionaryOlderThanTheObjectKeepsTheObjectsFields) {
  const auto object = KMObject::objectWithoutDataWithClassName("Thing", "t1");
  object->_mergeAfterFetchWithResult(parse(R"({"updatedAt":"2020-01-01T00:00:00.000Z","title":"new"})"),
                                     decoder, false);
  object->mergeFromRESTDictionary(
      parse(
          R"({"updatedAt":"2015-01-01T00:00:00.000Z","title":"old","extra":1,"__complete":true,"__operations":[]})"),
      decoder);
  EXPECT_EQ(object->objectForKey("title"), Value("new"));
  EXPECT_TRUE(object->isDataAvailableForKey("extra"));
  EXPECT_TRUE(object->objectForKey("extra").isNil());

  // Without any time in the stored form, an object that has one takes none of the stored fields.
  object->mergeFromRESTDictionary(parse(R"({"title":"stale"})"), decoder);
  EXPECT_EQ(object->objectForKey("title"), Value("new"));
}

TEST_F(KMObjectChangeTrackingTest, StoredSetsWithoutATimeCountAsTheOldest) {
  const auto object = KMObject::objectWithClassName("Thing");
  object->setObject(2, "count");
  // The stored set has no time, so it counts as the oldest. The local set of 2 wins over the
  // stored increment, while "other", set only there, comes through as 5.
  object->mergeFromRESTDictionary(
      parse(
          R"({"__complete":true,"__operations":[{"__uuid":"A","count":{"__op":"Increment","amount":1},"other":5}]})"),
      decoder);
  // The stored sets merge under the local one, which was changed later.
  EXPECT_EQ(object->unsavedChanges()->objectForKey("count")->description(), "set to 2");
  EXPECT_EQ(object->unsavedChanges()->objectForKey("other")->description(), "set to 5");
  EXPECT_EQ(object->objectForKey("other"), Value(5));
}

TEST_F(KMObjectChangeTrackingTest, SaveEventuallySetsSitBeforeTheUnsavedChanges) {
  const auto object = KMObject::objectWithoutDataWithClassName("Thing", "t1");
  const std::string stored = R"({"__operations":[{"__uuid":"E","__isSaveEventually":true,"__updatedAt":)"
                             R"({"__type":"Date","iso":"2015-01-01T00:00:00.000Z"},"n":1}]})";
  // The same stored save-eventually set is merged twice. The queue then holds two sets, with E
  // first, and the estimated data reflects its n.
  object->mergeFromRESTDictionary(parse(stored), decoder);
  object->mergeFromRESTDictionary(parse(stored), decoder);
  const auto queue = object->operationSetQueue();
  ASSERT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue[0]->uuid(), "E");
  EXPECT_TRUE(queue[0]->isSaveEventually());
  EXPECT_EQ(object->_estimatedData()["n"], Value(1));
}

// Only the selected keys become available, including "other", which the result lacks. The object
// as a whole is still not marked available.
TEST_F(KMObjectChangeTrackingTest, ObjectsFromResultDictionaries) {
  const auto object = KMObject::_objectFromDictionary(parse(R"({"objectId":"x","title":"t"})"), "Thing",
                                                      std::vector<std::string>{"title", "other"});
  EXPECT_EQ(object->kumoClassName(), "Thing");
  EXPECT_FALSE(object->isDataAvailable());
  EXPECT_TRUE(object->isDataAvailableForKey("other"));
  EXPECT_EQ(object->objectForKey("title"), Value("t"));
}

// The local id is created once and then reused. Resolving it before the object is saved raises.
TEST_F(KMObjectChangeTrackingTest, LocalIdsResolveThroughTheStore) {
  const auto object = KMObject::objectWithClassName("Thing");
  const std::string localId = object->getOrCreateLocalId();
  EXPECT_EQ(object->getOrCreateLocalId(), localId);
  EXPECT_TRUE(KMObjectLocalIdStore::isLocalId(localId));
  EXPECT_EQ(reasonOf([&] { object->resolveLocalId(); }),
            "Tried to save an object with a pointer to a new, unsaved object.");

  // Another object pointing at the same local id learns the id when the first one is saved.
  const auto pointer = KMObject::objectWithoutDataWithClassNameLocalId("Thing", localId);
  object->_mergeAfterSaveWithResult(parse(R"({"objectId":"saved1"})"), decoder);
  // After the save, the saved object drops its local id. Another object holding that id gets the
  // objectId and becomes dirty when it resolves. Resolving again, or asking it for a new local id,
  // raises.
  EXPECT_FALSE(object->localId());
  pointer->resolveLocalId();
  EXPECT_EQ(pointer->objectId(), "saved1");
  EXPECT_TRUE(pointer->isDirty());
  EXPECT_EQ(reasonOf([&] { pointer->resolveLocalId(); }),
            "Tried to resolve a localId for an object with no localId.");
  EXPECT_EQ(reasonOf([&] { pointer->getOrCreateLocalId(); }),
            "A localId should not be created for an object with an objectId.");
}

}  // namespace
