/*
 * Runs single-object fetch and delete commands through the data source's command runner, each as a
 * chain of background tasks: the object validates itself, a command is built from its state and
 * sent with retry, and the reply goes to an overridable processing step. The controller keeps only
 * a weak reference to the manager, so a released manager turns a send into an error task. The
 * async methods capture shared_from_this, so the controller must be owned by a shared_ptr, which
 * controllerWithDataSource provides.
 */
#include "client/network/KMObjectController.h"

#include "client/network/KMCommandResult.h"
#include "client/network/KMCommandRunning.h"
#include "client/network/KMRESTObjectCommand.h"
#include "client/object/KMKnownKumoObjectDecoder.h"
#include "client/object/KMObject.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/KumoManager.h"
#include "client/runtime/TLExecutor.h"

namespace {

// The JSON dictionary of a command's result, if it has one.
std::optional<platform::Dictionary> resultDictionary(const platform::Value& value) {
  // Yields nullopt both when the value holds no KMCommandResult and when that result's payload is
  // not a dictionary; callers cannot tell the two apart.
  const auto result = value.object<KMCommandResult>();
  if (!result) return std::nullopt;
  if (const platform::Dictionary* dictionary = result->result().dictionary()) return *dictionary;
  return std::nullopt;
}

}  // namespace

KMObjectController::KMObjectController(Passkey, std::weak_ptr<KumoManager> dataSource)
    : dataSource_(std::move(dataSource)) {}

std::shared_ptr<KMObjectController> KMObjectController::controllerWithDataSource(
    std::weak_ptr<KumoManager> dataSource) {
  // Passkey is protected, so outside code cannot name it and must create through this factory;
  // make_shared is what makes shared_from_this valid later.
  return std::make_shared<KMObjectController>(Passkey{}, std::move(dataSource));
}

KMObjectController::Task KMObjectController::runCommand(const std::shared_ptr<KMRESTCommand>& command) const {
  // The manager is locked per command, so a manager released between calls fails only the later
  // sends.
  const auto manager = dataSource_.lock();
  if (!manager) {
    return TLTask<platform::Value>::taskWithError(KMErrorUtilities::errorWithCode(
        KMErrorCode::kInternalServer, "The client was released before the command was sent."));
  }
  // Single-object commands always carry the retry-if-failed option.
  return manager->commandRunner()->runCommandAsync(command, KMCommandRunningOptionRetryIfFailed);
}

// The object argument is unused here; the fetch and delete paths differ only in which of these two
// methods they call.
KMObjectController::Task KMObjectController::_runFetchCommand(const std::shared_ptr<KMRESTCommand>& command,
                                                              const ObjectPointer&) {
  return runCommand(command);
}

KMObjectController::Task KMObjectController::_runDeleteCommand(const std::shared_ptr<KMRESTCommand>& command,
                                                               const ObjectPointer&) {
  return runCommand(command);
}

KMObjectController::Task KMObjectController::fetchObjectAsync(
    const ObjectPointer& object, const std::optional<std::string>& sessionToken) {
  auto self = shared_from_this();
  // Validation runs first on a background executor; because each later step is a success block, a
  // failed validation skips both the command and the processing.
  return TLTask<platform::Value>::taskFromExecutor(TLExecutor::defaultPriorityBackgroundExecutor(),
                                                   [object] { return object->_validateFetchAsync(); })
      ->continueWithSuccessBlock([self, object, sessionToken](const Task&) {
        const auto command =
            KMRESTObjectCommand::fetchObjectCommandForObjectState(*object->_state(), sessionToken);
        return self->_runFetchCommand(command, object);
      })
      ->continueWithSuccessBlock([self, object](const Task& task) -> Task {
        return self->processFetchResultAsync(
            resultDictionary(task->result()).value_or(platform::Dictionary{}), object);
      })
      ->continueWithSuccessResult(platform::Value(object));
}

KMObjectController::Task KMObjectController::processFetchResultAsync(const platform::Dictionary& result,
                                                                     const ObjectPointer& object) {
  return TLTask<platform::Value>::taskFromExecutor(
      TLExecutor::defaultPriorityBackgroundExecutor(), [result, object] {
        // The decoder is built from the objects the object already has fetched, and the merge then
        // runs with the flag set to true.
        const auto decoder =
            KMKnownKumoObjectDecoder::decoderWithFetchedObjects(object->_collectFetchedObjects());
        object->_mergeAfterFetchWithResult(result, *decoder, true);
        return platform::Value();
      });
}

KMObjectController::Task KMObjectController::deleteObjectAsync(
    const ObjectPointer& object, const std::optional<std::string>& sessionToken) {
  auto self = shared_from_this();
  return TLTask<platform::Value>::taskFromExecutor(TLExecutor::defaultPriorityBackgroundExecutor(),
                                                   [object] { return object->_validateDeleteAsync(); })
      ->continueWithSuccessBlock([self, object, sessionToken](const Task&) -> Task {
        const auto state = object->_state();
        // An object without an object id finishes with an empty result and never reaches
        // processDeleteResultAsync, so it is not marked deleted either way.
        if (!state->objectId()) return TLTask<platform::Value>::taskWithResult({});
        const auto command = KMRESTObjectCommand::deleteObjectCommandForObjectState(*state, sessionToken);
        return self->_runDeleteCommand(command, object)
            ->continueWithBlock([self, object](const Task& commandTask) {
              const bool succeeded = !commandTask->isFaulted() && !commandTask->isCancelled();
              std::optional<platform::Dictionary> result;
              if (succeeded)
                result = resultDictionary(commandTask->result()).value_or(platform::Dictionary{});
              return self->processDeleteResultAsync(result, object)
                  ->continueWithBlock([commandTask](const Task& processed) -> Task {
                    // The command's failure outranks the processing outcome: a failed send returns
                    // the command task, after _setDeleted(false) has already run.
                    return commandTask->isFaulted() || commandTask->isCancelled() ? commandTask : processed;
                  });
            });
      });
}

KMObjectController::Task KMObjectController::processDeleteResultAsync(
    const std::optional<platform::Dictionary>& result, const ObjectPointer& object) {
  return TLTask<platform::Value>::taskFromExecutor(TLExecutor::defaultPriorityBackgroundExecutor(),
                                                   [result, object] {
                                                     // Only has_value is read: any successful delete
                                                     // reply, whatever its contents, marks the object
                                                     // deleted, and an empty optional marks it not
                                                     // deleted.
                                                     object->_setDeleted(result.has_value());
                                                     return platform::Value();
                                                   });
}
