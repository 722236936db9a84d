/*
 * Stress tests that drive KMObject field writes, counter increments, relation edits and local-id
 * retains from several threads at once. Each test runs on the per-test folder and local-id store
 * that ObjectTest sets up. Each then checks that no update was lost and that readers and writers
 * did not deadlock.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../ObjectTestSupport.h"
#include "client/object/KMJSONSerialization.h"
#include "client/object/KMObject.h"
#include "client/object/KMObjectLocalIdStore.h"
#include "client/object/KMRelation.h"
#include "platform/foundation/JSON.h"

namespace {

class KMObjectConcurrencyTest : public objecttest::ObjectTest {};

TEST_F(KMObjectConcurrencyTest, FieldsChangeAndReadOnSeveralThreads) {
  const auto parent = KMObject::objectWithClassName("Thing");
  const auto child = KMObject::objectWithClassName("Thing");
  parent->setObject(child, "child");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const std::string key = "k" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        parent->setObject(i, key);
        parent->incrementKey("shared");
        child->setObject(i, key);
        EXPECT_TRUE(parent->isDirty());
        // Each thread is the only writer of its own key, so the value it just wrote must read back
        // unchanged while the other threads write theirs.
        EXPECT_EQ(parent->objectForKey(key), platform::Value(i));
        parent->description();
      }
    });
  for (auto& thread : threads) thread.join();
  // Four threads each increment "shared" 500 times, so 4 × 500 = 2000 holds only if no increment
  // was lost.
  EXPECT_EQ(parent->objectForKey("shared"), platform::Value(2000));
}

TEST_F(KMObjectConcurrencyTest, RelationChangesAndObjectReadsDoNotDeadlock) {
  const auto parent = KMObject::objectWithoutDataWithClassName("Class", "c1");
  const auto student = KMObject::objectWithoutDataWithClassName("Student", "s1");
  parent->relationForKey("students")->addObject(student);
  const auto held = parent->objectForKey("students").object<KMRelation>();
  std::thread writer([&] {
    // Odd passes add the student and even passes remove it, so the relation flips while the main
    // thread keeps reading it.
    for (int i = 0; i < 2000; ++i) i % 2 ? held->addObject(student) : held->removeObject(student);
  });
  for (int i = 0; i < 2000; ++i) {
    parent->objectForKey("students");
    held->description();
  }
  writer.join();
  // Reads of the field must keep returning the very relation the writer changed, not a
  // replacement.
  EXPECT_EQ(parent->objectForKey("students").object<KMRelation>(), held);
}

TEST_F(KMObjectConcurrencyTest, LocalIdCountsHoldAcrossThreads) {
  const auto store = KMObjectLocalIdStore::storeWithDirectory(localIdPath());
  const std::string id = store->createLocalId();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) store->retainLocalIdOnDisk(id);
    });
  for (auto& thread : threads) thread.join();
  // Four threads retain 50 times each, so the file must record 4 × 50 = 200 with no lost write.
  EXPECT_EQ(platform::JSON::write(KMJSONSerialization::JSONObjectFromFileAtPath(localIdPath() + "/" + id)),
            R"({"referenceCount":200})");
}

}  // namespace
