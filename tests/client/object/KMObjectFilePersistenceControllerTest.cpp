/*
 * Checks that KMObjectFilePersistenceController writes an object under a key as a file in the
 * persistence group's storage directory, and reads it back into a fresh KMObject. It also checks
 * that an older file layout from a fixture loads, and that missing, unparsable or class-less
 * contents load as nothing. A local Provider hands the controller one KMPersistenceController, and
 * SetUp builds both anew for each test. The helpers wait on every TLTask before touching its
 * result, so each test's steps run strictly in order. store writes raw bytes through the same
 * group that load reads from.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ObjectTestSupport.h"
#include "client/object/KMDateFormatter.h"
#include "client/object/KMDecoder.h"
#include "client/object/KMObject.h"
#include "client/object/KMObjectFileCoder.h"
#include "client/object/KMObjectFilePersistenceController.h"
#include "client/runtime/KMPersistenceController.h"
#include "client/runtime/KMPersistenceControllerProvider.h"
#include "platform/foundation/JSON.h"

namespace {

using platform::Value;

// Supplies one KMPersistenceController, made once in the constructor; the controller under test
// and storagePath both reach it through persistenceController().
class Provider : public KMPersistenceControllerProvider {
 public:
  // The controller is made for the app name "objectFileApp" with no optional second argument, and
  // its callback returns an already finished task whose result is an empty Value.
  Provider()
      : controller_(KMPersistenceController::create(
            "objectFileApp", std::nullopt, [](const auto&) { return TLTask<Value>::taskWithResult({}); })) {}
  std::shared_ptr<KMPersistenceController> persistenceController() override { return controller_; }

 private:
  std::shared_ptr<KMPersistenceController> controller_;
};

class KMObjectFilePersistenceControllerTest : public objecttest::ObjectTest {
 protected:
  // The base SetUp runs first, then a new provider and controller are made, so no state carries
  // over between tests except what lands on disk.
  void SetUp() override {
    ObjectTest::SetUp();
    provider_ = std::make_shared<Provider>();
    controller_ = KMObjectFilePersistenceController::controllerWithDataSource(provider_);
  }

  // Blocks until the task is done and returns it, so a test can read result(), error() or
  // exception() straight away.
  template <class T>
  static std::shared_ptr<TLTask<T>> finished(std::shared_ptr<TLTask<T>> task) {
    task->waitUntilFinished();
    return task;
  }
  // Fetches the persistence group the controller itself uses, so bytes written here are exactly
  // what load later reads.
  std::shared_ptr<KMPersistenceGroup> group() {
    return finished(controller_->_getPersistenceGroupAsync())->result();
  }
  // Writes the text's bytes under the key unchanged, bypassing the object encoder; a reported
  // error fails the test and returns from this helper.
  void store(const std::string& text, const std::string& key) {
    ASSERT_FALSE(finished(group()->setDataAsync(platform::Data(text.begin(), text.end()), key))->error());
  }
  // Expects neither an error nor an exception; the result is taken as a KMObject, so a load that
  // finds nothing yields a null pointer.
  std::shared_ptr<KMObject> load(const std::string& key) {
    const auto task = finished(controller_->loadPersistentObjectAsyncForKey(key));
    EXPECT_FALSE(task->error() || task->exception());
    return task->result().object<KMObject>();
  }
  // Each key is stored as a file directly beneath this directory, as the read of storagePath()
  // plus "/currentUser" below relies on.
  std::string storagePath() const {
    return provider_->persistenceController()->_filePersistenceGroupStoragePath();
  }

  std::shared_ptr<Provider> provider_;
  std::shared_ptr<KMObjectFilePersistenceController> controller_;
};

TEST_F(KMObjectFilePersistenceControllerTest, StoredObjectLoadsBackWhole) {
  const auto object = KMObject::objectWithoutDataWithClassName("Question", "q1");
  // Fills the object without data as if fetched: a creation date, a string field, a pointer to
  // Class c1 and a public-read ACL.
  object->_mergeAfterFetchWithResult(
      *platform::JSON::parse(
           R"({"createdAt":"2015-01-31T12:34:56.789Z","Content":"c","ClassID":)"
           R"({"__type":"Pointer","className":"Class","objectId":"c1"},"ACL":{"*":{"read":true}}})")
           .dictionary(),
      *KMDecoder::objectDecoder(), true);
  ASSERT_FALSE(finished(controller_->persistObjectAsync(object, "currentUser"))->error());

  // Reads the written file directly, bypassing the controller, to check the on-disk text rather
  // than only the round trip.
  std::ifstream file(storagePath() + "/currentUser");
  std::stringstream text;
  text << file.rdbuf();
  // rfind starting at position 0 can only match at the very start, so this checks that the file
  // begins with the class name, then data opening with objectId and createdAt.
  EXPECT_EQ(text.str().rfind(R"({"classname":"Question","data":{"objectId":"q1","createdAt":)", 0), 0u)
      << text.str();

  const auto loaded = load("currentUser");
  ASSERT_TRUE(loaded);
  // A load builds a new object rather than handing back the one that was persisted.
  EXPECT_NE(loaded, object);
  EXPECT_EQ(loaded->objectId(), "q1");
  EXPECT_EQ(loaded->createdAt(), object->createdAt());
  // updatedAt is expected to equal createdAt, since the fetched data carried only createdAt.
  EXPECT_EQ(loaded->updatedAt(), object->createdAt());
  EXPECT_EQ(loaded->objectForKey("Content"), Value("c"));
  EXPECT_EQ(loaded->objectForKey("ClassID").object<KMObject>()->objectId(), "c1");
  EXPECT_TRUE(loaded->ACL()->getPublicReadAccess());
  EXPECT_FALSE(loaded->isDirty());
}

TEST_F(KMObjectFilePersistenceControllerTest, ReadsTheOlderFileForm) {
  std::ifstream fixture(std::string(TAVOLIN_OBJECT_FIXTURES) + "/older-object-file.json");
  std::stringstream text;
  text << fixture.rdbuf();
  // The fixture's bytes are stored unchanged under currentInstallation, so loading them goes
  // through the reader for the older form.
  store(text.str(), "currentInstallation");

  const auto loaded = load("currentInstallation");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->kumoClassName(), "Question");
  EXPECT_EQ(loaded->objectId(), "q42");
  // Dates are compared as precise strings, so a loss of the milliseconds part would show up here.
  EXPECT_EQ(KMDateFormatter::sharedFormatter()->preciseStringFromDate(*loaded->createdAt()),
            "2014-05-06T07:08:09.010Z");
  EXPECT_EQ(KMDateFormatter::sharedFormatter()->preciseStringFromDate(*loaded->updatedAt()),
            "2014-06-07T08:09:10.011Z");
  EXPECT_EQ(loaded->objectForKey("ClassID").object<KMObject>()->objectId(), "c7");
  // A pointer entry wins over a field of the same name.
  EXPECT_EQ(loaded->objectForKey("Content").object<KMObject>()->objectId(), "c8");
  EXPECT_EQ(loaded->objectForKey("studentLikesCount"), Value(3));
}

TEST_F(KMObjectFilePersistenceControllerTest, EmptyOrUnreadableKeysLoadAsNothing) {
  // Three cases load as nothing: a key never written, contents that are not JSON, and JSON with a
  // data entry but no class name.
  EXPECT_FALSE(load("config"));
  store("not json", "config");
  EXPECT_FALSE(load("config"));
  store(R"({"data":{}})", "config");
  EXPECT_FALSE(load("config"));
}

TEST_F(KMObjectFilePersistenceControllerTest, AnObjectThatCannotBeWrittenFailsThePersist) {
  const auto parent = KMObject::objectWithoutDataWithClassName("Question", "q1");
  // The child is a new object with no objectId, which the encoder refuses to write.
  parent->_mergeAfterFetchWithResult({{"child", KMObject::objectWithClassName("Child")}},
                                     *KMDecoder::objectDecoder(), true);
  const auto encode = finished(controller_->persistObjectAsync(parent, "currentUser"));
  // The encoding failure arrives as the task's exception, not as its error, and nothing is left
  // stored under the key.
  ASSERT_TRUE(encode->exception());
  EXPECT_EQ(encode->exception()->reason(), "Tried to save an object with a new, unsaved child.");
  EXPECT_FALSE(load("currentUser"));

  // A folder where the file would go makes the write itself fail.
  std::filesystem::create_directories(storagePath() + "/currentInstallation/blocked");
  const auto saved = KMObject::objectWithoutDataWithClassName("Question", "q2");
  const auto write = finished(controller_->persistObjectAsync(saved, "currentInstallation"));
  // Either an error or an exception is accepted; the test only needs the write to fail.
  EXPECT_TRUE(write->error() || write->exception());

  // The key's lock was given back each time: the next access goes through.
  ASSERT_FALSE(finished(controller_->persistObjectAsync(saved, "currentUser"))->error());
  // The failed encode left currentUser empty, so the object read back is q2.
  EXPECT_EQ(load("currentUser")->objectId(), "q2");
  ASSERT_FALSE(finished(controller_->removePersistentObjectAsyncForKey("currentUser"))->error());
  EXPECT_FALSE(load("currentUser"));
  // Removing a key that is already gone still finishes without error.
  EXPECT_FALSE(finished(controller_->removePersistentObjectAsyncForKey("currentUser"))->error());
}

}  // namespace
