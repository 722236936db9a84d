#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "client/object/KMOperationSet.h"
#include "client/runtime/TLTask.h"
#include "platform/foundation/Value.h"

class KMEncoder;
class KMObject;
class KMRESTCommand;

// Saves objects: the dirty children an object reaches first, in waves of concurrent batches of at most fifty
// (a wave holds only objects whose new children are saved already), then the object's own create or update.
// An operation set is closed only once the command that carries it is built, so a save that stops early
// leaves the changes pending for the next one.
class KMObjectSaveFlow {
 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;
  using ObjectPointer = std::shared_ptr<KMObject>;
  using ObjectSet = std::vector<ObjectPointer>;  // distinct instances, in the order met

  KMObjectSaveFlow() = delete;

  // The save of one object after `toAwait`; YES when it was saved or was clean. Goes through the object's
  // saveAsync hook, which is handed _baseSaveAsync.
  static Task saveAsync(const ObjectPointer& object, const Task& toAwait);
  // Saves with the current user's session token, after the children; checks the object's save parameters.
  static Task _baseSaveAsync(const ObjectPointer& object, const Task& toAwait);
  using CurrentUserBlock =
      std::function<Task(const ObjectPointer& currentUser, const std::optional<std::string>& sessionToken)>;
  // Runs the block with the current user and its session token once they are known: both empty without a
  // user, or when the users layer is not linked in.
  static Task _withCurrentUser(const CurrentUserBlock& block);
  // A failed task (code 206, the check's reason) when the object refuses to be saved for this current user;
  // else none.
  static Task _checkSaveParameters(const ObjectPointer& object, const ObjectPointer& currentUser);
  // Saves every dirty object that `root` (an object or an array) reaches, the root object excepted.
  static Task _deepSaveAsyncChildrenOfObject(const platform::Value& root, const ObjectPointer& currentUser,
                                             const std::optional<std::string>& sessionToken);
  // Merges a reply, or with none a failure, into the object and tells its save listeners. The result is 1
  // with a reply, else 0; it never fails. Goes through the object's handleSaveResultAsync hook, which is
  // handed _baseHandleSaveResultAsync.
  static Task handleSaveResultAsync(const ObjectPointer& object,
                                    const std::optional<platform::Dictionary>& result);
  static Task _baseHandleSaveResultAsync(const ObjectPointer& object,
                                         const std::optional<platform::Dictionary>& result);
  // Runs `block` on the task queues of all the objects at once.
  static Task _enqueue(const std::function<Task(const Task& toAwait)>& block, const ObjectSet& objects);

  static std::shared_ptr<KMRESTCommand> _constructSaveCommandForChanges(
      const ObjectPointer& object, const KMOperationSet& changes,
      const std::optional<std::string>& sessionToken, const KMEncoder& encoder);
  static void collectDirtyChildren(const platform::Value& value, ObjectSet& children,
                                   const ObjectPointer& currentUser);
  static bool canBeSerializedAsValue(const platform::Value& value,
                                     const std::unordered_set<const KMObject*>& afterSaving,
                                     platform::Error* error);
  static bool canBeSerializedAfterSaving(const ObjectPointer& object,
                                         const std::unordered_set<const KMObject*>& afterSaving,
                                         const ObjectPointer& currentUser, platform::Error* error);
  // The waves of a deep save, in order; raises when new objects point at each other.
  static std::vector<ObjectSet> wavesForObjects(ObjectSet objects, const ObjectPointer& currentUser);

 private:
  static void collectDirtyChildren(const platform::Value& value, ObjectSet& children,
                                   std::vector<const KMObject*> seen, std::vector<const KMObject*> seenNew,
                                   const ObjectPointer& currentUser);
  static Task saveWaveAsync(const ObjectSet& wave, const ObjectPointer& currentUser,
                            const std::optional<std::string>& sessionToken);
  static Task saveBatchAsync(const ObjectSet& batch, const ObjectPointer& currentUser,
                             const std::optional<std::string>& sessionToken);
};
