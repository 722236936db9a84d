/*
 * Drives a deep save: collectDirtyChildren walks an object's estimated data for dirty objects,
 * wavesForObjects orders them so each wave points only at objects that have ids or were saved in
 * an earlier wave, and each wave is cut into batch commands that run concurrently on the objects'
 * task queues. Once the children are done, the root's own create or update goes out as a single
 * retried command. Each reply or failure is merged back through handleSaveResultAsync, which also
 * notifies save listeners. An operation set is closed by startSave only just before its command is
 * built, and a raise while building merges a failure into every object whose set was already
 * closed. The current user and session token come from the current manager.
 */
#include "client/network/KMObjectSaveFlow.h"

#include <algorithm>
#include <mutex>

#include "client/network/KMCommandResult.h"
#include "client/network/KMCommandRunning.h"
#include "client/network/KMRESTObjectBatchCommand.h"
#include "client/network/KMRESTObjectCommand.h"
#include "client/object/KMACL.h"
#include "client/object/KMKnownKumoObjectDecoder.h"
#include "client/object/KMObject.h"
#include "client/object/KMPointerObjectEncoder.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMCurrentUserControlling.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/Kumo.h"
#include "client/runtime/KumoManager.h"
#include "client/runtime/TLExecutor.h"
#include "client/runtime/TLTaskCompletionSource.h"
#include "platform/foundation/Exception.h"

namespace {

using Task = KMObjectSaveFlow::Task;

std::shared_ptr<KMCommandRunning> commandRunner() {
  // The flow holds no state, so each send looks up the configured manager again.
  return Kumo::_configuredManager()->commandRunner();
}

std::optional<platform::Dictionary> resultDictionary(const TLTask<platform::Value>& task) {
  // A failed or cancelled task reads as no reply, which handleSaveResultAsync merges as a failed
  // save.
  if (task.isFaulted() || task.isCancelled()) return std::nullopt;
  const auto result = task.result().object<KMCommandResult>();
  if (!result) return std::nullopt;
  if (const platform::Dictionary* dictionary = result->result().dictionary()) return *dictionary;
  return std::nullopt;
}

bool succeeded(const TLTaskBase& task) {
  return !task.isFaulted() && !task.isCancelled();
}

std::shared_ptr<platform::Error> malformedReply() {
  return KMErrorUtilities::errorWithCode(KMErrorCode::kInvalidJSON, "Malformed reply to a batch request.");
}

// A linear search is enough because seen and seenNew only ever hold the objects on the current
// path from the root.
bool contains(const std::vector<const KMObject*>& objects, const KMObject* object) {
  return std::find(objects.begin(), objects.end(), object) != objects.end();
}

}  // namespace

std::shared_ptr<KMRESTCommand> KMObjectSaveFlow::_constructSaveCommandForChanges(
    const ObjectPointer& object, const KMOperationSet& changes,
    const std::optional<std::string>& sessionToken, const KMEncoder& encoder) {
  const platform::Value body = object->_convertToDictionaryForSaving(changes, encoder);
  const platform::Dictionary parameters = body.dictionary() ? *body.dictionary() : platform::Dictionary{};
  const auto state = object->_state();
  const auto token = object->_sessionTokenForSaveCommand(sessionToken);
  if (state->objectId()) {
    return KMRESTObjectCommand::updateObjectCommandForObjectState(*state, parameters, changes.uuid(), token);
  }
  return KMRESTObjectCommand::createObjectCommandForObjectState(*state, parameters, changes.uuid(), token);
}

void KMObjectSaveFlow::collectDirtyChildren(const platform::Value& value, ObjectSet& children,
                                            const ObjectPointer& currentUser) {
  // Starts with empty path lists; children is only appended to, never cleared.
  collectDirtyChildren(value, children, {}, {}, currentUser);
}

// seen and seenNew are taken by value, so each branch of the recursion holds only its own path. An
// object reached by two different paths is walked twice but added to children once.
void KMObjectSaveFlow::collectDirtyChildren(const platform::Value& value, ObjectSet& children,
                                            std::vector<const KMObject*> seen,
                                            std::vector<const KMObject*> seenNew,
                                            const ObjectPointer& currentUser) {
  if (const platform::Array* array = value.array()) {
    for (const auto& element : *array) collectDirtyChildren(element, children, seen, seenNew, currentUser);
    return;
  }
  if (const platform::Dictionary* dictionary = value.dictionary()) {
    for (const auto& [key, member] : *dictionary)
      collectDirtyChildren(member, children, seen, seenNew, currentUser);
    return;
  }
  // An ACL whose user is unresolved depends on the current user, so that user is walked as a
  // child; without a current user the ACL contributes nothing.
  if (const auto acl = value.object<KMACL>()) {
    if (acl->hasUnresolvedUser() && currentUser)
      collectDirtyChildren(platform::Value(currentUser), children, seen, seenNew, currentUser);
    return;
  }
  const auto object = value.object<KMObject>();
  if (!object) return;
  // An object with an id breaks a chain of new objects. Example: new A points at new C, which
  // points back at A; A is met again with seenNew [A, C] and the walk raises. If saved B sits
  // between A and C instead, seenNew is cleared at B, and A is then only skipped as seen.
  if (object->objectId()) {
    seenNew.clear();
  } else {
    if (contains(seenNew, object.get())) {
      platform::Exception::raise(platform::Exception::kInternalInconsistency,
                                 "Found a circular dependency when saving.");
    }
    seenNew.push_back(object.get());
  }
  // The cycle check comes before the seen check, so a loop of new objects raises instead of being
  // skipped silently.
  if (contains(seen, object.get())) return;
  seen.push_back(object.get());
  // Children are added after their own children, which puts the list in post-order; the find keeps
  // each instance only once.
  collectDirtyChildren(platform::Value(object->_estimatedData()), children, seen, seenNew, currentUser);
  if (object->isDirty(false) && std::find(children.begin(), children.end(), object) == children.end())
    children.push_back(object);
}

bool KMObjectSaveFlow::canBeSerializedAsValue(const platform::Value& value,
                                              const std::unordered_set<const KMObject*>& afterSaving,
                                              platform::Error* error) {
  if (const auto object = value.object<KMObject>()) {
    // A pointer can be written once the target has an id or is in afterSaving, which means it will
    // have one by then; every other non-container value passes.
    if (object->objectId() || afterSaving.contains(object.get())) return true;
    if (error)
      *error = *KMErrorUtilities::errorWithCode(KMErrorCode::kInvalidPointer, "Pointer to an unsaved object.",
                                                false);
    return false;
  }
  if (const platform::Dictionary* dictionary = value.dictionary()) {
    // all_of stops at the first failure, so error describes the first unsaved pointer in iteration
    // order.
    return std::all_of(dictionary->begin(), dictionary->end(), [&](const auto& entry) {
      return canBeSerializedAsValue(entry.second, afterSaving, error);
    });
  }
  if (const platform::Array* array = value.array()) {
    return std::all_of(array->begin(), array->end(), [&](const auto& element) {
      return canBeSerializedAsValue(element, afterSaving, error);
    });
  }
  return true;
}

bool KMObjectSaveFlow::canBeSerializedAfterSaving(const ObjectPointer& object,
                                                  const std::unordered_set<const KMObject*>& afterSaving,
                                                  const ObjectPointer& currentUser, platform::Error* error) {
  if (!canBeSerializedAsValue(platform::Value(object->_estimatedData()), afterSaving, error)) return false;
  // The ACL rule applies only when ACL data is loaded: an unresolved ACL user needs the current
  // user to be among the objects already saved.
  if (object->isDataAvailableForKey("ACL")) {
    const auto acl = object->ACLWithoutCopying();
    if (acl && acl->hasUnresolvedUser() && !(currentUser && afterSaving.contains(currentUser.get()))) {
      if (error) {
        *error = *KMErrorUtilities::errorWithCode(KMErrorCode::kUserIdMismatch,
                                                  "User associated with ACL must be signed up.", false);
      }
      return false;
    }
  }
  return true;
}

std::vector<KMObjectSaveFlow::ObjectSet> KMObjectSaveFlow::wavesForObjects(ObjectSet remaining,
                                                                           const ObjectPointer& currentUser) {
  std::vector<ObjectSet> waves;
  std::unordered_set<const KMObject*> finished;
  // Each pass moves into the next wave every object that can be serialized against the objects
  // already finished. Example: new A points at new B, and B points at nothing new; the first pass
  // gives [B] and the second gives [A]. A pass that moves nothing means the remaining objects wait
  // on each other.
  while (!remaining.empty()) {
    ObjectSet current;
    ObjectSet later;
    for (const auto& object : remaining)
      (canBeSerializedAfterSaving(object, finished, currentUser, nullptr) ? current : later)
          .push_back(object);
    if (current.empty()) {
      platform::Exception::raise(platform::Exception::kInternalInconsistency,
                                 "Unable to save a KMObject with a relation to a cycle.");
    }
    // Objects join finished only after the whole pass, so members of one wave never count as saved
    // for each other.
    for (const auto& object : current) finished.insert(object.get());
    waves.push_back(std::move(current));
    remaining = std::move(later);
  }
  return waves;
}

Task KMObjectSaveFlow::_deepSaveAsyncChildrenOfObject(const platform::Value& root,
                                                      const ObjectPointer& currentUser,
                                                      const std::optional<std::string>& sessionToken) {
  ObjectSet children;
  collectDirtyChildren(root, children, currentUser);
  // The root is dropped from the children so that only its own command saves it, after all the
  // waves.
  if (const auto rootObject = root.object<KMObject>()) std::erase(children, rootObject);
  // Every wave is formed before anything is sent, so a cycle fails the save with nothing half-written.
  const auto waves = wavesForObjects(std::move(children), currentUser);
  // Seeded with a finished task so the first wave waits on nothing; the waves are chained by
  // success, so a failed wave stops every later one.
  Task chain = TLTask<platform::Value>::taskWithResult(true);
  for (const auto& wave : waves) {
    chain = chain->continueWithSuccessBlock([wave, currentUser, sessionToken](const Task&) {
      return saveWaveAsync(wave, currentUser, sessionToken);
    });
  }
  return chain->continueWithSuccessResult(platform::Value(true));
}

Task KMObjectSaveFlow::saveWaveAsync(const ObjectSet& wave, const ObjectPointer& currentUser,
                                     const std::optional<std::string>& sessionToken) {
  TLTaskBase::TaskList batches;
  // Example: a wave of 120 objects with a maximum of 50 starts batches at 0, 50 and 100, giving
  // batches of 50, 50 and 20.
  for (std::size_t start = 0; start < wave.size(); start += KMRESTObjectBatchCommand::kMaximumCommands) {
    const auto end = std::min(wave.size(), start + KMRESTObjectBatchCommand::kMaximumCommands);
    ObjectSet batch(wave.begin() + static_cast<std::ptrdiff_t>(start),
                    wave.begin() + static_cast<std::ptrdiff_t>(end));
    // Each batch waits on the task queues of all its objects, then saves on a background executor;
    // batches of the same wave run in no fixed order.
    batches.push_back(_enqueue(
        [batch, currentUser, sessionToken](const Task& toAwait) {
          return toAwait->continueWithExecutor(TLExecutor::defaultPriorityBackgroundExecutor(),
                                               [batch, currentUser, sessionToken](const Task&) {
                                                 return saveBatchAsync(batch, currentUser, sessionToken);
                                               });
        },
        batch));
  }
  return TLTaskBase::taskForCompletionOfAllTasks(batches)->continueWithBlock([](const Task& task) -> Task {
    // When several batches fail, the combined exception is replaced by the first one it lists; a
    // single failure or cancellation passes through unchanged.
    if (const auto exception = task->exception();
        exception && exception->name() == TLTaskMultipleExceptionsException) {
      const platform::Value* all = exception->userInfo().find("exceptions");
      if (all && all->array() && !all->array()->empty()) {
        if (const auto first = (*all->array())[0].object<platform::Exception>())
          return TLTask<platform::Value>::taskWithException(*first);
      }
    }
    if (task->isFaulted() || task->isCancelled()) return task;
    return TLTask<platform::Value>::taskWithResult(true);
  });
}

Task KMObjectSaveFlow::saveBatchAsync(const ObjectSet& batch, const ObjectPointer& currentUser,
                                      const std::optional<std::string>& sessionToken) {
  // _objectWillSave runs on the whole batch before any check, including on objects that are never
  // sent because a later check refuses.
  for (const auto& object : batch) object->_objectWillSave();
  // Sets are closed only here, once each object's command is certain; should building one raise, the sets
  // already closed go back into their objects' pending changes.
  std::vector<KMRESTCommand::Pointer> commands;
  const auto encoder = KMPointerObjectEncoder::objectEncoder();
  for (std::size_t i = 0; i < batch.size(); ++i) {
    // A refusal ends the batch without sending anything: the sets already closed for objects
    // before i get a failure merged, each waited out, and no set after i is ever closed.
    if (auto refused = _checkSaveParameters(batch[i], currentUser)) {
      for (std::size_t j = 0; j < i; ++j) handleSaveResultAsync(batch[j], std::nullopt)->waitUntilFinished();
      return refused;
    }
    const auto closed = batch[i]->startSave();
    try {
      commands.push_back(_constructSaveCommandForChanges(batch[i], *closed, sessionToken, *encoder));
    } catch (...) {
      // The range includes i, whose set startSave closed just before the raise.
      for (std::size_t j = 0; j <= i; ++j) handleSaveResultAsync(batch[j], std::nullopt)->waitUntilFinished();
      throw;
    }
  }
  const auto command = KMRESTObjectBatchCommand::batchCommandWithCommands(commands, sessionToken);
  // Options 0 means the batch is sent once, without retry.
  return commandRunner()
      ->runCommandAsync(command, 0)
      ->continueWithExecutor(
          TLExecutor::defaultPriorityBackgroundExecutor(), [batch](const Task& commandTask) -> Task {
            const bool failed = commandTask->isFaulted() || commandTask->isCancelled();
            // When the whole command failed, every object in the batch gets a failure merged, and
            // the command's own error is returned further on.
            const auto result = failed ? nullptr : commandTask->result().object<KMCommandResult>();
            const platform::Array* replies = result ? result->result().array() : nullptr;
            TLTaskBase::TaskList tasks;
            for (std::size_t i = 0; i < batch.size(); ++i) {
              if (failed) {
                tasks.push_back(handleSaveResultAsync(batch[i], std::nullopt));
                continue;
              }
              // Replies are matched by position, so the i-th entry answers the i-th command; a
              // missing or non-dictionary entry counts as malformed.
              const platform::Dictionary* entry =
                  replies && i < replies->size() ? (*replies)[i].dictionary() : nullptr;
              const platform::Value* error = entry ? entry->find("error") : nullptr;
              const platform::Value* success = entry ? entry->find("success") : nullptr;
              std::shared_ptr<platform::Error> failure;
              if (error) {
                // An error entry that is a dictionary becomes an error built from its contents;
                // any other shape is reported as malformed.
                failure = error->dictionary() ? KMErrorUtilities::errorFromResult(*error->dictionary())
                                              : malformedReply();
              } else if (!success || !success->dictionary()) {
                // Neither a success nor an error for this object: it was not saved, whatever the rest says.
                failure = malformedReply();
              }
              if (failure) {
                // The object is told of the failure first, and only then does its task carry the
                // error.
                tasks.push_back(
                    handleSaveResultAsync(batch[i], std::nullopt)->continueWithBlock([failure](const Task&) {
                      return TLTask<platform::Value>::taskWithError(failure);
                    }));
              } else {
                tasks.push_back(handleSaveResultAsync(batch[i], *success->dictionary()));
              }
            }
            return TLTaskBase::taskForCompletionOfAllTasks(tasks)->continueWithBlock(
                [commandTask, tasks](const Task&) -> Task {
                  // The command's own failure wins; otherwise the first failed object in batch
                  // order decides, and if none failed the result is true.
                  if (commandTask->isFaulted() || commandTask->isCancelled()) return commandTask;
                  for (const auto& task : tasks) {
                    if (task->isFaulted()) return std::static_pointer_cast<TLTask<platform::Value>>(task);
                  }
                  return TLTask<platform::Value>::taskWithResult(true);
                });
          });
}

Task KMObjectSaveFlow::handleSaveResultAsync(const ObjectPointer& object,
                                             const std::optional<platform::Dictionary>& result) {
  // The object's hook decides whether and when the base merge runs.
  return object->handleSaveResultAsync(result, [object](const std::optional<platform::Dictionary>& reply) {
    return _baseHandleSaveResultAsync(object, reply);
  });
}

Task KMObjectSaveFlow::_baseHandleSaveResultAsync(const ObjectPointer& object,
                                                  const std::optional<platform::Dictionary>& result) {
  // Runs on the default executor rather than the background one used elsewhere; the 1 or 0 result
  // says only whether a reply was present.
  return TLTask<platform::Value>::taskFromExecutor(TLExecutor::defaultExecutor(), [object, result] {
    const auto decoder =
        KMKnownKumoObjectDecoder::decoderWithFetchedObjects(object->_collectFetchedObjects());
    object->_mergeAfterSaveWithResult(result, *decoder);
    object->_notifySaveListeners(platform::Value(object), nullptr);
    return platform::Value(result ? 1 : 0);
  });
}

Task KMObjectSaveFlow::_enqueue(const std::function<Task(const Task& toAwait)>& block,
                                const ObjectSet& objects) {
  std::vector<KMTaskQueue*> queues;
  for (const auto& object : objects) queues.push_back(&object->taskQueue());
  // block is captured by reference, so this relies on enqueueAll calling it before _enqueue
  // returns.
  return KMTaskQueue::enqueueAll(std::move(queues), [&block](const Task& toAwait) { return block(toAwait); });
}

Task KMObjectSaveFlow::_withCurrentUser(const CurrentUserBlock& block) {
  const auto manager = Kumo::_currentManager();
  // With no manager or no current-user access, the block runs at once with neither a user nor a
  // token.
  const auto access = manager ? manager->coreManager()->currentUserAccess() : nullptr;
  if (!access) return block(nullptr, std::nullopt);
  return access->getCurrentObjectAsync()->continueWithBlock([manager, block](const Task& userTask) -> Task {
    // A failed or cancelled user lookup is treated as no current user, not as a failed save.
    const auto user = succeeded(*userTask) ? userTask->result().object<KMObject>() : nullptr;
    if (!user) return block(nullptr, std::nullopt);
    // If the token task fails, the block never runs and that failure becomes the result; a token
    // that is not a string is passed as none.
    return manager->coreManager()->currentUserSessionTokenAsync()->continueWithSuccessBlock(
        [user, block](const Task& tokenTask) {
          const platform::Value token = tokenTask->result();
          return block(user, token.string() ? std::optional<std::string>(*token.string()) : std::nullopt);
        });
  });
}

Task KMObjectSaveFlow::_checkSaveParameters(const ObjectPointer& object, const ObjectPointer& currentUser) {
  try {
    // Only platform::Exception becomes a failed task; any other exception propagates to the
    // caller.
    object->_checkSaveParametersWithCurrentUser(currentUser);
  } catch (const platform::Exception& exception) {
    // The rule that a user saves only itself reaches the application as a failed save, never as a crash of
    // its callback or of the waiting caller.
    return TLTask<platform::Value>::taskWithError(
        KMErrorUtilities::errorWithCode(KMErrorCode::kUserCannotBeAlteredWithoutSession, exception.reason()));
  }
  // nullptr means the object may be saved; callers test the returned task for null.
  return nullptr;
}

Task KMObjectSaveFlow::saveAsync(const ObjectPointer& object, const Task& toAwait) {
  return object->saveAsync(toAwait,
                           [object](const Task& awaited) { return _baseSaveAsync(object, awaited); });
}

Task KMObjectSaveFlow::_baseSaveAsync(const ObjectPointer& object, const Task& toAwait) {
  // A null toAwait is treated as already finished.
  const Task awaited = toAwait ? toAwait : TLTask<platform::Value>::taskWithResult({});
  // continueWithExecutor rather than a success block, so the save proceeds even when toAwait
  // failed.
  return awaited->continueWithExecutor(
      TLExecutor::defaultPriorityBackgroundExecutor(), [object](const Task&) {
        // isDirty(true) also covers dirty children; when neither the object nor its children are
        // dirty, the save finishes with true and skips the user lookup.
        if (!object->isDirty(true)) return TLTask<platform::Value>::taskWithResult(true);
        return _withCurrentUser([object](const ObjectPointer& currentUser,
                                         const std::optional<std::string>& sessionToken) {
          // _objectWillSave runs on the root before its children are walked; saveBatchAsync calls
          // it again for each object it sends.
          object->_objectWillSave();
          return _deepSaveAsyncChildrenOfObject(platform::Value(object), currentUser, sessionToken)
              ->continueWithSuccessBlock([object, currentUser, sessionToken](const Task& children) -> Task {
                // Only the children changed: nothing to send, and no set to close.
                if (!object->isDirty(false)) return children;
                // The root is checked only after its children are saved, so a refused root leaves
                // those children saved.
                if (auto refused = _checkSaveParameters(object, currentUser)) return refused;
                const auto closed = object->startSave();
                std::shared_ptr<KMRESTCommand> command;
                try {
                  command = _constructSaveCommandForChanges(object, *closed, sessionToken,
                                                            *KMPointerObjectEncoder::objectEncoder());
                } catch (...) {
                  // As in saveBatchAsync, the closed set gets a failure merged before the
                  // exception is rethrown.
                  handleSaveResultAsync(object, std::nullopt)->waitUntilFinished();
                  throw;
                }
                return commandRunner()
                    ->runCommandAsync(command, KMCommandRunningOptionRetryIfFailed)
                    ->continueWithExecutor(TLExecutor::defaultPriorityBackgroundExecutor(),
                                           [object](const Task& sent) -> Task {
                                             // The reply is merged even after a failed send, as
                                             // none; the send's outcome, not the merge's, decides
                                             // the result.
                                             return handleSaveResultAsync(object, resultDictionary(*sent))
                                                 ->continueWithBlock([sent](const Task&) -> Task {
                                                   if (sent->isFaulted() || sent->isCancelled()) return sent;
                                                   return TLTask<platform::Value>::taskWithResult(true);
                                                 });
                                           });
              });
        });
      });
}
