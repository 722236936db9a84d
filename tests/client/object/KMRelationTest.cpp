/*
 * Tests KMRelation. Adding and removing objects queues a KMRelationOperation on the parent's
 * unsaved changes, while the relation tracks its known objects and its target class. A relation is
 * tied to one parent and one key. The tests also cover decoding and encoding a relation
 * dictionary, and remembering the parent by class name and id after it is released. A last test
 * checks the equality, hash, ordering and dictionary forms that KMRelationState gets from its
 * listed fields.
 */
#include <gtest/gtest.h>

#include "ObjectTestSupport.h"
#include "client/object/KMDecoder.h"
#include "client/object/KMObject.h"
#include "client/object/KMRelation.h"
#include "client/object/KMRelationOperation.h"
#include "platform/foundation/JSON.h"

namespace {

using objecttest::reasonOf;

class KMRelationTest : public objecttest::ObjectTest {};

TEST_F(KMRelationTest, AddingQueuesAnOperationOnTheParentAndKnowsTheObject) {
  const auto parent = KMObject::objectWithoutDataWithClassName("Class", "c1");
  const auto student = KMObject::objectWithoutDataWithClassName("Student", "s1");
  // After the first add the target class is Student, and a later object of another class raises.
  const auto relation = parent->relationForKey("students");
  relation->addObject(student);
  EXPECT_TRUE(relation->_hasKnownObject(student));
  EXPECT_EQ(relation->targetClass(), "Student");
  const auto pending =
      std::dynamic_pointer_cast<KMRelationOperation>(parent->unsavedChanges()->objectForKey("students"));
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->relationsToAdd(), KMObjectSet({student}));

  // Removing merges with the pending add into one operation: the add list empties and the student
  // moves to the remove list.
  relation->removeObject(student);
  EXPECT_FALSE(relation->_hasKnownObject(student));
  const auto merged =
      std::dynamic_pointer_cast<KMRelationOperation>(parent->unsavedChanges()->objectForKey("students"));
  EXPECT_TRUE(merged->relationsToAdd().empty());
  EXPECT_EQ(merged->relationsToRemove(), KMObjectSet({student}));
  // Asking the parent again for the same key still reports the target class.
  EXPECT_EQ(parent->relationForKey("students")->targetClass(), "Student");

  const auto other = KMObject::objectWithoutDataWithClassName("Teacher", "t1");
  EXPECT_EQ(reasonOf([&] { relation->addObject(other); }),
            "Related object object must be of class Student, but Teacher was passed in");
}

TEST_F(KMRelationTest, TheRelationAnObjectHandsOutCanBeChangedDirectly) {
  const auto parent = KMObject::objectWithoutDataWithClassName("Class", "c1");
  const auto first = KMObject::objectWithoutDataWithClassName("Student", "s1");
  const auto second = KMObject::objectWithoutDataWithClassName("Student", "s2");
  parent->relationForKey("students")->addObject(first);
  // The relation is read back through the field value rather than relationForKey.
  const auto held = parent->objectForKey("students").object<KMRelation>();
  ASSERT_TRUE(held);
  // Applying the operation reaches this very relation, which must not be locked by its own change.
  held->addObject(second);
  EXPECT_TRUE(held->_hasKnownObject(first));
  EXPECT_TRUE(held->_hasKnownObject(second));

  // ensureParentIs raises for a different parent object and for a different key.
  const auto stranger = KMObject::objectWithoutDataWithClassName("Class", "c2");
  EXPECT_EQ(reasonOf([&] { held->ensureParentIs(stranger, "students"); }),
            "Internal error. One KMRelation retrieved from two different KMObjects.");
  EXPECT_EQ(reasonOf([&] { held->ensureParentIs(parent, "teachers"); }),
            "Internal error. One KMRelation retrieved from two different keys.");
}

TEST_F(KMRelationTest, DecodedRelationHasOnlyItsClassAndMembers) {
  // A decoded relation has its target class and an empty member list but no parent, and it encodes
  // back to the same JSON.
  const auto relation = KMRelation::relationFromDictionary(
      *platform::JSON::parse(R"({"__type":"Relation","className":"C","objects":[]})").dictionary(),
      *KMDecoder::objectDecoder());
  const KMRelationState state = relation->state();
  EXPECT_EQ(state.targetClass, "C");
  EXPECT_FALSE(state.parent.lock());
  EXPECT_TRUE(state.knownObjects.empty());
  EXPECT_EQ(platform::JSON::write(relation->encodeIntoDictionary()),
            R"({"__type":"Relation","className":"C","objects":[]})");

  const auto unsaved = KMObject::objectWithClassName("C");
  // A known object that is new and has no objectId makes encoding raise.
  relation->_addKnownObject(unsaved);
  EXPECT_EQ(reasonOf([&] { relation->encodeIntoDictionary(); }),
            "Tried to save an object with a new, unsaved child.");
}

TEST_F(KMRelationTest, RemembersItsParentByNameOnceTheObjectIsGone) {
  auto parent = KMObject::objectWithoutDataWithClassName("Class", "c1");
  const auto relation = parent->relationForKey("students");
  // Dropping the only strong reference empties the weak parent pointer, but the class name, id and
  // key stay in the state.
  parent.reset();
  const KMRelationState state = relation->state();
  EXPECT_FALSE(state.parent.lock());
  EXPECT_EQ(state.parentClassName, "Class");
  EXPECT_EQ(state.parentObjectId, "c1");
  EXPECT_EQ(state.key, "students");
}

TEST(KMBaseStateTest, FieldsListedOnceGiveEqualityHashAndForms) {
  KMRelationState a;
  a.targetClass = "C";
  a.key = "k";
  // Copying gives equal states with equal hashes. Changing key makes them unequal and orders a
  // before b, since "k" sorts before "l".
  KMRelationState b = a;
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash(), b.hash());
  b.key = "l";
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.compare(b), -1);
  EXPECT_EQ(b.compare(a), 1);
  // An unset parent appears as null in the dictionary form, and the description lists fields as
  // name: value pairs separated by commas.
  const platform::Dictionary form = a.dictionaryRepresentation();
  EXPECT_TRUE(form["parent"].isNull());
  EXPECT_EQ(form["targetClass"], platform::Value("C"));
  EXPECT_NE(a.description().find(", targetClass: C"), std::string::npos) << a.description();
}

}  // namespace
