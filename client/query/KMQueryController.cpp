/*
 * Runs query states over the network and turns the replies into an array of objects or a count.
 * Both async entry points hop to the default-priority background executor, check the token, build
 * the find command from the state (count derives its command from that find command) and send it
 * through runNetworkCommandAsync. A success continuation then reads the reply dictionary. The data
 * source is held weakly, so a released manager turns a run into an error task instead of being
 * kept alive by the controller. runNetworkCommandAsync is virtual, so a subclass may replace how
 * commands are sent.
 */
#include "client/query/KMQueryController.h"

#include "client/network/KMCommandResult.h"
#include "client/network/KMCommandRunning.h"
#include "client/network/KMRESTQueryCommand.h"
#include "client/object/KMObject.h"
#include "client/query/KMQuery.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/KumoManager.h"
#include "client/runtime/TLExecutor.h"

namespace {

// Anything other than a KMCommandResult holding a dictionary, such as a missing result or a
// non-dictionary body, gives an empty dictionary instead.
platform::Dictionary resultDictionary(const platform::Value& value) {
  const auto result = value.object<KMCommandResult>();
  if (result && result->result().dictionary()) return *result->result().dictionary();
  return {};
}

}  // namespace

KMQueryController::KMQueryController(Passkey, std::weak_ptr<KumoManager> dataSource)
    : dataSource_(std::move(dataSource)) {}

std::shared_ptr<KMQueryController> KMQueryController::controllerWithCommonDataSource(
    std::weak_ptr<KumoManager> dataSource) {
  return std::make_shared<KMQueryController>(Passkey{}, std::move(dataSource));
}

std::shared_ptr<KMRESTCommand> KMQueryController::findCommandForQueryState(
    const KMQueryState& state, const std::optional<std::string>& sessionToken) {
  // The path is "classes/" plus the class name, or just "classes/" when the state has none. The
  // true flag asks findParametersForState for the extra parameters as well as the "where".
  return KMRESTCommand::commandWithHTTPPath<KMRESTQueryCommand>(
      "classes/" + state.kumoClassName().value_or(""), "GET", KMQuery::findParametersForState(state, true),
      sessionToken);
}

KMQueryController::Task KMQueryController::runNetworkCommandAsync(
    const std::shared_ptr<KMRESTCommand>& command, const TokenPtr& token, const KMQueryState&) {
  // The weak pointer is locked once per send; if the manager is gone, the run fails with
  // kInternalServer and no command is sent.
  const auto manager = dataSource_.lock();
  if (!manager) {
    return TLTask<platform::Value>::taskWithError(KMErrorUtilities::errorWithCode(
        KMErrorCode::kInternalServer, "The client was released before the command was sent."));
  }
  // The runner is asked to retry a failed command, and the token goes with it so a cancel can
  // reach the request in flight.
  return manager->commandRunner()->runCommandAsync(command, KMCommandRunningOptionRetryIfFailed, token);
}

KMQueryController::Task KMQueryController::findObjectsAsyncForQueryState(
    const KMQueryState& state, const TokenPtr& token, const std::optional<std::string>& sessionToken) {
  // The block captures a shared pointer to the controller, which keeps it alive until the
  // background step has run.
  auto self = shared_from_this();
  return TLTask<platform::Value>::taskFromExecutor(TLExecutor::defaultPriorityBackgroundExecutor(),
                                                   [self, state, token, sessionToken]() -> Task {
                                                     // This is checked on the executor before the command
                                                     // is built, so a run cancelled while queued sends no
                                                     // request at all.
                                                     if (token && token->isCancellationRequested())
                                                       return TLTask<platform::Value>::cancelledTask();
                                                     return self->runNetworkCommandAsync(
                                                         findCommandForQueryState(state, sessionToken), token,
                                                         state);
                                                   })
      ->continueWithSuccessBlock(
          [state](const Task& task) -> platform::Value {
            const auto reply = resultDictionary(task->result());
            // The reply's own className wins; otherwise the state's class name is used, and an
            // empty string when the state has none.
            const std::string className = reply["className"].string() ? *reply["className"].string()
                                                                      : state.kumoClassName().value_or("");
            std::vector<std::string> selected;
            // The selected-key set is copied into a vector once, outside the loop, for the
            // _objectFromDictionary overload that takes the selected keys.
            if (state.selectedKeys())
              selected.assign(state.selectedKeys()->begin(), state.selectedKeys()->end());
            platform::Array objects;
            if (const auto results = reply["results"].array()) {
              for (const auto& entry : *results) {
                // Entries that are not dictionaries are dropped, so the result can be shorter than
                // the reply's "results" array.
                if (!entry.dictionary()) continue;
                objects.push_back(
                    state.selectedKeys()
                        ? KMObject::_objectFromDictionary(*entry.dictionary(), className, selected)
                        : KMObject::_objectFromDictionary(*entry.dictionary(), className, true));
              }
            }
            // The objects keep the order of the reply's results.
            return objects;
          },
          token);
}

KMQueryController::Task KMQueryController::countObjectsAsyncForQueryState(
    const KMQueryState& state, const TokenPtr& token, const std::optional<std::string>& sessionToken) {
  auto self = shared_from_this();
  return TLTask<platform::Value>::taskFromExecutor(
             TLExecutor::defaultPriorityBackgroundExecutor(),
             [self, state, token, sessionToken]() -> Task {
               if (token && token->isCancellationRequested()) return TLTask<platform::Value>::cancelledTask();
               const auto find = findCommandForQueryState(state, sessionToken);
               // The count command is made from the full find command, so it carries the same
               // class path, conditions and session token.
               return self->runNetworkCommandAsync(KMRESTQueryCommand::countCommandFromFindCommand(*find),
                                                   token, state);
             })
      ->continueWithSuccessBlock(
          [](const Task& task) -> platform::Value { return resultDictionary(task->result())["count"]; },
          token);
}
