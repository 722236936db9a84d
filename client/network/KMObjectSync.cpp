/*
 * Carries out save, fetch and delete for single objects and for arrays, each offered as a task, a
 * main-thread callback and a blocking call. Single-object work is put on the object's own task
 * queue, and the work gets the task queued before it, so calls on one object run in order. Array
 * work goes through KMObjectSaveFlow::_enqueue with the de-duplicated objects. Requests reach the
 * core manager's object or batch controller only after the current session token has been read.
 * The callback and blocking forms both wrap the same background task.
 */
#include "client/network/KMObjectSync.h"

#include "client/network/KMObjectBatchController.h"
#include "client/network/KMObjectController.h"
#include "client/network/KMObjectSaveFlow.h"
#include "client/object/KMObject.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMCurrentUserControlling.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/Kumo.h"
#include "client/runtime/KumoManager.h"
#include "client/runtime/TLExecutor.h"

namespace {

using Task = KMObjectSync::Task;

// Looked up again on every call and never cached, so it always uses whatever manager is configured
// at that moment.
std::shared_ptr<KMCoreManager> coreManager() {
  return Kumo::_configuredManager()->coreManager();
}

// Runs the block with the current user's session token once it is known.
Task withSessionToken(std::function<Task(const std::optional<std::string>&)> block) {
  // If the token task's result is not a string, the block gets no token and the request goes out
  // without one.
  return coreManager()->currentUserSessionTokenAsync()->continueWithSuccessBlock(
      [block](const Task& tokenTask) {
        const platform::Value token = tokenTask->result();
        return block(token.string() ? std::optional<std::string>(*token.string()) : std::nullopt);
      });
}

// Keeps the caller's order and any duplicates; each pointer is wrapped as one value.
platform::Array arrayOf(const KMObjectSync::Objects& objects) {
  platform::Array array;
  for (const auto& object : objects) array.push_back(platform::Value(object));
  return array;
}

}  // namespace

// toAwait is the task queued just before on this object's queue; saveAsync receives it so the save
// waits for earlier work on the same object.
Task KMObjectSync::saveInBackground(const ObjectPointer& object) {
  return object->taskQueue().enqueue(
      [object](const Task& toAwait) { return KMObjectSaveFlow::saveAsync(object, toAwait); });
}

// The returned task is dropped; the block later gets the boolean outcome on the main thread.
void KMObjectSync::saveInBackgroundWithBlock(const ObjectPointer& object, BooleanResultBlock block) {
  (void)saveInBackground(object)->thenCallBackOnMainThreadWithBoolValueAsync(std::move(block));
}

// Blocks the calling thread until the queued save has ended; on failure waitForResult reports
// through error.
bool KMObjectSync::save(const ObjectPointer& object, platform::Error* error) {
  return saveInBackground(object)->waitForResult(error).boolValue();
}

// The session token is read first. continueWithExecutor, not a success-only continuation, is used,
// so the delete runs once earlier work on the object has ended, even if that work failed. The
// controller's own result is then replaced by true.
Task KMObjectSync::deleteInBackground(const ObjectPointer& object) {
  return object->taskQueue().enqueue([object](const Task& toAwait) {
    return withSessionToken([object, toAwait](const std::optional<std::string>& sessionToken) {
             return toAwait->continueWithExecutor(
                 TLExecutor::defaultPriorityBackgroundExecutor(), [object, sessionToken](const Task&) {
                   return coreManager()->objectController()->deleteObjectAsync(object, sessionToken);
                 });
           })
        ->continueWithSuccessResult(platform::Value(true));
  });
}

void KMObjectSync::deleteInBackgroundWithBlock(const ObjectPointer& object, BooleanResultBlock block) {
  (void)deleteInBackground(object)->thenCallBackOnMainThreadWithBoolValueAsync(std::move(block));
}

bool KMObjectSync::deleteObject(const ObjectPointer& object, platform::Error* error) {
  return deleteInBackground(object)->waitForResult(error).boolValue();
}

Task KMObjectSync::fetchInBackground(const ObjectPointer& object) {
  // An object with no id fails at once with kMissingObjectId and never touches its queue.
  if (!object->_state()->objectId()) {
    return TLTask<platform::Value>::taskWithError(KMErrorUtilities::errorWithCode(
        KMErrorCode::kMissingObjectId, "Can't refresh an object that hasn't been saved to the server."));
  }
  return object->taskQueue().enqueue([object](const Task& toAwait) {
    // fetchAsync gets the previous task and a block that builds the request; the block reads the
    // token and then sends the fetch on a background executor once the awaited task ends.
    return object->fetchAsync(toAwait, [object](const Task& awaited) {
      return withSessionToken([object, awaited](const std::optional<std::string>& sessionToken) {
        return awaited->continueWithExecutor(
            TLExecutor::defaultPriorityBackgroundExecutor(), [object, sessionToken](const Task&) {
              return coreManager()->objectController()->fetchObjectAsync(object, sessionToken);
            });
      });
    });
  });
}

void KMObjectSync::fetchInBackgroundWithBlock(const ObjectPointer& object, ResultBlock block) {
  // A lazy user exists only on the device: there is nothing to fetch, and the caller hears so at once.
  if (object->_isLazy()) {
    // This callback runs at once on the calling thread, not on the main thread as in the normal
    // path below.
    if (block) block(platform::Value(object), nullptr);
    return;
  }
  (void)fetchInBackground(object)->thenCallBackOnMainThreadAsync(std::move(block));
}

KMObjectSync::ObjectPointer KMObjectSync::fetch(const ObjectPointer& object, platform::Error* error) {
  // A lazy object comes straight back without waiting, and error is left as it was.
  if (object->_isLazy()) return object;
  return fetchInBackground(object)->waitForResult(error).object<KMObject>();
}

Task KMObjectSync::fetchIfNeededInBackground(const ObjectPointer& object) {
  // Data already on hand gives a finished task holding the object, with no request and no entry in
  // the queue.
  if (object->isDataAvailable()) return TLTask<platform::Value>::taskWithResult(platform::Value(object));
  return fetchInBackground(object);
}

KMObjectSync::ObjectPointer KMObjectSync::fetchIfNeeded(const ObjectPointer& object, platform::Error* error) {
  return fetchIfNeededInBackground(object)->waitForResult(error).object<KMObject>();
}

// Only an alias of fetchInBackgroundWithBlock, so the lazy-user shortcut applies here too.
void KMObjectSync::refreshInBackgroundWithBlock(const ObjectPointer& object, ResultBlock block) {
  fetchInBackgroundWithBlock(object, std::move(block));
}

KMObjectSync::ObjectPointer KMObjectSync::refresh(const ObjectPointer& object, platform::Error* error) {
  return fetch(object, error);
}

Task KMObjectSync::saveAllInBackground(const Objects& objects) {
  // The array itself is the root, and its elements are the children that get deep-saved. Because
  // the root is built from pointers, the saved objects are the caller's own.
  const platform::Value root(arrayOf(objects));
  return TLTask<platform::Value>::taskFromExecutor(
             TLExecutor::defaultPriorityBackgroundExecutor(),
             [root] {
               // _withCurrentUser supplies the current user and session token before the deep save
               // starts; whatever that save returns is then replaced by true.
               return KMObjectSaveFlow::_withCurrentUser(
                   [root](const ObjectPointer& currentUser, const std::optional<std::string>& sessionToken) {
                     return KMObjectSaveFlow::_deepSaveAsyncChildrenOfObject(root, currentUser, sessionToken);
                   });
             })
      ->continueWithSuccessResult(platform::Value(true));
}

void KMObjectSync::saveAllInBackground(const Objects& objects, BooleanResultBlock block) {
  (void)saveAllInBackground(objects)->thenCallBackOnMainThreadWithBoolValueAsync(std::move(block));
}

bool KMObjectSync::saveAll(const Objects& objects, platform::Error* error) {
  return saveAllInBackground(objects)->waitForResult(error).boolValue();
}

Task KMObjectSync::fetchAllAsync(const Objects& objects, bool omitObjectsWithData) {
  // An empty input finishes at once with an empty array, with no request and no queue.
  if (objects.empty()) return TLTask<platform::Value>::taskWithResult(platform::Array{});
  const auto unique = KMObjectBatchController::uniqueObjectsArrayFromArray(objects, omitObjectsWithData);
  // The result is the caller's array as given, in its order and with its duplicates, not whatever
  // the batch controller returns.
  const platform::Value copy(arrayOf(objects));
  return KMObjectSaveFlow::_enqueue(
             [unique](const Task& toAwait) {
               return withSessionToken([unique, toAwait](const std::optional<std::string>& sessionToken) {
                 return toAwait->continueWithExecutor(
                     TLExecutor::defaultPriorityBackgroundExecutor(), [unique, sessionToken](const Task&) {
                       // Only the de-duplicated objects are sent, so an object listed twice is
                       // fetched once.
                       return coreManager()->objectBatchController()->fetchObjectsAsync(unique, sessionToken);
                     });
               });
             },
             unique)
      ->continueWithSuccessResult(copy);
}

Task KMObjectSync::fetchAllInBackground(const Objects& objects) {
  return fetchAllAsync(objects, false);
}

void KMObjectSync::fetchAllInBackground(const Objects& objects, ResultBlock block) {
  (void)fetchAllInBackground(objects)->thenCallBackOnMainThreadAsync(std::move(block));
}

std::optional<KMObjectSync::Objects> KMObjectSync::objectsFromResult(const platform::Value& result) {
  // A result that is not an array gives nullopt; otherwise each element is converted to an object
  // pointer in order.
  const platform::Array* array = result.array();
  if (!array) return std::nullopt;
  Objects objects;
  for (const auto& value : *array) objects.push_back(value.object<KMObject>());
  return objects;
}

std::optional<KMObjectSync::Objects> KMObjectSync::fetchAll(const Objects& objects, platform::Error* error) {
  return objectsFromResult(fetchAllInBackground(objects)->waitForResult(error));
}

Task KMObjectSync::fetchAllIfNeededInBackground(const Objects& objects) {
  return fetchAllAsync(objects, true);
}

std::optional<KMObjectSync::Objects> KMObjectSync::fetchAllIfNeeded(const Objects& objects,
                                                                    platform::Error* error) {
  return objectsFromResult(fetchAllIfNeededInBackground(objects)->waitForResult(error));
}

Task KMObjectSync::deleteAllInBackground(const Objects& objects) {
  // An empty input succeeds at once, without validation or any request.
  if (objects.empty()) return TLTask<platform::Value>::taskWithResult(true);
  // The predicate tests for an object id, so only objects that have one should reach the delete
  // request.
  const auto unique = KMObjectBatchController::uniqueObjectsArrayFromArray(
      objects, std::function<bool(const ObjectPointer&)>(
                   [](const ObjectPointer& object) { return object->objectId().has_value(); }));
  TLTaskBase::TaskList validations;
  // A delete validation is started for each unique object, and all of them run together.
  for (const auto& object : unique) validations.push_back(object->_validateDeleteAsync());
  // The batch delete is queued only after every validation has succeeded; one failed validation
  // fails the whole task before anything is queued.
  return TLTaskBase::taskForCompletionOfAllTasks(validations)
      ->continueWithSuccessBlock([unique](const Task&) {
        return KMObjectSaveFlow::_enqueue(
            [unique](const Task& toAwait) {
              return withSessionToken([unique, toAwait](const std::optional<std::string>& sessionToken) {
                return toAwait->continueWithExecutor(
                    TLExecutor::defaultPriorityBackgroundExecutor(), [unique, sessionToken](const Task&) {
                      return coreManager()->objectBatchController()->deleteObjectsAsync(unique, sessionToken);
                    });
              });
            },
            unique);
      })
      ->continueWithSuccessResult(platform::Value(true));
}

void KMObjectSync::deleteAllInBackground(const Objects& objects, BooleanResultBlock block) {
  (void)deleteAllInBackground(objects)->thenCallBackOnMainThreadWithBoolValueAsync(std::move(block));
}

bool KMObjectSync::deleteAll(const Objects& objects, platform::Error* error) {
  return deleteAllInBackground(objects)->waitForResult(error).boolValue();
}

void KMObjectSync::waitUntilFinished(const ObjectPointer& object) {
  // Queues a task that only hands back the previous one, then blocks until it ends. The error
  // pointer is null, so any failure of earlier work is ignored.
  object->taskQueue().enqueue([](const Task& toAwait) { return toAwait; })->waitForResult(nullptr);
}
