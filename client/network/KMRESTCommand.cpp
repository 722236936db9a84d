/*
 * Holds the fields of one backend request behind a mutex, with each getter returning a copy taken
 * under the lock. Commands convert to and from a stored dictionary, and they compute a cache key
 * once. Before sending, resolveLocalIds decodes the parameters into live objects, lets each
 * unsaved object resolve its local id, and re-encodes the result. It then uses the local id store
 * to turn the command's own local id into an object id, which may extend the path and change the
 * method.
 */
#include "client/network/KMRESTCommand.h"

#include "client/object/KMAddOperation.h"
#include "client/object/KMAddUniqueOperation.h"
#include "client/object/KMDecoder.h"
#include "client/object/KMObject.h"
#include "client/object/KMObjectLocalIdStore.h"
#include "client/object/KMPointerOrLocalIdObjectEncoder.h"
#include "client/object/KMRelationOperation.h"
#include "client/object/KMRemoveOperation.h"
#include "client/runtime/KMInternalUtils.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

namespace {

// Both numbers are built into every cache key, so raising either one makes every earlier key
// differ.
constexpr int kCacheKeyVersion = 1;
constexpr long kAPIVersion = 2;

// Counts the non-empty runs between slashes. For example, "classes/Post" gives 2, "/classes/Post/"
// gives 2, "classes/Post/abc" gives 3 and "" gives 0.
std::size_t countPathComponents(const std::string& path) {
  std::size_t count = 0;
  bool inComponent = false;
  for (const char c : path) {
    if (c == '/') {
      inComponent = false;
    } else if (!inComponent) {
      inComponent = true;
      ++count;
    }
  }
  return count;
}

}  // namespace

void KMRESTCommand::setFields(std::optional<std::string> path, std::optional<std::string> httpMethod,
                              std::optional<platform::Dictionary> parameters,
                              std::optional<std::string> operationSetUUID,
                              std::optional<std::string> sessionToken) {
  // All fields are set under a single lock, so no reader sees a mix of old and new values.
  platform::MutexLock lock(mutex_);
  httpPath_ = std::move(path);
  httpMethod_ = std::move(httpMethod);
  parameters_ = std::move(parameters);
  operationSetUUID_ = std::move(operationSetUUID);
  sessionToken_ = std::move(sessionToken);
}

std::optional<std::string> KMRESTCommand::httpPath() const {
  platform::MutexLock lock(mutex_);
  return httpPath_;
}
std::optional<std::string> KMRESTCommand::httpMethod() const {
  platform::MutexLock lock(mutex_);
  return httpMethod_;
}
std::optional<platform::Dictionary> KMRESTCommand::parameters() const {
  platform::MutexLock lock(mutex_);
  return parameters_;
}
std::optional<std::string> KMRESTCommand::sessionToken() const {
  platform::MutexLock lock(mutex_);
  return sessionToken_;
}
std::optional<std::string> KMRESTCommand::operationSetUUID() const {
  platform::MutexLock lock(mutex_);
  return operationSetUUID_;
}
std::optional<std::string> KMRESTCommand::localId() const {
  platform::MutexLock lock(mutex_);
  return localId_;
}
void KMRESTCommand::setLocalId(std::optional<std::string> localId) {
  platform::MutexLock lock(mutex_);
  localId_ = std::move(localId);
}
platform::Dictionary KMRESTCommand::additionalRequestHeaders() const {
  platform::MutexLock lock(mutex_);
  return additionalRequestHeaders_;
}
void KMRESTCommand::setAdditionalRequestHeaders(platform::Dictionary headers) {
  platform::MutexLock lock(mutex_);
  additionalRequestHeaders_ = std::move(headers);
}

// The parameters are stored through the pointer-or-local-id encoder, so unsaved objects are kept
// by local id. The operation set id, the extra headers and the cache key are not stored, so a
// command read back has none of them.
platform::Dictionary KMRESTCommand::dictionaryRepresentation() const {
  platform::MutexLock lock(mutex_);
  platform::Dictionary dictionary;
  if (httpPath_) dictionary.set("httpPath", *httpPath_);
  if (httpMethod_) dictionary.set("httpMethod", *httpMethod_);
  if (parameters_) {
    dictionary.set("parameters", KMPointerOrLocalIdObjectEncoder::objectEncoder()->encodeObject(
                                     platform::Value(*parameters_)));
  }
  if (sessionToken_) dictionary.set("sessionToken", *sessionToken_);
  if (localId_) dictionary.set("localId", *localId_);
  return dictionary;
}

bool KMRESTCommand::isValidDictionaryRepresentation(const platform::Dictionary& dictionary) {
  const platform::Value* path = dictionary.find("httpPath");
  // Only httpPath must be present and not nil or null; every other key may be missing.
  return path && !path->isNil() && !path->isNull();
}

KMRESTCommand::Pointer KMRESTCommand::commandFromDictionaryRepresentation(
    const platform::Dictionary& dictionary) {
  if (!isValidDictionaryRepresentation(dictionary)) return nullptr;
  // A key whose value is not a string reads as absent.
  const auto string = [&](std::string_view key) -> std::optional<std::string> {
    const platform::Value* value = dictionary.find(key);
    if (value && value->string()) return *value->string();
    return std::nullopt;
  };
  std::optional<platform::Dictionary> parameters;
  // The parameters are kept in their encoded form; forEachLocalId decodes them when local ids are
  // resolved.
  if (const platform::Value* value = dictionary.find("parameters"); value && value->dictionary())
    parameters = *value->dictionary();
  // Uses the default template argument, so a command read back is a plain KMRESTCommand even if a
  // subclass stored it.
  auto command = commandWithHTTPPath(string("httpPath"), string("httpMethod"), std::move(parameters),
                                     string("sessionToken"));
  command->setLocalId(string("localId"));
  return command;
}

// Once set, the key is never cleared, so a later rewrite of the path or parameters by
// resolveLocalIds leaves it unchanged.
std::string KMRESTCommand::cacheKey() {
  platform::MutexLock lock(mutex_);
  if (cacheKey_) return *cacheKey_;
  platform::Dictionary keyed;
  if (parameters_) keyed.set("parameters", *parameters_);
  if (sessionToken_) keyed.set("sessionToken", *sessionToken_);
  const std::string canonical = KMInternalUtils::cacheKeyForObject(platform::Value(keyed));
  // The result looks like KMRESTCommand.1.GET.<hex of path>.2.<hex of parameters and token>, where
  // a missing method or path counts as an empty string.
  cacheKey_ = platform::format("KMRESTCommand.%i.%@.%@.%ld.%@", kCacheKeyVersion, httpMethod_.value_or(""),
                               KMMD5HexFromString(httpPath_.value_or("")), kAPIVersion,
                               KMMD5HexFromString(canonical));
  return *cacheKey_;
}

// Walks dictionaries, arrays and field operations recursively and reports whether the block
// returned true for any unsaved object. The recursive call comes before || any, so every member is
// still visited after a hit.
bool KMRESTCommand::forEachLocalIdIn(const platform::Value& value, const LocalIdBlock& block) {
  if (const platform::Dictionary* dictionary = value.dictionary()) {
    bool any = false;
    for (const auto& [key, member] : *dictionary) any = forEachLocalIdIn(member, block) || any;
    return any;
  }
  if (const platform::Array* array = value.array()) {
    bool any = false;
    for (const auto& element : *array) any = forEachLocalIdIn(element, block) || any;
    return any;
  }
  // Objects that already have an object id are skipped, so only unsaved ones reach the block.
  if (const auto object = value.object<KMObject>()) return object->objectId() ? false : block(object);
  const auto walkObjects = [&](const platform::Array& objects) {
    return forEachLocalIdIn(platform::Value(objects), block);
  };
  if (const auto add = value.object<KMAddOperation>()) return walkObjects(add->objects());
  if (const auto addUnique = value.object<KMAddUniqueOperation>()) return walkObjects(addUnique->objects());
  if (const auto remove = value.object<KMRemoveOperation>()) return walkObjects(remove->objects());
  // Relation changes hold pointers too; left out, a local id would reach the server.
  if (const auto relation = value.object<KMRelationOperation>()) {
    bool any = false;
    for (const auto& member : relation->relationsToAdd())
      any = forEachLocalIdIn(platform::Value(member), block) || any;
    for (const auto& member : relation->relationsToRemove())
      any = forEachLocalIdIn(platform::Value(member), block) || any;
    return any;
  }
  // Strings, numbers and any other values hold no objects.
  return false;
}

bool KMRESTCommand::forEachLocalId(const LocalIdBlock& block) {
  // Works on a copy of the parameters. Decoding and the walk run without holding the mutex, and
  // only the write-back takes it.
  const auto parameters = this->parameters();
  if (!parameters) return false;
  const platform::Value decoded = KMDecoder::objectDecoder()->decodeObject(platform::Value(*parameters));
  // If no unsaved object was found, the stored parameters stay exactly as they were.
  if (!forEachLocalIdIn(decoded, block)) return false;
  const platform::Value encoded = KMPointerOrLocalIdObjectEncoder::objectEncoder()->encodeObject(decoded);
  platform::MutexLock lock(mutex_);
  // If the re-encoded value is not a dictionary, the old parameters are kept.
  if (const platform::Dictionary* dictionary = encoded.dictionary()) parameters_ = *dictionary;
  return true;
}

void KMRESTCommand::maybeChangeServerOperation() {
  const auto localId = this->localId();
  // Commands without a local id of their own are left untouched, even if they are DELETEs.
  if (!localId) return;
  std::optional<std::string> objectId;
  // With no current store, no object id is found, and the command counts as unresolved.
  if (const auto store = KMObjectLocalIdStore::currentStore()) objectId = store->objectIdForLocalId(*localId);
  platform::MutexLock lock(mutex_);
  if (objectId) {
    localId_.reset();
    // Only a path with exactly two parts gets the id. For example, with id "abc", "classes/Post"
    // becomes "classes/Post/abc", while a three-part path is left as it is.
    if (httpPath_ && countPathComponents(*httpPath_) == 2) *httpPath_ += "/" + *objectId;
    // A POST that creates a class object becomes a PUT that updates the object now known by its
    // id.
    if (httpPath_ && httpPath_->starts_with("classes") && httpMethod_ == "POST") httpMethod_ = "PUT";
  }
  // A DELETE aimed at an object that only has a local id cannot be sent, so it raises instead.
  if (httpMethod_ == "DELETE" && !objectId) {
    platform::Exception::raise(platform::Exception::kInternalInconsistency,
                               "Attempt to delete non-existent object.");
  }
}

void KMRESTCommand::resolveLocalIds() {
  // Parameters are handled before the command's own id. The block always returns true, so any
  // unsaved object found makes the parameters be re-encoded.
  forEachLocalId([](const std::shared_ptr<KMObject>& object) {
    object->resolveLocalId();
    return true;
  });
  maybeChangeServerOperation();
}
