/*
 * Fetches and deletes many objects of one class in few backend round trips. A fetch sends one
 * query that matches all the object ids, then passes each object its own reply through the object
 * controller. A delete splits the objects into batch commands of at most kMaximumCommands and
 * matches each reply to its object by position. Per-object tasks are joined, so one failure fails
 * the whole call while the other objects are still processed. The manager is held only weakly.
 */
#include "client/network/KMObjectBatchController.h"

#include <unordered_map>
#include <unordered_set>

#include "client/network/KMCommandResult.h"
#include "client/network/KMCommandRunning.h"
#include "client/network/KMObjectController.h"
#include "client/network/KMRESTObjectBatchCommand.h"
#include "client/network/KMRESTObjectCommand.h"
#include "client/network/KMRESTQueryCommand.h"
#include "client/object/KMObject.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/KMInternalUtils.h"
#include "client/runtime/KumoManager.h"
#include "client/runtime/TLExecutor.h"
#include "platform/foundation/Exception.h"

namespace {

// A released manager gives no controller. The callers below then treat each object as not found,
// or as an empty result.
std::shared_ptr<KMObjectController> objectControllerFor(const std::shared_ptr<KumoManager>& manager) {
  return manager ? manager->coreManager()->objectController() : nullptr;
}

// The task library gathers several errors into one; nested gatherings are flattened into one list.
KMObjectBatchController::Task flattenedErrors(const KMObjectBatchController::Task& task) {
  const auto error = task->error();
  if (!error || error->domain() != TLTaskErrorDomain) return task;
  platform::Array flat;
  // Only one level is flattened: [E1, an aggregate of E2 and E3] becomes [E1, E2, E3]. An
  // aggregate nested two levels deep stays as a single entry.
  if (const platform::Value* errors = error->userInfo().find("errors"); errors && errors->array()) {
    for (const auto& member : *errors->array()) {
      const auto inner = member.object<platform::Error>();
      const platform::Value* nested = inner ? inner->userInfo().find("errors") : nullptr;
      if (inner && inner->domain() == TLTaskErrorDomain && nested && nested->array()) {
        for (const auto& item : *nested->array()) flat.push_back(item);
      } else {
        flat.push_back(member);
      }
    }
  }
  // The rebuilt error keeps only the errors list; any other user info from the original aggregate
  // is not carried over.
  return TLTask<platform::Value>::taskWithError(
      platform::Error(TLTaskErrorDomain, kTLMultipleErrorsError, platform::Dictionary{{"errors", flat}}));
}

}  // namespace

KMObjectBatchController::KMObjectBatchController(Passkey, std::weak_ptr<KumoManager> dataSource)
    : dataSource_(std::move(dataSource)) {}

std::shared_ptr<KMObjectBatchController> KMObjectBatchController::controllerWithDataSource(
    std::weak_ptr<KumoManager> dataSource) {
  return std::make_shared<KMObjectBatchController>(Passkey{}, std::move(dataSource));
}

KMObjectBatchController::Task KMObjectBatchController::runCommand(
    const std::shared_ptr<KMRESTCommand>& command) const {
  const auto manager = dataSource_.lock();
  // If the manager has been released, the command fails here instead of being sent.
  if (!manager) {
    return TLTask<platform::Value>::taskWithError(KMErrorUtilities::errorWithCode(
        KMErrorCode::kInternalServer, "The client was released before the command was sent."));
  }
  // Batch commands are sent with retry on failure and without a cancellation token.
  return manager->commandRunner()->runCommandAsync(command, KMCommandRunningOptionRetryIfFailed);
}

std::shared_ptr<KMRESTCommand> KMObjectBatchController::_fetchCommandForObjects(
    const Objects& objects, const std::optional<std::string>& sessionToken) const {
  platform::Array ids;
  for (const auto& object : objects) ids.push_back(object->objectId().value_or(""));
  const platform::Dictionary conditions{{"objectId", platform::Dictionary{{"$in", ids}}}};
  // The class comes from the first object, so all objects are assumed to share it, and the limit
  // equals the number of ids. For example, ids a, b and c give objectId $in [a, b, c] with limit
  // 3. An object without an id adds an empty string.
  return KMRESTQueryCommand::findCommandForClassWithName(
      objects.front()->kumoClassName(), "", conditions, std::nullopt, {},
      static_cast<std::int64_t>(ids.size()), 0, {}, false, sessionToken);
}

KMObjectBatchController::Task KMObjectBatchController::fetchObjectsAsync(
    const Objects& objects, const std::optional<std::string>& sessionToken) {
  // Empty input resolves to an empty array without touching the network.
  if (objects.empty()) return TLTask<platform::Value>::taskWithResult(platform::Array{});
  auto self = shared_from_this();
  return TLTask<platform::Value>::taskFromExecutor(
             TLExecutor::defaultPriorityBackgroundExecutor(),
             [self, objects, sessionToken] {
               return self->runCommand(self->_fetchCommandForObjects(objects, sessionToken));
             })
      ->continueWithSuccessBlock([self, objects](const Task& task) {
        const auto result = task->result().object<KMCommandResult>();
        const platform::Dictionary* reply = result ? result->result().dictionary() : nullptr;
        // A reply that is not a command result holding a dictionary is treated as empty, so every
        // object then fails as not found.
        return self->_processFetchResultAsync(reply ? *reply : platform::Dictionary{}, objects);
      });
}

KMObjectBatchController::Task KMObjectBatchController::_processFetchResultAsync(
    const platform::Dictionary& result, const Objects& objects) const {
  // The manager is locked once here and held strongly by the task until the task finishes.
  const auto manager = dataSource_.lock();
  return TLTask<platform::Value>::taskFromExecutor(
      TLExecutor::defaultPriorityBackgroundExecutor(), [result, objects, manager]() -> Task {
        std::unordered_map<std::string, platform::Dictionary> byId;
        if (const platform::Value* results = result.find("results"); results && results->array()) {
          for (const auto& entry : *results->array()) {
            const platform::Dictionary* dictionary = entry.dictionary();
            const platform::Value* id = dictionary ? dictionary->find("objectId") : nullptr;
            // Entries without a string objectId are ignored. For a repeated id the first entry is
            // kept, because emplace does not overwrite.
            if (id && id->string()) byId.emplace(*id->string(), *dictionary);
          }
        }
        const auto controller = objectControllerFor(manager);
        TLTaskBase::TaskList tasks;
        for (const auto& object : objects) {
          const auto found = byId.find(object->objectId().value_or(""));
          // A missing object fails only its own task, with kObjectNotFound; the other objects are
          // still merged.
          if (found == byId.end() || !controller) {
            tasks.push_back(TLTask<platform::Value>::taskWithError(KMErrorUtilities::errorWithCode(
                KMErrorCode::kObjectNotFound, "Object not found on the server.")));
          } else {
            tasks.push_back(controller->processFetchResultAsync(found->second, object));
          }
        }
        // The joined task completes after all the per-object tasks and fails if any of them
        // failed.
        return TLTaskBase::taskForCompletionOfAllTasks(tasks);
      });
}

std::shared_ptr<KMRESTCommand> KMObjectBatchController::_deleteCommandForObjects(
    const Objects& objects, const std::optional<std::string>& sessionToken) const {
  std::vector<KMRESTCommand::Pointer> commands;
  commands.reserve(objects.size());
  for (const auto& object : objects)
    commands.push_back(
        KMRESTObjectCommand::deleteObjectCommandForObjectState(*object->_state(), sessionToken));
  return KMRESTObjectBatchCommand::batchCommandWithCommands(commands, sessionToken);
}

KMObjectBatchController::Task KMObjectBatchController::deleteObjectsAsync(
    const Objects& objects, const std::optional<std::string>& sessionToken) {
  if (objects.empty()) return TLTask<platform::Value>::taskWithResult(platform::Array{});
  auto self = shared_from_this();
  return TLTask<platform::Value>::taskFromExecutor(
             TLExecutor::defaultPriorityBackgroundExecutor(),
             [self, objects, sessionToken] {
               TLTaskBase::TaskList segments;
               // With n objects and a limit of m per batch, this makes n divided by m batches,
               // rounded up, and the last batch holds the remainder. All batches are started in
               // this loop without waiting for one another.
               for (std::size_t start = 0; start < objects.size();
                    start += KMRESTObjectBatchCommand::kMaximumCommands) {
                 const auto end =
                     std::min(objects.size(), start + KMRESTObjectBatchCommand::kMaximumCommands);
                 Objects segment(objects.begin() + static_cast<std::ptrdiff_t>(start),
                                 objects.begin() + static_cast<std::ptrdiff_t>(end));
                 segments.push_back(self->runCommand(self->_deleteCommandForObjects(segment, sessionToken))
                                        ->continueWithSuccessBlock([self, segment](const Task& task) {
                                          const auto result = task->result().object<KMCommandResult>();
                                          return self->_processDeleteResultsAsync(
                                              result ? result->result() : platform::Value(), segment);
                                        }));
               }
               // Errors from all segments are flattened into one list of per-object errors.
               return TLTaskBase::taskForCompletionOfAllTasks(segments)->continueWithBlock(
                   [](const Task& task) { return flattenedErrors(task); });
             })
      ->continueWithSuccessBlock([objects](const Task&) {
        platform::Array array;
        for (const auto& object : objects) array.push_back(platform::Value(object));
        return platform::Value(array);
      });
}

KMObjectBatchController::Task KMObjectBatchController::_processDeleteResultsAsync(
    const platform::Value& results, const Objects& objects) const {
  const auto controller = objectControllerFor(dataSource_.lock());
  // Replies are matched to objects by position, so the i-th entry answers the i-th object. A
  // missing or non-dictionary entry gives neither success nor error.
  const platform::Array* replies = results.array();
  TLTaskBase::TaskList tasks;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const platform::Dictionary* entry = replies && i < replies->size() ? (*replies)[i].dictionary() : nullptr;
    const platform::Value* success = entry ? entry->find("success") : nullptr;
    const platform::Value* error = entry ? entry->find("error") : nullptr;
    std::optional<platform::Dictionary> processed;
    // A success without an error counts as deleted. A success value that is not a dictionary
    // becomes an empty dictionary.
    if (success && !error)
      processed = success->dictionary() ? *success->dictionary() : platform::Dictionary{};
    // The controller processes every object, receiving an empty optional for a failure, before the
    // outcome below is applied.
    auto task = controller ? controller->processDeleteResultAsync(processed, objects[i])
                           : TLTask<platform::Value>::taskWithResult({});
    if (error && error->dictionary()) {
      const auto failure = KMErrorUtilities::errorFromResult(*error->dictionary());
      // continueWithBlock runs however the controller's task ended, so the server's error always
      // replaces its result.
      task = task->continueWithBlock(
          [failure](const Task&) { return TLTask<platform::Value>::taskWithError(failure); });
    } else if (!processed) {
      // A missing or malformed entry must not count as deleted.
      task = task->continueWithBlock([](const Task&) {
        return TLTask<platform::Value>::taskWithError(KMErrorUtilities::errorWithCode(
            KMErrorCode::kInvalidJSON, "Malformed reply to a batch request."));
      });
    }
    tasks.push_back(task);
  }
  return TLTaskBase::taskForCompletionOfAllTasks(tasks);
}

KMObjectBatchController::Objects KMObjectBatchController::uniqueObjectsArrayFromArray(
    const Objects& objects, bool omitObjectsWithData) {
  if (objects.empty()) return objects;
  // The class is taken from the first object even when that object is later skipped for having
  // data.
  const std::string className = objects.front()->kumoClassName();
  Objects unique;
  std::unordered_set<const KMObject*> seen;
  for (const auto& object : objects) {
    // Objects that already hold data are skipped before the checks, so they never raise.
    if (omitObjectsWithData && object->isDataAvailable()) continue;
    if (object->kumoClassName() != className) {
      platform::Exception::raise(platform::Exception::kInvalidArgument,
                                 "All object should be in the same class.");
    }
    if (!object->objectId()) {
      platform::Exception::raise(platform::Exception::kInvalidArgument,
                                 "All objects must exist on the server.");
    }
    // Duplicates are found by identity. The first occurrence of each instance is kept in order,
    // and two separate instances with the same id both stay.
    if (seen.insert(object.get()).second) unique.push_back(object);
  }
  return unique;
}

KMObjectBatchController::Objects KMObjectBatchController::uniqueObjectsArrayFromArray(
    const Objects& objects, const std::function<bool(const ObjectPointer&)>& filter) {
  if (objects.empty()) return objects;
  Objects unique;
  std::unordered_set<std::string> keys;
  for (const auto& object : objects) {
    if (!filter(object)) continue;
    // This overload filters first, then removes duplicates by class name joined with objectId.
    // Distinct instances of one record collapse to the first, and objects without an id all share
    // their class's key.
    if (keys.insert(object->kumoClassName() + object->objectId().value_or("")).second)
      unique.push_back(object);
  }
  return unique;
}
