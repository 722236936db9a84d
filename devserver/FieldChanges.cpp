/*
 * Applies a create or update body to a StoredObject's data, one field at a time.
 * applyFieldChanges() checks each key name, sends "__op" values to applyOperation(), and validates
 * plain values before storing them (ACL through validateACL, others through validateValue).
 * Computed results from Increment, Add, AddUnique and Remove go both into the object and into
 * serverValues. Delete removes the key from both. The relation operations add or remove rows in
 * Storage and store a Relation marker in the field. A failing field throws an ApiError at once, so
 * fields earlier in the body have already been changed in the object.
 */
#include "FieldChanges.h"

#include <cctype>
#include <cmath>
#include <string>

#include "ApiError.h"
#include "Json.h"

namespace devserver {

namespace {

using rapidjson::Value;

ApiError incorrectType(const std::string& message) {
  return badRequest(code::kIncorrectType, message);
}

std::string typeOf(const Value& value) {
  // Values without a string "__type" give an empty string, which matches no type.
  const auto type = json::stringMember(value, "__type");
  return type.value_or("");
}

bool isPointer(const Value& value) {
  return typeOf(value) == "Pointer";
}

// Objects are the same element when they point at the same object, whatever else the pointer carries.
bool sameElement(const Value& a, const Value& b) {
  if (isPointer(a) && isPointer(b)) {
    return json::stringMember(a, "className") == json::stringMember(b, "className") &&
           json::stringMember(a, "objectId") == json::stringMember(b, "objectId");
  }
  // For non-pointers this is rapidjson's deep value equality.
  return a == b;
}

const Value& objectsOf(const Value& operation) {
  const auto* objects = json::member(operation, "objects");
  if (objects == nullptr || !objects->IsArray())
    throw incorrectType("the operation needs an \"objects\" array");
  // Every element is validated, so nested operations and pointers without an object id are refused
  // before any operation uses them.
  for (const auto& element : objects->GetArray()) validateValue(element);
  return *objects;
}

Value currentArray(StoredObject& object, std::string_view key) {
  auto& allocator = object.data.GetAllocator();
  const auto* current = json::member(object.data, key);
  // A missing or null field counts as an empty array; any other non-array is refused.
  if (current == nullptr || current->IsNull()) return Value(rapidjson::kArrayType);
  if (!current->IsArray()) throw incorrectType("field " + std::string(key) + " is not an array");
  // The copy lives in the object's allocator, so it can be changed and stored back without
  // touching the current field.
  return Value(*current, allocator);
}

void storeComputed(StoredObject& object, std::string_view key, Value& result,
                   rapidjson::Document& serverValues) {
  json::set(object.data, key, result);
  json::set(serverValues, key, result);
}

// A sum past the 64-bit range goes on as a double rather than wrapping round.
Value sumOf(const Value& a, const Value& b) {
  // Example: 2 + 3 stays the integer 5, and 2 + 0.5 gives 2.5. INT64_MAX + 1 overflows, so the sum
  // becomes the double 9.223372036854775808e18.
  int64_t sum = 0;
  if (a.IsInt64() && b.IsInt64() && !__builtin_add_overflow(a.GetInt64(), b.GetInt64(), &sum))
    return Value(sum);
  return Value(a.GetDouble() + b.GetDouble());
}

void increment(StoredObject& object, std::string_view key, const Value& operation,
               rapidjson::Document& serverValues) {
  const auto* amount = json::member(operation, "amount");
  if (amount == nullptr || !amount->IsNumber()) throw incorrectType("Increment needs a numeric \"amount\"");
  const auto* current = json::member(object.data, key);
  Value result;
  // A missing or null field starts from the amount itself. Example: Increment 3 on no field stores
  // 3.
  if (current == nullptr || current->IsNull()) {
    result.CopyFrom(*amount, object.data.GetAllocator());
  } else if (!current->IsNumber()) {
    throw incorrectType("cannot increment the non-number field " + std::string(key));
  } else {
    result = sumOf(*current, *amount);
  }
  // Only a double can overflow here. Example: 1e308 + 1e308 is infinite and is refused.
  if (result.IsDouble() && !std::isfinite(result.GetDouble())) {
    throw incorrectType("incrementing " + std::string(key) + " leaves the range of numbers");
  }
  storeComputed(object, key, result, serverValues);
}

void addElements(StoredObject& object, std::string_view key, const Value& operation, bool unique,
                 rapidjson::Document& serverValues) {
  // Add appends every element, duplicates included; AddUnique replaces an equal element in place.
  // Example: [1, 2] with AddUnique [2, 3] gives [1, 2, 3], and with Add gives [1, 2, 2, 3].
  // Because result grows as it goes, AddUnique [3, 3] adds 3 only once.
  const Value& objects = objectsOf(operation);
  Value result = currentArray(object, key);
  auto& allocator = object.data.GetAllocator();
  for (const auto& element : objects.GetArray()) {
    bool present = false;
    for (auto& existing : result.GetArray()) {
      if (!unique || !sameElement(existing, element)) continue;
      existing.CopyFrom(element, allocator);  // a newer pointer to the same object takes the old one's place
      present = true;
      break;
    }
    if (!present) result.PushBack(Value(element, allocator), allocator);
  }
  storeComputed(object, key, result, serverValues);
}

void removeElements(StoredObject& object, std::string_view key, const Value& operation,
                    rapidjson::Document& serverValues) {
  const Value& objects = objectsOf(operation);
  Value current = currentArray(object, key);
  Value result(rapidjson::kArrayType);
  auto& allocator = object.data.GetAllocator();
  for (auto& existing : current.GetArray()) {
    bool removed = false;
    // Every occurrence matching any listed element goes. Example: [1, 2, 1, 3] with Remove [1]
    // gives [2, 3].
    for (const auto& element : objects.GetArray()) removed = removed || sameElement(existing, element);
    if (!removed) result.PushBack(Value(existing, allocator), allocator);
  }
  storeComputed(object, key, result, serverValues);
}

void changeRelation(StoredObject& object, std::string_view key, const Value& operation, bool adding,
                    Storage& storage) {
  const Value& objects = objectsOf(operation);
  std::string target;
  // Every member must be a pointer, and the first one fixes the target class for the rest.
  for (const auto& element : objects.GetArray()) {
    if (!isPointer(element)) throw incorrectType("relation members must be pointers");
    const std::string className = json::stringMember(element, "className").value_or("");
    if (!target.empty() && className != target)
      throw incorrectType("all objects in a relation must be of one class");
    target = className;
  }
  const auto* current = json::member(object.data, key);
  // An existing field must already be a Relation of the same class.
  if (current != nullptr && !current->IsNull()) {
    if (typeOf(*current) != "Relation")
      throw incorrectType("field " + std::string(key) + " is not a relation");
    const auto existing = json::stringMember(*current, "className").value_or("");
    if (!target.empty() && existing != target) {
      throw incorrectType("relation " + std::string(key) + " holds " + existing + ", not " + target);
    }
    // With an empty "objects" list, the existing class is kept, so the loop below does nothing and
    // the marker is rewritten unchanged.
    if (target.empty()) target = existing;
  }
  if (target.empty()) return;  // nothing to add or remove and no class to record
  for (const auto& element : objects.GetArray()) {
    // objectsOf() has already had validateValue() refuse any pointer without a string "objectId",
    // so this optional holds a value.
    const std::string childId = *json::stringMember(element, "objectId");
    if (adding) {
      storage.addRelation(object.className, object.objectId, std::string(key), childId);
    } else {
      storage.removeRelation(object.className, object.objectId, std::string(key), childId);
    }
  }
  // The field keeps only the marker with the target class; the members live in relation rows.
  auto relation = json::object();
  json::set(relation, "__type", "Relation");
  json::set(relation, "className", target);
  json::set(object.data, key, relation);
}

void applyOperation(StoredObject& object, std::string_view key, const Value& operation, Storage& storage,
                    rapidjson::Document& serverValues) {
  const auto name = json::stringMember(operation, "__op");
  // A missing or non-string "__op" gives no name.
  if (!name) throw incorrectType("\"__op\" must name an operation");
  if (*name == "Delete") {
    json::remove(object.data, key);
    json::remove(serverValues, key);
  } else if (*name == "Increment") {
    increment(object, key, operation, serverValues);
  } else if (*name == "Add" || *name == "AddUnique") {
    addElements(object, key, operation, *name == "AddUnique", serverValues);
  } else if (*name == "Remove") {
    removeElements(object, key, operation, serverValues);
  } else if (*name == "AddRelation" || *name == "RemoveRelation") {
    changeRelation(object, key, operation, *name == "AddRelation", storage);
  } else if (*name == "Batch") {
    const auto* ops = json::member(operation, "ops");
    if (ops == nullptr || !ops->IsArray()) throw incorrectType("Batch needs an \"ops\" array");
    for (const auto& op : ops->GetArray()) {
      if (!op.IsObject() || !json::member(op, "__op")) throw incorrectType("Batch holds only operations");
      applyOperation(object, key, op, storage, serverValues);
    }
  } else {
    throw incorrectType("unknown operation " + *name);
  }
}

void validateACL(const Value& acl) {
  const auto invalid = [] { return badRequest(code::kInvalidACL, "invalid ACL"); };
  // Only the shape is checked: an object of grantee objects whose flags are "read" or "write" with
  // boolean values. Grantee names are not checked, and {} passes.
  if (!acl.IsObject()) throw invalid();
  for (const auto& grantee : acl.GetObject()) {
    if (!grantee.value.IsObject()) throw invalid();
    for (const auto& flag : grantee.value.GetObject()) {
      const std::string_view name(flag.name.GetString(), flag.name.GetStringLength());
      if ((name != "read" && name != "write") || !flag.value.IsBool()) throw invalid();
    }
  }
}

}  // namespace

bool isValidKeyName(std::string_view key) {
  // The key must start with a letter and continue with letters, digits or underscores. Example:
  // "score_2" passes; "_x", "2x" and "" fail.
  if (key.empty() || !std::isalpha(static_cast<unsigned char>(key.front()))) return false;
  for (const char c : key) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

void validateValue(const Value& value) {
  if (value.IsArray()) {
    for (const auto& element : value.GetArray()) validateValue(element);
    return;
  }
  // Numbers, strings, booleans and null always pass.
  if (!value.IsObject()) return;
  // Nested operations are refused here; a top-level "__op" never reaches this call, because
  // applyFieldChanges() applies it first.
  if (json::member(value, "__op"))
    throw incorrectType("operations are allowed only as a field's whole value");
  const auto type = typeOf(value);
  if (type == "Pointer") {
    // A valid pointer returns early, so its other members are not checked.
    if (json::member(value, "localId")) {
      throw badRequest(code::kInvalidPointer, "a pointer to an unsaved object (localId) cannot be stored");
    }
    if (!json::stringMember(value, "className") || !json::stringMember(value, "objectId")) {
      throw badRequest(code::kInvalidPointer, "a pointer needs \"className\" and \"objectId\"");
    }
    return;
  }
  // Date and Bytes fall through after their check, so their remaining members are still validated
  // below.
  if (type == "Date" && !json::stringMember(value, "iso"))
    throw incorrectType("a date needs an \"iso\" string");
  if (type == "Bytes" && !json::stringMember(value, "base64")) {
    throw incorrectType("bytes need a \"base64\" string");
  }
  // A geo point returns without recursing into its members.
  if (type == "GeoPoint") {
    const auto* latitude = json::member(value, "latitude");
    const auto* longitude = json::member(value, "longitude");
    if (!latitude || !longitude || !latitude->IsNumber() || !longitude->IsNumber()) {
      throw incorrectType("a geo point needs numeric \"latitude\" and \"longitude\"");
    }
    return;
  }
  // Any other object, typed or not, has each member validated recursively.
  for (const auto& member : value.GetObject()) validateValue(member.value);
}

void applyFieldChanges(const Value& body, StoredObject& object, Storage& storage,
                       rapidjson::Document& serverValues) {
  for (const auto& member : body.GetObject()) {
    const std::string_view key(member.name.GetString(), member.name.GetStringLength());
    // The three reserved keys are refused even though they pass the name check. "ACL" passes and
    // gets its own check below.
    if (!isValidKeyName(key) || key == "objectId" || key == "createdAt" || key == "updatedAt") {
      throw badRequest(code::kInvalidKeyName, "invalid field name: " + std::string(key));
    }
    // An "__op" value is applied as an operation for any key, before the plain-value checks.
    if (member.value.IsObject() && json::member(member.value, "__op")) {
      applyOperation(object, key, member.value, storage, serverValues);
      continue;
    }
    if (key == "ACL") {
      validateACL(member.value);
    } else {
      validateValue(member.value);
    }
    // A plain value replaces the whole field and is not added to serverValues.
    json::set(object.data, key, member.value);
  }
}

}  // namespace devserver
