/*
 * Runs REST commands and file transfers for the client. Each public run method builds an Attempt
 * closure that holds only a weak pointer to the runner, so pending work never keeps the runner
 * alive. An attempt resolves local ids, has the request constructor build the URLRequest
 * asynchronously, then hands it to the KMURLSession. _performCommandRunningBlock runs the attempt
 * once, or retries it while its error is marked temporary, with a jittered first delay that
 * doubles on each retry. As the session's delegate, the runner posts will-send and did-receive
 * notifications on a background executor.
 */
#include "client/network/KMURLSessionCommandRunner.h"

#include <random>

#include "client/network/KMCommandURLRequestConstructor.h"
#include "client/network/KMRESTCommand.h"
#include "client/network/KMURLSession.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/KMLogger.h"
#include "client/runtime/TLCancellationToken.h"
#include "client/runtime/TLExecutor.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

// Used wherever the weak runner no longer locks, so the command ends with an error instead of
// never completing.
KMCommandRunning::ResultTask runnerReleased() {
  return TLTask<platform::Value>::taskWithError(KMErrorUtilities::errorWithCode(
      KMErrorCode::kConnectionFailed, "The command runner was released before the command ended."));
}

// Retries happen only when the error's userInfo has a "temporary" entry that is true. A task with
// no error, no such entry, or a false value is not retried.
bool isTemporary(const TLTaskBase& task) {
  const auto error = task.error();
  if (!error) return false;
  const platform::Value* temporary = error->userInfo().find("temporary");
  return temporary && temporary->boolValue();
}

// Copies the headers field by field into a dictionary. The result is only used in debug-level
// notifications.
platform::Dictionary requestDescription(const platform::URLRequest& request) {
  platform::Dictionary headers;
  for (const auto& [name, value] : request.headers.fields()) headers.set(name, value);
  return {{"url", request.url}, {"httpMethod", request.httpMethod}, {"headers", headers}};
}

}  // namespace

KMURLSessionCommandRunner::KMURLSessionCommandRunner(
    Passkey, std::string applicationId, std::string clientKey,
    std::shared_ptr<KMCommandURLRequestConstructor> requestConstructor,
    platform::NotificationCenter& notificationCenter)
    : applicationId_(std::move(applicationId)),
      clientKey_(std::move(clientKey)),
      requestConstructor_(std::move(requestConstructor)),
      notificationCenter_(notificationCenter) {
  // The engine is seeded once and held by shared_ptr, so every copy of the lambda draws from the
  // same engine state.
  auto engine = std::make_shared<std::mt19937>(std::random_device{}());
  randomSource_ = [engine] { return static_cast<std::uint32_t>((*engine)()); };
}

KMURLSessionCommandRunner::~KMURLSessionCommandRunner() {
  // Only the factory sets session_, so a runner built any other way has nothing to invalidate.
  if (session_) session_->invalidateAndCancel();
}

platform::URLSessionConfiguration KMURLSessionCommandRunner::_urlSessionConfigurationForApplicationId(
    const std::string& applicationId, const std::string& clientKey) {
  platform::URLSessionConfiguration configuration;
  // Session-wide headers come from the application id, the client key and the main bundle, so
  // individual requests don't need to repeat them.
  configuration.additionalHeaders = KMCommandURLRequestConstructor::defaultURLRequestHeadersForApplicationId(
      applicationId, clientKey, *platform::Bundle::mainBundle());
  return configuration;
}

std::shared_ptr<KMURLSessionCommandRunner> KMURLSessionCommandRunner::commandRunnerWithDataSource(
    std::weak_ptr<KMInstallationIdentifierStoreProvider> dataSource, const std::string& applicationId,
    const std::string& clientKey) {
  auto runner = std::make_shared<KMURLSessionCommandRunner>(
      Passkey{}, applicationId, clientKey,
      KMCommandURLRequestConstructor::constructorWithDataSource(std::move(dataSource)),
      platform::NotificationCenter::defaultCenter());
  // The session has to be made after the runner, because it holds the runner weakly as its
  // delegate. Since the runner owns the session, a strong pointer here would form a cycle.
  runner->session_ = KMURLSession::sessionWithConfiguration(
      _urlSessionConfigurationForApplicationId(applicationId, clientKey),
      std::weak_ptr<KMURLSessionDelegate>(runner));
  return runner;
}

std::shared_ptr<KMInstallationIdentifierStoreProvider> KMURLSessionCommandRunner::dataSource() const {
  return requestConstructor_->dataSource();
}

void KMURLSessionCommandRunner::setRandomSource(RandomSource source) {
  // The same mutex is held when the source is called in _performCommandRunningBlock, so a swap
  // never races with a draw.
  platform::MutexLock lock(mutex_);
  randomSource_ = std::move(source);
}

KMCommandRunning::ResultTask KMURLSessionCommandRunner::runCommandAsync(
    const std::shared_ptr<KMRESTCommand>& command, unsigned options, const TokenPtr& cancellationToken) {
  // Captured weakly so queued attempts and retry timers don't extend the runner's life.
  std::weak_ptr<KMURLSessionCommandRunner> weak = weak_from_this();
  Attempt attempt = [weak, command, cancellationToken]() -> ResultTask {
    // Runs at the start of every attempt, before the runner check, so each retry resolves local
    // ids again.
    command->resolveLocalIds();
    const auto self = weak.lock();
    if (!self) return runnerReleased();
    // Building the request is asynchronous. The continuation locks the runner again because the
    // runner can be released between the two steps.
    return self->requestConstructor_->getDataURLRequestAsyncForCommand(command)->continueWithSuccessBlock(
        [weak, command,
         cancellationToken](const std::shared_ptr<TLTask<platform::URLRequest>>& task) -> ResultTask {
          const auto runner = weak.lock();
          if (!runner) return runnerReleased();
          return runner->session_->performDataURLRequestAsync(task->result(), command, cancellationToken);
        },
        cancellationToken);
  };
  // Whether failed attempts are retried depends only on the RetryIfFailed bit in options.
  return _performCommandRunningBlock(std::move(attempt), options, cancellationToken);
}

KMCommandRunning::ResultTask KMURLSessionCommandRunner::runFileUploadCommandAsync(
    const std::shared_ptr<KMRESTCommand>& command, const std::optional<std::string>& contentType,
    const std::string& contentSourceFilePath, unsigned options, const TokenPtr& cancellationToken,
    ProgressBlock progressBlock) {
  std::weak_ptr<KMURLSessionCommandRunner> weak = weak_from_this();
  Attempt attempt = [weak, command, contentType, contentSourceFilePath, cancellationToken,
                     progressBlock]() -> ResultTask {
    command->resolveLocalIds();
    const auto self = weak.lock();
    if (!self) return runnerReleased();
    return self->requestConstructor_
        ->getFileUploadURLRequestAsyncForCommand(command, contentType, contentSourceFilePath)
        ->continueWithSuccessBlock(
            [weak, command, contentSourceFilePath, cancellationToken,
             progressBlock](const std::shared_ptr<TLTask<platform::URLRequest>>& task) -> ResultTask {
              const auto runner = weak.lock();
              if (!runner) return runnerReleased();
              return runner->session_->performFileUploadURLRequestAsync(
                  task->result(), command, contentSourceFilePath, cancellationToken, progressBlock);
            },
            cancellationToken);
  };
  return _performCommandRunningBlock(std::move(attempt), options, cancellationToken);
}

KMCommandRunning::ResultTask KMURLSessionCommandRunner::runFileDownloadCommandAsyncWithFileURL(
    const std::string& fileURL, const std::string& targetFilePath, const TokenPtr& cancellationToken,
    ProgressBlock progressBlock) {
  std::weak_ptr<KMURLSessionCommandRunner> weak = weak_from_this();
  // There is no command here. The request carries only the URL, on top of the session's default
  // headers.
  Attempt attempt = [weak, fileURL, targetFilePath, cancellationToken, progressBlock]() -> ResultTask {
    const auto self = weak.lock();
    if (!self) return runnerReleased();
    platform::URLRequest request;
    request.url = fileURL;
    return self->session_->performFileDownloadURLRequestAsync(request, targetFilePath, cancellationToken,
                                                              progressBlock);
  };
  // Downloads always pass the retry option; callers cannot turn it off.
  return _performCommandRunningBlock(std::move(attempt), KMCommandRunningOptionRetryIfFailed,
                                     cancellationToken);
}

KMCommandRunning::ResultTask KMURLSessionCommandRunner::_performCommandRunningBlock(Attempt attempt,
                                                                                    unsigned options,
                                                                                    const TokenPtr& token) {
  // A token that is already cancelled gives a cancelled task, and nothing is attempted.
  if (token && token->isCancellationRequested()) return TLTask<platform::Value>::cancelledTask();
  // Without the retry bit, the attempt runs exactly once and its task is returned as it is.
  if (!(options & KMCommandRunningOptionRetryIfFailed)) return attempt();
  std::uint32_t random = 0;
  {
    platform::MutexLock lock(mutex_);
    random = randomSource_();
  }
  const double initial = initialRetryDelay();
  // Only the low 16 bits count, so the first delay lies between initial and twice initial. For
  // example, with initial 1.0 and low bits 0x8000 (32768), the delay is 1 + 32768/65535 ≈ 1.5 s.
  const double delay = initial + initial * (static_cast<double>(random & 0xFFFF) / 65535.0);
  // Starts with the full count of kAttempts. Each retry passes attempts - 1 and doubles the delay.
  return _performCommandRunningBlock(weak_from_this(), std::move(attempt), token, delay, kAttempts);
}

KMCommandRunning::ResultTask KMURLSessionCommandRunner::_performCommandRunningBlock(
    std::weak_ptr<KMURLSessionCommandRunner> runner, Attempt attempt, const TokenPtr& token, double delay,
    int attempts) {
  return attempt()->continueWithBlock(
      [runner, attempt, token, delay,
       attempts](const std::shared_ptr<TLTask<platform::Value>>& task) -> ResultTask {
        // Stops on cancellation, on a non-temporary error or success, or when attempts is below 2,
        // which means this was the last allowed try. Starting from 1.5 s with five attempts, the
        // waits are 1.5, 3, 6 and 12 s.
        if (task->isCancelled() || !isTemporary(*task) || attempts < 2) return task;
        KMLogger::sharedLogger()->logMessageWithLevel(
            KMLoggingLevelError, KMLoggingTagCommon,
            "Network connection failed. Making attempt %lu after sleeping for %f seconds.",
            static_cast<unsigned long>(kAttempts + 1 - attempts), delay);
        // taskWithDelay takes milliseconds, so 1.5 s becomes 1500. The fraction below a
        // millisecond is dropped by the int cast.
        return TLTask<platform::Value>::taskWithDelay(static_cast<int>(delay * 1000), token)
            ->continueWithBlock(
                [runner, attempt, token, delay,
                 attempts](const std::shared_ptr<TLTask<platform::Value>>&) -> ResultTask {
                  // A runner released during the wait fails the command rather than leaving it without a
                  // result.
                  if (!runner.lock()) return runnerReleased();
                  // The static overload recurses through the weak runner, so the retry chain
                  // itself holds no strong reference to it.
                  return _performCommandRunningBlock(runner, attempt, token, delay * 2, attempts - 1);
                },
                token);
      },
      token);
}

void KMURLSessionCommandRunner::post(const char* name, platform::Dictionary userInfo) {
  // The strong self in the capture keeps the runner alive until the background executor has
  // posted.
  auto self = shared_from_this();
  TLExecutor::defaultPriorityBackgroundExecutor()->execute(
      [self, name, userInfo = std::move(userInfo)]() mutable {
        // Observers receive the runner itself as the notification's object.
        self->notificationCenter_.postNotificationName(name, platform::Value(self), std::move(userInfo));
      });
}

void KMURLSessionCommandRunner::urlSessionWillPerformURLRequest(KMURLSession&,
                                                                const platform::URLRequest& request) {
  platform::Dictionary userInfo;
  // At other log levels the notification carries an empty userInfo.
  if (KMLogger::sharedLogger()->logLevel() == KMLoggingLevelDebug)
    userInfo.set(KMNetworkNotificationURLRequestUserInfoKey, requestDescription(request));
  post(KMNetworkWillSendURLRequestNotification, std::move(userInfo));
}

void KMURLSessionCommandRunner::urlSessionDidPerformURLRequest(
    KMURLSession&, const platform::URLRequest& request,
    const std::optional<platform::HTTPURLResponse>& response,
    const std::optional<std::string>& responseString) {
  platform::Dictionary userInfo;
  if (KMLogger::sharedLogger()->logLevel() == KMLoggingLevelDebug) {
    userInfo.set(KMNetworkNotificationURLRequestUserInfoKey, requestDescription(request));
    // The response is optional, so a failed exchange still posts, just without the response entry.
    if (response) {
      userInfo.set(KMNetworkNotificationURLResponseUserInfoKey,
                   platform::Dictionary{{"url", response->url}, {"statusCode", response->statusCode}});
    }
    if (responseString) userInfo.set(KMNetworkNotificationURLResponseBodyUserInfoKey, *responseString);
  }
  post(KMNetworkDidReceiveURLResponseNotification, std::move(userInfo));
}
