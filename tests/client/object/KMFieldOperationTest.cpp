/*
 * Tests field operations: how each one merges with an earlier operation on the same key, how it
 * applies to a current value, how array and relation operations match objects, and how the decoder
 * rebuilds operations from their JSON forms. Merges run as receiver->mergeWithPrevious(previous),
 * so the receiver is always the later change. Merge and apply results are turned into JSON text,
 * and raised exceptions into their reason text, so each table row checks a single string. Relation
 * operations check that classes agree when they are built, merged, applied and encoded.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ObjectTestSupport.h"
#include "client/object/KMAddOperation.h"
#include "client/object/KMAddUniqueOperation.h"
#include "client/object/KMDecoder.h"
#include "client/object/KMDeleteOperation.h"
#include "client/object/KMFieldOperationDecoder.h"
#include "client/object/KMIncrementOperation.h"
#include "client/object/KMObject.h"
#include "client/object/KMPointerObjectEncoder.h"
#include "client/object/KMRelation.h"
#include "client/object/KMRelationOperation.h"
#include "client/object/KMRemoveOperation.h"
#include "client/object/KMSetOperation.h"
#include "platform/foundation/JSON.h"

namespace {

using objecttest::reasonOf;
using platform::Array;
using platform::Dictionary;
using platform::Value;
using Op = KMFieldOperation::Pointer;

// Writes any Value, including arrays and plain numbers, as JSON text through the platform writer.
std::string json(const Value& value) {
  return platform::JSON::write(value);
}

// The JSON of what the operation does, so that results of different kinds compare in one column.
std::string encoded(const Op& op) {
  // The pointer encoder writes objects in their {"__type":"Pointer",...} form, as the relation
  // expectations below show.
  return json(op->encodeWithObjectEncoder(*KMPointerObjectEncoder::objectEncoder()));
}

class KMFieldOperationTest : public objecttest::ObjectTest {};

// A row's result is one of three things: a merged operation encoded as {"__op":...}, a plain value
// when the earlier change fixes the value (a set or a delete), or an exception reason. An empty Op
// stands for no earlier change.
TEST_F(KMFieldOperationTest, MergeMatrix) {
  // Each helper is a factory, so every row builds new operations. set1 gives the array [1] that
  // the add and remove rows build on.
  const auto set1 = [] { return KMSetOperation::setWithValue(Array{1}); };
  const auto setNumber = [] { return KMSetOperation::setWithValue(2.5); };
  const auto setText = [] { return KMSetOperation::setWithValue("text"); };
  const auto del = [] { return KMDeleteOperation::operation(); };
  // Takes a Value so that both int and double literals convert. *n.number() keeps the literal's
  // numeric kind, which decides the kind of any later sum.
  const auto inc = [](Value n) { return KMIncrementOperation::incrementWithAmount(*n.number()); };
  const auto add = [](Array xs) { return KMAddOperation::addWithObjects(xs); };
  const auto unique = [](Array xs) { return KMAddUniqueOperation::addUniqueWithObjects(xs); };
  const auto remove = [](Array xs) { return KMRemoveOperation::removeWithObjects(xs); };

  // Both operations are built only when the row runs, so no operation instance is shared between
  // rows.
  struct Case {
    const char* name;
    std::function<Op()> receiver;
    std::function<Op()> previous;
    std::string expected;  // the JSON of the merge, or the reason it raises
  };
  // Worked rows: set 2.5 then increment 1 gives 3, because the sum takes the amount's kind. add
  // [1,1] then add [2] keeps duplicates as [1,1,2]. unique [1,2] then unique [1,3] gives [1,2,3].
  // Removing 1 after set [1,2,1] drops every 1 and leaves [2].
  const std::vector<Case> cases = {
      {"set after nothing", setText, [] { return Op(); }, "\"text\""},
      {"set after increment", setText, [&] { return inc(1); }, "\"text\""},
      {"delete after add", del, [&] { return add({1}); }, R"({"__op":"Delete"})"},
      {"increment after nothing", [&] { return inc(1); }, [] { return Op(); },
       R"({"__op":"Increment","amount":1})"},
      {"increment after delete", [&] { return inc(3); }, del, "3"},
      {"increment after set of a number", [&] { return inc(1); }, setNumber, "3"},
      {"increment after set of text", [&] { return inc(1); }, setText, "You cannot increment a non-number."},
      {"increment after increment", [&] { return inc(3); }, [&] { return inc(2); },
       R"({"__op":"Increment","amount":5})"},
      {"increment after add", [&] { return inc(1); }, [&] { return add({1}); },
       "Operation is invalid after previous operation."},
      {"add after delete", [&] { return add({2}); }, del, "[2]"},
      {"add after set of an array", [&] { return add({2}); }, set1, "[1,2]"},
      {"add after set of text", [&] { return add({2}); }, setText, "You can't add an item to a non-array."},
      {"add after add", [&] { return add({2}); },
       [&] {
         return add({1, 1});
       },
       R"({"__op":"Add","objects":[1,1,2]})"},
      {"add after remove", [&] { return add({2}); }, [&] { return remove({1}); },
       "Operation is invalid after previous operation."},
      {"add unique after delete",
       [&] {
         return unique({2, 2});
       },
       del, "[2]"},
      {"add unique after set",
       [&] {
         return unique({1, 2});
       },
       set1, "[1,2]"},
      {"add unique after set of text", [&] { return unique({1}); }, setText,
       "You can't add an item to a non-array."},
      {"add unique after add unique",
       [&] {
         return unique({1, 3});
       },
       [&] {
         return unique({1, 2});
       },
       R"({"__op":"AddUnique","objects":[1,2,3]})"},
      {"remove after delete", [&] { return remove({1}); }, del,
       "You can't remove items from a deleted array."},
      {"remove after set", [&] { return remove({1}); },
       [] {
         return KMSetOperation::setWithValue(Array{1, 2, 1});
       },
       "[2]"},
      {"remove after set of text", [&] { return remove({1}); }, setText,
       "You can't add an item to a non-array."},
      {"remove after remove", [&] { return remove({2}); }, [&] { return remove({1}); },
       R"({"__op":"Remove","objects":[1,2]})"},
      {"remove after increment", [&] { return remove({2}); }, [&] { return inc(1); },
       "Operation is invalid after previous operation."},
  };
  // The catch turns an expected failure into its reason string, so error rows compare in the same
  // column as successful ones. An exception of another type escapes and fails the test outright.
  for (const Case& c : cases) {
    std::string result;
    try {
      // c.previous() may return an empty Op, which mergeWithPrevious has to accept as "no earlier
      // change".
      result = encoded(c.receiver()->mergeWithPrevious(c.previous()));
    } catch (const platform::Exception& exception) {
      result = exception.reason();
    }
    // The row name is streamed into the failure message, so a failing row can be found without a
    // loop index.
    EXPECT_EQ(result, c.expected) << c.name;
  }
}

// Applies each operation to a current value under key "k". An empty Value {} stands for no current
// value, and "nil" keeps an absent result (delete) apart from JSON null (set to null).
TEST_F(KMFieldOperationTest, ApplyTable) {
  struct Case {
    const char* name;
    Op operation;
    Value current;
    std::string expected;  // JSON of the new value, "nil", or the reason it raises
  };
  // Worked rows: removing 1 from [1,2,1,3] leaves [2,3]. unique [1,1] on nothing gives [1].
  // Removing from nothing gives [] rather than nil. Adding to or removing from text raises the
  // generic "invalid after previous operation" reason, not a message of its own.
  const std::vector<Case> cases = {
      {"set", KMSetOperation::setWithValue(Value::null()), 1, "null"},
      {"delete", KMDeleteOperation::operation(), 1, "nil"},
      {"increment nothing", KMIncrementOperation::incrementWithAmount(2), {}, "2"},
      // The sum takes the kind of the amount: the 32-bit 1 added to 2.5 is the integer 3.
      {"increment keeps the amount's kind", KMIncrementOperation::incrementWithAmount(1), 2.5, "3"},
      {"increment a double", KMIncrementOperation::incrementWithAmount(0.5), 2, "2.5"},
      {"increment text", KMIncrementOperation::incrementWithAmount(1), "a",
       "You cannot increment a non-number."},
      {"add to nothing", KMAddOperation::addWithObjects({1}), {}, "[1]"},
      {"add to array", KMAddOperation::addWithObjects({1}), Array{1}, "[1,1]"},
      {"add to text", KMAddOperation::addWithObjects({1}), "a",
       "Operation is invalid after previous operation."},
      {"add unique to array", KMAddUniqueOperation::addUniqueWithObjects({1, 3}), Array{1, 2}, "[1,2,3]"},
      {"add unique to nothing", KMAddUniqueOperation::addUniqueWithObjects({1, 1}), {}, "[1]"},
      {"remove from array", KMRemoveOperation::removeWithObjects({1}), Array{1, 2, 1, 3}, "[2,3]"},
      {"remove from nothing", KMRemoveOperation::removeWithObjects({1}), {}, "[]"},
      {"remove from text", KMRemoveOperation::removeWithObjects({1}), "a",
       "Operation is invalid after previous operation."},
  };
  for (const Case& c : cases) {
    std::string result;
    try {
      const Value value = c.operation->applyToValue(c.current, "k");
      // isNil is checked first so that a deleted value is reported as "nil" and never reaches the
      // JSON writer.
      result = value.isNil() ? "nil" : json(value);
    } catch (const platform::Exception& exception) {
      result = exception.reason();
    }
    EXPECT_EQ(result, c.expected) << c.name;
  }
  // The table compares only text, so the kind of the sum is checked here directly: the Int amount
  // 1 added to 2.5 must come back as an Int.
  const Value three = KMIncrementOperation::incrementWithAmount(1)->applyToValue(2.5, "k");
  EXPECT_EQ(three.number()->kind(), platform::Number::Kind::Int);
}

// o1 and o2 are separate instances that share the class and the objectId "id1". Add-unique treats
// o2 as already present, and the result holds o2, the newer instance, in place of o1.
TEST_F(KMFieldOperationTest, ArrayOperationsMatchCloudObjectsByObjectId) {
  const auto o1 = KMObject::objectWithoutDataWithClassName("Thing", "id1");
  const auto o2 = KMObject::objectWithoutDataWithClassName("Thing", "id1");
  const Value added = KMAddUniqueOperation::addUniqueWithObjects({o2})->applyToValue(Array{o1}, "k");
  // ASSERT stops the test before the array is indexed if it came back empty.
  ASSERT_EQ(added.array()->size(), 1u);
  EXPECT_EQ((*added.array())[0].object<KMObject>(), o2);

  // The array mixes an object and a string. Only the object that matches o2 by objectId is
  // removed.
  const Value removed = KMRemoveOperation::removeWithObjects({o2})->applyToValue(Array{o1, "s"}, "k");
  EXPECT_EQ(json(*removed.array()), "[\"s\"]");
}

// A relation operation keeps two sets, objects to add and objects to remove. Merging a later
// operation moves each object it names into the set of that later change.
TEST_F(KMFieldOperationTest, RelationOperationsMergeLaterChangesPerObject) {
  const auto x = KMObject::objectWithoutDataWithClassName("Thing", "x");
  const auto y = KMObject::objectWithoutDataWithClassName("Thing", "y");
  const auto addsX = KMRelationOperation::addRelationToObjects({x});
  // Adding x after removing x leaves x only in the add set, with an empty remove set.
  const auto merged = std::dynamic_pointer_cast<KMRelationOperation>(
      addsX->mergeWithPrevious(KMRelationOperation::removeRelationToObjects({x})));
  EXPECT_EQ(merged->relationsToAdd(), KMObjectSet({x}));
  EXPECT_TRUE(merged->relationsToRemove().empty());

  // Removing x after adding x and y moves x to the remove set and leaves y in the add set.
  const auto removesX = std::dynamic_pointer_cast<KMRelationOperation>(
      KMRelationOperation::removeRelationToObjects({x})->mergeWithPrevious(
          KMRelationOperation::addRelationToObjects({x, y})));
  EXPECT_EQ(removesX->relationsToAdd(), KMObjectSet({y}));
  EXPECT_EQ(removesX->relationsToRemove(), KMObjectSet({x}));
  // With both sets non-empty, the encoder writes a Batch that lists AddRelation before
  // RemoveRelation.
  EXPECT_EQ(
      encoded(removesX),
      R"({"__op":"Batch","ops":[{"__op":"AddRelation","objects":[{"__type":"Pointer","objectId":"y","className":"Thing"}]},)"
      R"({"__op":"RemoveRelation","objects":[{"__type":"Pointer","objectId":"x","className":"Thing"}]}]})");

  const auto other = KMObject::objectWithoutDataWithClassName("Other", "o");
  // The class check already runs when the operation is built, before any merge or apply.
  EXPECT_EQ(reasonOf([&] {
              KMRelationOperation::addRelationToObjects({x, other});
            }),
            "All objects in a relation must be of the same class.");
  // A merge also checks that the later objects match the class of the earlier relation operation.
  EXPECT_EQ(reasonOf([&] { KMRelationOperation::addRelationToObjects({other})->mergeWithPrevious(addsX); }),
            "Related object object must be of class Thing, but Other was passed in");
  // A relation operation can follow only another relation operation or nothing: a delete or a set
  // before it raises.
  EXPECT_EQ(reasonOf([&] { addsX->mergeWithPrevious(KMDeleteOperation::operation()); }),
            "You can't modify a relation after deleting it");
  EXPECT_EQ(reasonOf([&] { addsX->mergeWithPrevious(KMSetOperation::setWithValue(1)); }),
            "Operation is invalid after previous operation");
  // An empty relation operation can be built, but encoding it raises.
  EXPECT_EQ(reasonOf([&] { encoded(KMRelationOperation::addRelationToObjects({})); }),
            "A KMRelationOperation was created without any data.");

  // Applied to no value, the operation creates a KMRelation whose target class comes from its
  // objects and which records x as known.
  const Value relation = KMRelationOperation::addRelationToObjects({x})->applyToValue({}, "k");
  ASSERT_TRUE(relation.object<KMRelation>());
  EXPECT_EQ(relation.object<KMRelation>()->targetClass(), "Thing");
  EXPECT_TRUE(relation.object<KMRelation>()->_hasKnownObject(x));
  // A failed apply must leave the relation as it was, which the next check confirms.
  EXPECT_EQ(
      reasonOf([&] { KMRelationOperation::addRelationToObjects({other})->applyToValue(relation, "k"); }),
      "Related object object must be of class Thing, but Other was passed in");
  EXPECT_FALSE(relation.object<KMRelation>()->_hasKnownObject(other));
}

// Each form is decoded and then re-encoded. The output differs only where decoding normalizes: a
// Batch of increments 1 and 2 becomes one increment of 3, and AddUnique drops its duplicate while
// Remove keeps both copies.
TEST_F(KMFieldOperationTest, DecodesEveryOperationForm) {
  struct Case {
    std::string form;
    std::string reencoded;
  };
  const std::vector<Case> cases = {
      {R"({"__op":"Delete"})", R"({"__op":"Delete"})"},
      {R"({"__op":"Increment","amount":1})", R"({"__op":"Increment","amount":1})"},
      {R"({"__op":"Batch","ops":[{"__op":"Increment","amount":1},{"__op":"Increment","amount":2}]})",
       R"({"__op":"Increment","amount":3})"},
      {R"({"__op":"Add","objects":[{"__type":"Date","iso":"2015-01-31T12:34:56.789Z"}]})",
       R"({"__op":"Add","objects":[{"__type":"Date","iso":"2015-01-31T12:34:56.789Z"}]})"},
      {R"({"__op":"AddUnique","objects":[1,1]})", R"({"__op":"AddUnique","objects":[1]})"},
      {R"({"__op":"Remove","objects":[1,1]})", R"({"__op":"Remove","objects":[1,1]})"},
      {R"({"__op":"AddRelation","objects":[{"__type":"Pointer","objectId":"a","className":"T"}]})",
       R"({"__op":"AddRelation","objects":[{"__type":"Pointer","objectId":"a","className":"T"}]})"},
      {R"({"__op":"RemoveRelation","objects":[{"__type":"Pointer","objectId":"a","className":"T"}]})",
       R"({"__op":"RemoveRelation","objects":[{"__type":"Pointer","objectId":"a","className":"T"}]})"},
  };
  const auto decoder = KMFieldOperationDecoder::defaultDecoder();
  for (const Case& c : cases) {
    // parse returns a Value, and .dictionary() is dereferenced directly, so every form must be a
    // JSON object.
    const Op op = decoder->decode(*platform::JSON::parse(c.form).dictionary(), *KMDecoder::objectDecoder());
    EXPECT_EQ(encoded(op), c.reencoded) << c.form;
  }
  // A Delete decodes to the shared instance, and the pointers are compared, not the encodings.
  EXPECT_EQ(decoder->decode(Dictionary{{"__op", "Delete"}}, *KMDecoder::objectDecoder()),
            KMDeleteOperation::sharedOperation());
  // An unknown __op raises a reason that names the unknown type.
  EXPECT_EQ(reasonOf([&] {
              decoder->decode(Dictionary{{"__op", "Multiply"}}, *KMDecoder::objectDecoder());
            }),
            "Unable to decode operation of type Multiply.");
  // A set operation refuses an empty Value at construction, so no set can carry nil.
  EXPECT_EQ(reasonOf([] { KMSetOperation::setWithValue({}); }), "Cannot set a nil value in a KMObject.");
}

}  // namespace
