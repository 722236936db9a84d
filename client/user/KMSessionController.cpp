/*
 * Builds a controller around a weakly held KumoManager and fetches the session for a token. The
 * work starts on a background executor and runs the current-session REST command through the
 * manager's command runner, with retry. Only a successful command result is then decoded into a
 * KMSession.
 */
#include "client/user/KMSessionController.h"

#include "client/network/KMCommandRunning.h"
#include "client/network/KMRESTSessionCommand.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/KumoManager.h"
#include "client/runtime/TLExecutor.h"
#include "client/user/KMSession.h"

KMSessionController::KMSessionController(Passkey, std::weak_ptr<KumoManager> dataSource)
    : dataSource_(std::move(dataSource)) {}

std::shared_ptr<KMSessionController> KMSessionController::controllerWithDataSource(
    std::weak_ptr<KumoManager> dataSource) {
  // Passkey is private to the class, so outside code can only construct a controller through this
  // factory.
  return std::make_shared<KMSessionController>(Passkey{}, std::move(dataSource));
}

KMSessionController::Task KMSessionController::getCurrentSessionAsyncWithSessionToken(
    const std::optional<std::string>& sessionToken) {
  // The captured weak pointer is locked only when the block runs, so the controller never keeps
  // the manager alive.
  return TLTask<platform::Value>::taskFromExecutor(
             TLExecutor::defaultPriorityBackgroundExecutor(),
             [dataSource = dataSource_, sessionToken]() -> Task {
               const auto manager = dataSource.lock();
               // If the manager has already been released, the task fails with kInternalServer and
               // no command is sent.
               if (!manager) {
                 return TLTask<platform::Value>::taskWithError(KMErrorUtilities::errorWithCode(
                     KMErrorCode::kInternalServer, "The client was released before the command was sent."));
               }
               const auto command =
                   KMRESTSessionCommand::getCurrentSessionCommandWithSessionToken(sessionToken);
               // A failed or cancelled command skips the success block below, and its failure
               // becomes the task's outcome.
               return manager->commandRunner()->runCommandAsync(command, KMCommandRunningOptionRetryIfFailed);
             })
      ->continueWithSuccessBlock(
          [](const Task& task) { return KMSession::_sessionFromCommandResultAsync(task->result()); });
}
