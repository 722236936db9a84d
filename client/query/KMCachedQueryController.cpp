/*
 * Routes a query's REST command between the network and the key-value cache as the query state's
 * cache policy says. Network runs go through the manager's command runner and, for the policies
 * that keep results, store the raw reply string under the command's cache key. Cache reads parse
 * that string back into a command result. The manager is held weakly, so each path first checks
 * that it still exists and then does nothing, reports no entry, or fails the task.
 */
#include "client/query/KMCachedQueryController.h"

#include "client/network/KMCommandResult.h"
#include "client/network/KMCommandRunning.h"
#include "client/network/KMRESTCommand.h"
#include "client/object/KMDecoder.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/KMKeyValueCache.h"
#include "client/runtime/KumoManager.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/JSON.h"

namespace {

using platform::Exception;

}  // namespace

std::shared_ptr<KMCachedQueryController> KMCachedQueryController::controllerWithCommonDataSource(
    std::weak_ptr<KumoManager> dataSource) {
  return std::make_shared<KMCachedQueryController>(Passkey{}, std::move(dataSource));
}

// The key comes from the same command a run would send, built with the given session token.
std::string KMCachedQueryController::cacheKeyForQueryState(
    const KMQueryState& state, const std::optional<std::string>& sessionToken) const {
  return findCommandForQueryState(state, sessionToken)->cacheKey();
}

// The entry is looked up with the state's maxCacheAge; a released manager reports no result.
bool KMCachedQueryController::hasCachedResultForQueryState(
    const KMQueryState& state, const std::optional<std::string>& sessionToken) const {
  const auto manager = dataSource();
  return manager && manager->keyValueCache()->objectForKey(cacheKeyForQueryState(state, sessionToken),
                                                           state.maxCacheAge());
}

void KMCachedQueryController::clearCachedResultForQueryState(
    const KMQueryState& state, const std::optional<std::string>& sessionToken) const {
  if (const auto manager = dataSource())
    manager->keyValueCache()->removeObjectForKey(cacheKeyForQueryState(state, sessionToken));
}

void KMCachedQueryController::clearAllCachedResults() const {
  if (const auto manager = dataSource()) manager->keyValueCache()->removeAllObjects();
}

KMQueryController::Task KMCachedQueryController::runNetworkCommandAsync(
    const std::shared_ptr<KMRESTCommand>& command, const TokenPtr& token, const KMQueryState& state) {
  // A token already cancelled ends the run before any cache or network work starts.
  if (token && token->isCancellationRequested()) return TLTask<platform::Value>::cancelledTask();
  switch (state.cachePolicy()) {
    // Both policies go straight to the network; networkRunAsync decides that IgnoreCache does not
    // write the cache and NetworkOnly does.
    case kKMCachePolicyIgnoreCache:
    case kKMCachePolicyNetworkOnly:
      return networkRunAsync(command, token, state);
    case kKMCachePolicyCacheOnly:
      return cacheReadAsync(command, state);
    case kKMCachePolicyCacheElseNetwork: {
      // Held strongly: a controller made for one run has no other owner.
      const auto self = std::static_pointer_cast<KMCachedQueryController>(shared_from_this());
      // Any cache error, a miss or corrupted JSON, falls through to the network; a hit is returned
      // as it is.
      return cacheReadAsync(command, state)
          ->continueWithBlock(
              [self, command, token, state](const Task& task) -> Task {
                if (!task->error()) return task;
                return self->networkRunAsync(command, token, state);
              },
              token);
    }
    case kKMCachePolicyNetworkElseCache: {
      // Held strongly: a controller made for one run has no other owner.
      const auto self = std::static_pointer_cast<KMCachedQueryController>(shared_from_this());
      // Any network error falls back to the cache; if that misses too, the cache miss becomes the
      // task's error.
      return networkRunAsync(command, token, state)
          ->continueWithBlock(
              [self, command, state](const Task& task) -> Task {
                if (!task->error()) return task;
                return self->cacheReadAsync(command, state);
              },
              token);
    }
    // KMQuery runs this policy as a CacheOnly run followed by a NetworkOnly run, each with its own
    // callback.
    case kKMCachePolicyCacheThenNetwork:
      Exception::raise(Exception::kInternalInconsistency,
                       "kKMCachePolicyCacheThenNetwork is not implemented as a runner.");
    default:
      Exception::raise(
          Exception::kInternalInconsistency,
          platform::format("Unrecognized cache policy: %@", static_cast<int>(state.cachePolicy())));
  }
}

KMQueryController::Task KMCachedQueryController::networkRunAsync(
    const std::shared_ptr<KMRESTCommand>& command, const TokenPtr& token, const KMQueryState& state) {
  const auto manager = dataSource();
  if (!manager) {
    return TLTask<platform::Value>::taskWithError(KMErrorUtilities::errorWithCode(
        KMErrorCode::kInternalServer, "The client was released before the command was sent."));
  }
  const auto policy = state.cachePolicy();
  // NetworkElseCache runs without the retry option, so a failure reaches the cache fallback at
  // once; every other policy retries failed commands.
  const unsigned options =
      policy == kKMCachePolicyNetworkElseCache ? 0u : KMCommandRunningOptionRetryIfFailed;
  const auto run = manager->commandRunner()->runCommandAsync(command, options, token);
  // These two policies never write to the cache.
  if (policy == kKMCachePolicyIgnoreCache || policy == kKMCachePolicyCacheOnly) return run;
  const auto cache = manager->keyValueCache();
  const auto key = command->cacheKey();
  // Only a successful result with a non-empty raw string is stored, under the command's cache key;
  // the task's result passes through unchanged either way.
  return run->continueWithSuccessBlock(
      [cache, key](const Task& task) -> platform::Value {
        if (const auto result = task->result().object<KMCommandResult>();
            result && !result->resultString().empty())
          cache->setObject(result->resultString(), key);
        return task->result();
      },
      token);
}

KMQueryController::Task KMCachedQueryController::cacheReadAsync(const std::shared_ptr<KMRESTCommand>& command,
                                                                const KMQueryState& state) const {
  const auto manager = dataSource();
  // A released manager is treated like a missing entry.
  const auto text = manager ? manager->keyValueCache()->objectForKey(command->cacheKey(), state.maxCacheAge())
                            : std::nullopt;
  if (!text)
    return TLTask<platform::Value>::taskWithError(
        KMErrorUtilities::errorWithCode(KMErrorCode::kCacheMiss, "Cache miss.", false));
  platform::Error parseError;
  const platform::Value json = platform::JSON::parse(*text, &parseError);
  // A parse failure is also reported as a cache miss, so CacheElseNetwork still falls back to the
  // network.
  if (json.isNil())
    return TLTask<platform::Value>::taskWithError(
        KMErrorUtilities::errorWithCode(KMErrorCode::kCacheMiss, "Cache contains corrupted JSON."));
  // The cached text is decoded into objects and wrapped with the raw text and an empty HTTP
  // response, so callers read it like a network command result.
  return TLTask<platform::Value>::taskWithResult(platform::Value(KMCommandResult::commandResultWithResult(
      KMDecoder::objectDecoder()->decodeObject(json), *text, platform::HTTPURLResponse{})));
}
