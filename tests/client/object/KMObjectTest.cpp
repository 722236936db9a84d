/*
 * Exercises KMObject: which values a field may hold, the rules for objects without data, dirty
 * tracking, class-name checks and the default ACL. It also covers the subclass registry, which
 * maps a Kumo class name to the most derived registered descriptor. Each local subclass publishes
 * a static KMObjectClassDescriptor with a name, a parent descriptor, an optional own Kumo class
 * name, a factory and typed properties. Each returns that descriptor from classDescriptor so the
 * registry and the factories can find it. Question's accessors read and write fields through
 * dynamicValue and setDynamicValue, converting by the type encodings listed in its properties.
 */
#include <gtest/gtest.h>

#include "../../support/LogCapture.h"
#include "ObjectTestSupport.h"
#include "client/object/KMACL.h"
#include "client/object/KMGeoPoint.h"
#include "client/object/KMObject.h"
#include "client/object/KMPin.h"
#include "client/object/KMRelation.h"

namespace {

using objecttest::reasonOf;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// An application subclass with typed properties over its fields.
class Question : public KMObject {
 public:
  // Construction takes a Passkey, which the descriptor's make factory obtains from passkey().
  explicit Question(Passkey key) : KMObject(key) {}
  static const KMObjectClassDescriptor& descriptor() {
    // Built once as a function-local static, so every call returns the same address, which the
    // registry tests compare. Each property gives a field name, a type encoding and a flag; the
    // false flag on likes is what makes reading it log the readonly warning.
    static const KMObjectClassDescriptor d{
        .name = "Question",
        .parent = &KMObject::descriptor(),
        .ownKumoClassName = "Question",
        .make = [] { return std::make_shared<Question>(passkey()); },
        .properties = {{"Content", "@\"NSString\"", false},
                       {"Addressed", "B", false},
                       {"studentLikesCount", "i", false},
                       {"likes", "@\"KMRelation\"", false}},
    };
    return d;
  }
  const KMObjectClassDescriptor& classDescriptor() const override { return descriptor(); }

  // An absent or null Content reads as nullopt, and setting nullopt removes the key rather than
  // storing null.
  std::optional<std::string> content() const { return dynamicValue<std::optional<std::string>>("Content"); }
  void setContent(const std::optional<std::string>& v) { setDynamicValue("Content", v); }
  bool addressed() const { return dynamicValue<bool>("Addressed"); }
  void setAddressed(bool v) { setDynamicValue("Addressed", v); }
  int studentLikesCount() const { return dynamicValue<int>("studentLikesCount"); }
  void setStudentLikesCount(int v) { setDynamicValue("studentLikesCount", v); }
  std::shared_ptr<KMRelation> likes() { return dynamicRelation("likes"); }
};

// Gives no Kumo class name of its own and so inherits "Question"; registering it takes over that
// name in the registry.
class PrivateQuestion : public Question {
 public:
  explicit PrivateQuestion(Passkey key) : Question(key) {}
  static const KMObjectClassDescriptor& descriptor() {
    static const KMObjectClassDescriptor d{
        .name = "PrivateQuestion", .parent = &Question::descriptor(), .make = [] {
          return std::make_shared<PrivateQuestion>(passkey());
        }};
    return d;
  }
  const KMObjectClassDescriptor& classDescriptor() const override { return descriptor(); }
};

// Claims the name "Question" without deriving from Question, so the registry refuses it while a
// Question line is registered.
class OtherQuestion : public KMObject {
 public:
  explicit OtherQuestion(Passkey key) : KMObject(key) {}
  static const KMObjectClassDescriptor& descriptor() {
    static const KMObjectClassDescriptor d{.name = "OtherQuestion",
                                           .parent = &KMObject::descriptor(),
                                           .ownKumoClassName = "Question",
                                           .make = [] { return std::make_shared<OtherQuestion>(passkey()); }};
    return d;
  }
  const KMObjectClassDescriptor& classDescriptor() const override { return descriptor(); }
};

// Derives from Question yet names its own Kumo class, which the registry rejects for a subclass of
// a subclass.
class RenamedQuestion : public Question {
 public:
  explicit RenamedQuestion(Passkey key) : Question(key) {}
  static const KMObjectClassDescriptor& descriptor() {
    static const KMObjectClassDescriptor d{
        .name = "RenamedQuestion",
        .parent = &Question::descriptor(),
        .ownKumoClassName = "Renamed",
        .make = [] { return std::make_shared<RenamedQuestion>(passkey()); }};
    return d;
  }
  const KMObjectClassDescriptor& classDescriptor() const override { return descriptor(); }
};

// Has no Kumo class name at all, so it can neither be registered nor built through the typed
// factories.
class Unnamed : public KMObject {
 public:
  explicit Unnamed(Passkey key) : KMObject(key) {}
  static const KMObjectClassDescriptor& descriptor() {
    static const KMObjectClassDescriptor d{.name = "Unnamed", .parent = &KMObject::descriptor(), .make = [] {
                                             return std::make_shared<Unnamed>(passkey());
                                           }};
    return d;
  }
  const KMObjectClassDescriptor& classDescriptor() const override { return descriptor(); }
};

// A subclass whose initialisation sets a value, which an object without data may not have.
class Defaulted : public KMObject {
 public:
  explicit Defaulted(Passkey key) : KMObject(key) {}
  static const KMObjectClassDescriptor& descriptor() {
    static const KMObjectClassDescriptor d{
        .name = "Defaulted", .parent = &KMObject::descriptor(), .ownKumoClassName = "Defaulted", .make = [] {
          return std::make_shared<Defaulted>(passkey());
        }};
    return d;
  }
  const KMObjectClassDescriptor& classDescriptor() const override { return descriptor(); }

 protected:
  // Runs when an instance is made. A value set here is kept on a complete new object but makes the
  // without-data factory raise.
  void initialize() override { setObject(1, "count"); }
};

class KMObjectTest : public objecttest::ObjectTest {};

TEST_F(KMObjectTest, SetsAndReadsFieldsOfAllowedKinds) {
  const auto object = KMObject::objectWithClassName("Thing");
  object->setObject(Value::null(), "nothing");
  // Null, nested arrays and KMGeoPoint are accepted values; null is stored as a real value, while
  // a key never set reads as nil.
  object->setObject(Array{Value(Array{1})}, "nested");
  object->setObject(KMGeoPoint::geoPointWithLatitude(1, 2), "where");
  EXPECT_TRUE(object->objectForKey("nothing").isNull());
  EXPECT_TRUE(object->objectForKey("absent").isNil());
  // allKeys is expected in the order the keys were set.
  EXPECT_EQ(object->allKeys(), (std::vector<std::string>{"nothing", "nested", "where"}));

  // An empty Value is rejected as nil, and a KMRelation or a platform GeoPoint is rejected by
  // class; none of these rejected calls adds a key.
  EXPECT_EQ(reasonOf([&] { object->setObject({}, "k"); }),
            "Can't use nil for keys or values on KMObject. Use NSNull for values.");
  EXPECT_EQ(reasonOf([&] { object->setObject(KMRelation::relationWithTargetClass("T"), "k"); }),
            "KMObject values may not have class: KMRelation");
  EXPECT_EQ(reasonOf([&] {
              object->setObject(platform::GeoPoint{1, 2}, "k");
            }),
            "KMObject values may not have class: GeoPoint");
  EXPECT_FALSE(object->allKeys().size() != 3);
}

TEST_F(KMObjectTest, KeysOfAnObjectWithoutDataRaiseUntilSetOrFetched) {
  const auto object = KMObject::objectWithoutDataWithClassName("Thing", "abc");
  // Reading or removing a key the object has no data for raises; setting a key makes that one key
  // available while the object as a whole still has no data.
  EXPECT_EQ(reasonOf([&] { object->objectForKey("title"); }),
            "Key \"title\" has no data.  Call fetchIfNeeded before getting its value.");
  EXPECT_EQ(reasonOf([&] { object->removeObjectForKey("title"); }),
            "Key \"title\" has no data.  Call fetchIfNeeded before getting its value.");
  object->setObject("x", "title");
  EXPECT_EQ(object->objectForKey("title"), Value("x"));
  EXPECT_FALSE(object->isDataAvailable());
  EXPECT_TRUE(object->isDataAvailableForKey("title"));
}

TEST_F(KMObjectTest, RemovingAKeyWithoutValueQueuesNothing) {
  const auto object = KMObject::objectWithClassName("Thing");
  // Removing a key that was never set queues no change; removing one that was set queues a delete
  // operation.
  object->removeObjectForKey("missing");
  EXPECT_FALSE(object->_hasChanges());
  object->setObject(1, "n");
  object->removeObjectForKey("n");
  EXPECT_EQ(object->unsavedChanges()->objectForKey("n")->description(), "delete");
}

TEST_F(KMObjectTest, SettingTheSameObjectIdLeavesTheObjectClean) {
  const auto object = KMObject::objectWithoutDataWithClassName("Thing", "abc");
  // Setting the id the object already has is not a change, while a different id marks it dirty.
  object->setObjectId("abc");
  EXPECT_FALSE(object->isDirty());
  object->setObjectId("def");
  EXPECT_TRUE(object->isDirty());
  EXPECT_EQ(object->objectId(), "def");
}

TEST_F(KMObjectTest, ClassNamesAreChecked) {
  // Names starting with an underscore and empty names are refused, but once KMPin is registered
  // its reserved name _Pin makes a pin.
  EXPECT_EQ(reasonOf([] { KMObject::objectWithClassName("_Secret"); }),
            "Invalid class name. Class names cannot start with an underscore.");
  EXPECT_EQ(reasonOf([] { KMObject::objectWithClassName(""); }), "Class name can't be 'nil'.");
  KMObject::registerSubclass<KMPin>();
  EXPECT_TRUE(std::dynamic_pointer_cast<KMPin>(KMObject::objectWithClassName("_Pin")));
  KMObject::registerSubclass<Question>();
  // With the third argument true, the _Pin request is expected to give an empty reason instead of
  // the underscore message.
  EXPECT_EQ(reasonOf([] { KMObject::objectWithClassName("_Pin", std::nullopt, true); }), "");
}

TEST_F(KMObjectTest, ACompleteNewObjectIsDirtyAtOnceAndGetsTheDefaultACL) {
  const auto shared = KMACL::ACL();
  shared->setPublicReadAccess(true);
  shared->setShared(true);
  // Installs a provider that always returns the same shared list granting public read.
  KMACL::setDefaultACLProvider([shared] { return shared; });

  const auto object = KMObject::objectWithClassName("Thing");
  // A complete new object is dirty at once and holds the shared default list itself, not a copy.
  EXPECT_TRUE(object->isDirty());
  EXPECT_EQ(object->ACLWithoutCopying(), shared);

  // Reading the shared list hands out this object's own copy and queues it.
  object->unsavedChanges()->removeAllObjects();
  const auto acl = object->ACL();
  EXPECT_NE(acl, shared);
  EXPECT_FALSE(acl->isShared());
  EXPECT_TRUE(acl->getPublicReadAccess());
  EXPECT_TRUE(object->isDirtyForKey("ACL"));

  KMObject::registerSubclass<KMPin>();
  // A pin gets no default ACL, and an object without data is not dirty.
  EXPECT_FALSE(KMPin::pinWithName("p")->ACLWithoutCopying());
  EXPECT_FALSE(KMObject::objectWithoutDataWithClassName("Thing", "x")->isDirty());
}

TEST_F(KMObjectTest, RegistryKeepsTheMoreDerivedClassAndRefusesSiblings) {
  const auto controller = KMObjectSubclassingController::defaultController();
  // PrivateQuestion derives from Question, so registering it replaces Question; registering
  // Question again keeps the more derived class.
  controller->registerSubclass(Question::descriptor());
  controller->registerSubclass(PrivateQuestion::descriptor());
  EXPECT_EQ(controller->subclassForKumoClassName("Question"), &PrivateQuestion::descriptor());
  controller->registerSubclass(Question::descriptor());
  EXPECT_EQ(controller->subclassForKumoClassName("Question"), &PrivateQuestion::descriptor());

  // OtherQuestion shares the name, but neither class derives from the other, so the registry
  // cannot choose and raises.
  EXPECT_EQ(
      reasonOf([&] { controller->registerSubclass(OtherQuestion::descriptor()); }),
      "Tried to register both PrivateQuestion and OtherQuestion as the native KMObject subclass of Question. "
      "Cannot determine the right class to use because neither inherits from the other.");
  EXPECT_EQ(
      reasonOf([&] { controller->registerSubclass(RenamedQuestion::descriptor()); }),
      "Subclasses of subclasses may not have separate +kumoClassName definitions. RenamedQuestion should "
      "inherit +kumoClassName from Question.");
  EXPECT_EQ(reasonOf([&] { controller->registerSubclass(Unnamed::descriptor()); }),
            "Can only call +registerSubclass on subclasses conforming to KMSubclassing.");

  // Unregistering Question while PrivateQuestion holds the name changes nothing; unregistering
  // PrivateQuestion then leaves no class for the name.
  controller->unregisterSubclass(Question::descriptor());
  EXPECT_EQ(controller->subclassForKumoClassName("Question"), &PrivateQuestion::descriptor());
  controller->unregisterSubclass(PrivateQuestion::descriptor());
  EXPECT_EQ(controller->subclassForKumoClassName("Question"), nullptr);
}

TEST_F(KMObjectTest, FactoriesMakeTheRegisteredSubclass) {
  // Typed factories raise for an unregistered subclass and for a class without a Kumo class name.
  EXPECT_EQ(reasonOf([] { KMObject::object<Question>(); }),
            "The class Question must be registered with registerSubclass before using Kumo.");
  EXPECT_EQ(reasonOf([] { KMObject::object<Unnamed>(); }),
            "Can only call +object on subclasses conforming to KMSubclassing");
  EXPECT_EQ(reasonOf([] { KMObject::objectWithoutDataWithObjectId<Unnamed>("x"); }),
            "Can only call objectWithoutDataWithObjectId: on subclasses conforming to KMSubclassing");
  KMObject::registerSubclass<Question>();
  EXPECT_TRUE(std::dynamic_pointer_cast<Question>(KMObject::objectWithClassName("Question")));
  KMObject::registerSubclass<PrivateQuestion>();
  // With PrivateQuestion registered, asking for a Question yields a PrivateQuestion.
  EXPECT_TRUE(std::dynamic_pointer_cast<PrivateQuestion>(KMObject::object<Question>()));
  const auto withoutData = KMObject::objectWithoutDataWithObjectId<Question>("q1");
  EXPECT_EQ(withoutData->objectId(), "q1");

  KMObject::registerSubclass<Defaulted>();
  // The complete object keeps the value initialize set, while the without-data factory raises for
  // the same class.
  EXPECT_EQ(KMObject::objectWithClassName("Defaulted")->objectForKey("count"), Value(1));
  EXPECT_EQ(reasonOf([] { KMObject::objectWithoutDataWithClassName("Defaulted", "d"); }),
            "The init method of Defaulted set values on the object, which is not allowed.");
}

TEST_F(KMObjectTest, DynamicPropertiesConvertLikeThePlatform) {
  KMObject::registerSubclass<Question>();
  const auto question = KMObject::object<Question>();
  EXPECT_EQ(question->content(), std::nullopt);
  question->setContent("why?");
  EXPECT_EQ(question->objectForKey("Content"), Value("why?"));
  question->setObject(Value::null(), "Content");
  EXPECT_EQ(question->content(), std::nullopt);
  question->setContent("again");
  question->setContent(std::nullopt);
  EXPECT_TRUE(question->objectForKey("Content").isNil());

  question->setAddressed(true);
  // A bool property is stored as a number marked boolean.
  EXPECT_TRUE(question->objectForKey("Addressed").number()->isBoolean());
  EXPECT_TRUE(question->addressed());
  question->setStudentLikesCount(4);
  EXPECT_EQ(question->studentLikesCount(), 4);
  // A string stored under an int property makes the typed getter raise, naming the encoding i.
  question->setObject("four", "studentLikesCount");
  EXPECT_EQ(reasonOf([&] { question->studentLikesCount(); }), "Unsupported type encoding i!");

  // Captures log output so the readonly warning can be counted; two reads of likes are expected to
  // log it once.
  testsupport::LogCapture log;
  EXPECT_EQ(question->likes()->state().key, "likes");
  question->likes();
  EXPECT_EQ(
      log.count("KMRelation properties are always readonly, but Question.likes was declared otherwise."), 1u);
}

TEST_F(KMObjectTest, DescriptionPrintsInnerObjectsFlat) {
  const auto inner = KMObject::objectWithoutDataWithClassName("Inner", "in1");
  const auto outer = KMObject::objectWithClassName("Outer");
  outer->setObject(inner, "child");
  // The description includes each object's header with its address after "0x". The new outer
  // object shows objectId new, neither object has a local id, and the text must not contain "} {".
  const std::string text = outer->description();
  EXPECT_NE(text.find("<Outer: 0x"), std::string::npos) << text;
  EXPECT_NE(text.find("objectId: new, localId: (null)>"), std::string::npos) << text;
  EXPECT_NE(text.find("<Inner: 0x"), std::string::npos) << text;
  EXPECT_NE(text.find("objectId: in1, localId: (null)>"), std::string::npos) << text;
  EXPECT_EQ(text.find("} {"), std::string::npos) << text;
}

TEST_F(KMObjectTest, PinsKeepTheirOwnClassName) {
  KMObject::registerSubclass<KMPin>();
  // The pin keeps its given name even with a leading underscore, while its class name is _Pin;
  // setObjects and objects round-trip an array.
  const auto pin = KMPin::pinWithName("_currentUser");
  EXPECT_EQ(pin->name(), "_currentUser");
  EXPECT_EQ(pin->kumoClassName(), "_Pin");
  pin->setObjects(Array{1, 2});
  EXPECT_EQ(pin->objects(), (Array{1, 2}));
}

}  // namespace
