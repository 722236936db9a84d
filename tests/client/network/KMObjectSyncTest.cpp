/*
 * Tests KMObjectSync against the NetworkClientTest fixture, which logs each request and lets
 * failNext inject a reply. The tests cover single save and fetch, saving new children in waves
 * before their root, batches of at most fifty sent concurrently, and how failed or malformed batch
 * replies leave objects dirty for the next save. They also cover cycle detection before any
 * request, fetchAll merging and error reporting, and batched or single deletes that skip unsaved
 * objects.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "NetworkClientFixture.h"
#include "client/network/KMObjectSync.h"
#include "client/object/KMObject.h"
#include "platform/foundation/Exception.h"

namespace {

using networktest::NetworkClientTest;
using platform::Array;
using platform::Value;
using Objects = KMObjectSync::Objects;

// Every object gets "name", so even one with no other key is dirty and will be sent.
KMObject::Pointer newObject(const std::string& className, const std::string& key = "", Value value = {}) {
  auto object = KMObject::objectWithClassName(className);
  object->setObject(Value("x"), "name");
  if (!key.empty()) object->setObject(value, key);
  return object;
}

class KMObjectSyncTest : public NetworkClientTest {
 protected:
  // Method and path of each logged request, in order.
  std::vector<std::string> trail() const {
    std::vector<std::string> lines;
    // Each entry is the method and path, for example "POST /1/batch", in the order sent.
    for (const auto& request : requests()) lines.push_back(request.method + " " + request.path);
    return lines;
  }
  std::size_t batchSize(const networktest::LoggedRequest& request) const {
    const Value body = platform::JSON::parse(request.body);
    // The size is the length of the body's "requests" array.
    return (*body.dictionary())["requests"].array()->size();
  }
  std::string exceptionReason(const std::shared_ptr<TLTask<Value>>& task) {
    task->waitUntilFinished();
    // The test waits for the task, then returns the exception's reason, or "no exception" if there
    // was none.
    return task->exception() ? task->exception()->reason() : "no exception";
  }
};

TEST_F(KMObjectSyncTest, SavesOneObjectThenFetchesIt) {
  const auto question = newObject("Question", "score", Value(3));
  platform::Error error;
  ASSERT_TRUE(KMObjectSync::save(question, &error)) << error.description();
  ASSERT_TRUE(question->objectId());
  EXPECT_FALSE(question->isDirty());
  EXPECT_EQ(trail(), std::vector<std::string>{"POST /1/classes/Question"});

  // A clean object sends nothing.
  clearLog();
  // Saving again with nothing changed must send no request.
  ASSERT_TRUE(KMObjectSync::save(question));
  EXPECT_TRUE(requests().empty());

  // Another client changes it; a fetch brings the change in.
  ASSERT_EQ(request("PUT", "/1/classes/Question/" + *question->objectId(), R"({"score":9})").status, 200);
  const auto copy = KMObject::objectWithoutDataWithClassName("Question", question->objectId());
  ASSERT_TRUE(KMObjectSync::fetch(copy, &error)) << error.description();
  EXPECT_EQ(copy->objectForKey("score"), Value(9));
  EXPECT_EQ(copy->objectForKey("name"), Value("x"));

  const auto unsaved = KMObject::objectWithClassName("Question");
  // An object that was never saved has no id, so the fetch must fail with code 104.
  const auto task = KMObjectSync::fetchInBackground(unsaved);
  task->waitUntilFinished();
  ASSERT_TRUE(task->error());
  EXPECT_EQ(task->error()->code(), 104);
}

TEST_F(KMObjectSyncTest, NestedNewChildrenAreSavedInWavesBeforeTheRoot) {
  const auto grandchild = newObject("Answer");
  const auto child = newObject("Answer", "next", Value(grandchild));
  const auto root = newObject("Question", "answer", Value(child));
  // The three levels are saved in three steps. The grandchild goes alone in a batch, then the
  // child goes in a batch whose body carries the grandchild's new id, then the root's own POST
  // carries the child's id.
  ASSERT_TRUE(KMObjectSync::save(root));
  EXPECT_EQ(trail(),
            (std::vector<std::string>{"POST /1/batch", "POST /1/batch", "POST /1/classes/Question"}));
  const auto logged = requests();
  EXPECT_EQ(batchSize(logged[0]), 1u);
  EXPECT_NE(logged[1].body.find(*grandchild->objectId()), std::string::npos);
  EXPECT_NE(logged[2].body.find(*child->objectId()), std::string::npos);
  EXPECT_FALSE(root->isDirty());
}

TEST_F(KMObjectSyncTest, AHundredAndTwentyChildrenGoInThreeConcurrentBatchesThenTheRoot) {
  Array children;
  for (int i = 0; i < 120; ++i) children.push_back(Value(newObject("Answer", "n", Value(i))));
  const auto root = newObject("Question", "answers", Value(children));
  ASSERT_TRUE(KMObjectSync::save(root));
  const auto logged = requests();
  ASSERT_EQ(logged.size(), 4u);
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(logged[i].path, "/1/batch");
    sizes.push_back(batchSize(logged[i]));
  }
  // The three batches are sent concurrently, so their order is not fixed. Sorting lets 120 be
  // checked as 50, 50 and 20.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 50, 50}));
  EXPECT_EQ(logged[3].path, "/1/classes/Question");
  for (const auto& child : children) EXPECT_TRUE(child.object<KMObject>()->objectId());
}

TEST_F(KMObjectSyncTest, AFailedItemKeepsItsChangesAndStopsTheRoot) {
  const auto first = newObject("Answer");
  const auto second = newObject("Answer", "n", Value(2));
  const auto root = newObject("Question", "answers", Value(Array{Value(first), Value(second)}));
  // In the injected reply the first item succeeds and the second fails with 142. The error's code
  // and message come from the failing entry.
  failNext("/1/batch", 200,
           R"([{"success":{"objectId":"a1","createdAt":"2026-01-01T00:00:00.000Z"}},)"
           R"({"error":{"code":142,"error":"answers need text"}}])");
  platform::Error error;
  EXPECT_FALSE(KMObjectSync::save(root, &error));
  EXPECT_EQ(error.code(), 142);
  EXPECT_EQ(*error.userInfo()["error"].string(), "answers need text");
  // The failure stops the save before the root is sent.
  EXPECT_EQ(trail(), std::vector<std::string>{"POST /1/batch"});
  EXPECT_EQ(first->objectId(), "a1");
  EXPECT_FALSE(second->objectId());
  EXPECT_TRUE(second->isDirtyForKey("n"));
  EXPECT_TRUE(root->isDirtyForKey("answers"));

  // The next save sends what the failed one did not.
  clearLog();
  // The retry sends the second child, then the root.
  ASSERT_TRUE(KMObjectSync::save(root, &error)) << error.description();
  EXPECT_TRUE(second->objectId());
  EXPECT_FALSE(root->isDirty());
}

TEST_F(KMObjectSyncTest, MalformedBatchRepliesFailTheObjectsTheyDoNotAnswer) {
  struct Case {
    std::string name;
    std::string reply;
    bool firstSaved;
  };
  // In the first two cases the first item has a success entry and is saved. A reply that is not an
  // array answers no item. Each unanswered item fails with 107.
  const std::vector<Case> cases = {
      {"shorter than the batch", R"([{"success":{"objectId":"s1"}}])", true},
      {"entry with neither", R"([{"success":{"objectId":"s2"}},{"other":1}])", true},
      {"not an array", R"({"results":[]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto first = newObject("Answer");
    const auto second = newObject("Answer");
    const auto root = newObject("Question", "answers", Value(Array{Value(first), Value(second)}));
    failNext("/1/batch", 200, c.reply);
    platform::Error error;
    EXPECT_FALSE(KMObjectSync::save(root, &error));
    EXPECT_EQ(error.code(), 107);
    EXPECT_EQ(first->objectId().has_value(), c.firstSaved);
    EXPECT_FALSE(second->objectId());
    EXPECT_TRUE(second->isDirty(false));
  }
}

TEST_F(KMObjectSyncTest, AFailedSaveSendsItsChangesAgainNextTime) {
  const auto question = newObject("Question", "score", Value(1));
  ASSERT_TRUE(KMObjectSync::save(question));
  question->setObject(Value(2), "score");
  // Only the next PUT fails. Afterwards the changes stay dirty and the queue holds a single set
  // again.
  failNext("/1/classes/Question", 400, R"({"code":142,"error":"no"})", 1, "PUT");
  EXPECT_FALSE(KMObjectSync::save(question));
  EXPECT_TRUE(question->isDirtyForKey("score"));
  EXPECT_EQ(question->operationSetQueue().size(), 1u);
  ASSERT_TRUE(KMObjectSync::save(question));
  const auto stored = request("GET", "/1/classes/Question/" + *question->objectId());
  EXPECT_NE(stored.body.find(R"("score":2)"), std::string::npos) << stored.body;
}

TEST_F(KMObjectSyncTest, CyclesOfNewObjectsRaiseAndLeaveNoClosedSetBehind) {
  const auto a = newObject("Node");
  const auto b = newObject("Node", "next", Value(a));
  a->setObject(Value(b), "next");
  // A cycle of new objects is found before any request is sent, and both queues are left as they
  // were.
  EXPECT_EQ(exceptionReason(KMObjectSync::saveInBackground(a)), "Found a circular dependency when saving.");
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(a->operationSetQueue().size(), 1u);
  EXPECT_EQ(b->operationSetQueue().size(), 1u);

  // A saved object whose pending change points back at a new one: no wave can go first.
  const auto saved = newObject("Node");
  ASSERT_TRUE(KMObjectSync::save(saved));
  clearLog();
  // The saved object's pending change points at the new object, and the new object points back at
  // it, so neither can be saved first.
  const auto fresh = newObject("Node", "next", Value(saved));
  saved->setObject(Value(fresh), "next");
  EXPECT_EQ(exceptionReason(KMObjectSync::saveInBackground(fresh)),
            "Unable to save a KMObject with a relation to a cycle.");
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(saved->isDirtyForKey("next"));
  EXPECT_EQ(saved->operationSetQueue().size(), 1u);
}

TEST_F(KMObjectSyncTest, ARootWhoseOnlyChangesAreInItsChildrenSendsNoCommandAndClosesNothing) {
  const auto child = newObject("Answer");
  const auto root = newObject("Question", "answer", Value(child));
  ASSERT_TRUE(KMObjectSync::save(root));
  child->setObject(Value(5), "n");
  clearLog();
  ASSERT_TRUE(KMObjectSync::save(root));
  // Only the child's batch goes out. The root's queue still holds one set, so nothing was closed.
  EXPECT_EQ(trail(), std::vector<std::string>{"POST /1/batch"});
  EXPECT_EQ(root->operationSetQueue().size(), 1u);
  EXPECT_FALSE(child->isDirty());
}

TEST_F(KMObjectSyncTest, FetchAllReportsTheMissingOneAndMergesTheRest) {
  const std::string id = create("Question", R"({"score":4})");
  const auto present = KMObject::objectWithoutDataWithClassName("Question", id);
  const auto missing = KMObject::objectWithoutDataWithClassName("Question", "doesNotExist");
  clearLog();
  platform::Error error;
  // Passing the same instance twice sends its id once. The missing id gives error 101, while the
  // object that was found is still merged.
  EXPECT_FALSE(KMObjectSync::fetchAll({present, missing, present}, &error));
  EXPECT_EQ(error.code(), 101);
  EXPECT_EQ(present->objectForKey("score"), Value(4));
  const auto logged = requests();
  ASSERT_EQ(logged.size(), 1u);
  // The same instance twice sends its id once.
  EXPECT_NE(logged[0].body.find(R"("$in":[")" + id + R"(","doesNotExist"])"), std::string::npos)
      << logged[0].body;

  // One result is returned for each object passed in, duplicates included.
  const auto all = KMObjectSync::fetchAll({present, present}, &error);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 2u);
  try {
    (void)KMObjectSync::fetchAllInBackground(
        {present, KMObject::objectWithoutDataWithClassName("Answer", "x")});
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& exception) {
    EXPECT_EQ(exception.reason(), "All object should be in the same class.");
  }
}

TEST_F(KMObjectSyncTest, DeleteAllSendsBatchesOfFiftyAndSkipsUnsavedObjects) {
  Objects objects;
  for (int i = 0; i < 120; ++i)
    objects.push_back(KMObject::objectWithoutDataWithClassName("Question", create("Question", R"({"n":1})")));
  // The unsaved object is dropped without an error.
  objects.push_back(KMObject::objectWithClassName("Question"));  // never saved: dropped without error
  clearLog();
  platform::Error error;
  ASSERT_TRUE(KMObjectSync::deleteAll(objects, &error)) << error.description();
  const auto logged = requests();
  ASSERT_EQ(logged.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& request : logged) sizes.push_back(batchSize(request));
  std::sort(sizes.begin(), sizes.end());
  // The 120 saved objects go in batches of 50, 50 and 20, sent concurrently.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 50, 50}));
  EXPECT_EQ(request("GET", "/1/classes/Question/" + *objects[0]->objectId()).status, 404);

  clearLog();
  // A list of only unsaved objects succeeds and sends no request.
  EXPECT_TRUE(KMObjectSync::deleteAll({KMObject::objectWithClassName("Question")}));
  EXPECT_TRUE(requests().empty());
}

TEST_F(KMObjectSyncTest, DeletingOneObject) {
  const auto question = newObject("Question");
  ASSERT_TRUE(KMObjectSync::save(question));
  ASSERT_TRUE(KMObjectSync::deleteObject(question));
  EXPECT_EQ(request("GET", "/1/classes/Question/" + *question->objectId()).status, 404);
  clearLog();
  // Deleting an object that was never saved succeeds and sends no request.
  EXPECT_TRUE(KMObjectSync::deleteObject(KMObject::objectWithClassName("Question")));
  EXPECT_TRUE(requests().empty());
}

}  // namespace

namespace {

TEST_F(KMObjectSyncTest, ABatchDeleteReplyShorterThanTheBatchFailsTheUnansweredObject) {
  const Objects objects{KMObject::objectWithoutDataWithClassName("Question", create("Question", "{}")),
                        KMObject::objectWithoutDataWithClassName("Question", create("Question", "{}"))};
  // The reply answers only the first object. The first is marked deleted, while the unanswered
  // second is not and fails the call with 107.
  failNext("/1/batch", 200, R"([{"success":{}}])");
  platform::Error error;
  EXPECT_FALSE(KMObjectSync::deleteAll(objects, &error));
  EXPECT_EQ(error.code(), 107);
  EXPECT_TRUE(objects[0]->_state()->isDeleted());
  EXPECT_FALSE(objects[1]->_state()->isDeleted());
}

}  // namespace
