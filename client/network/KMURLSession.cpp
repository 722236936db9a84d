/*
 * Wraps a platform URL session and turns each request into a task that completes with a platform
 * value. A request's platform task is made on the serial task queue, wrapped in a per-request
 * delegate, registered in a map keyed by task identifier, then resumed; the platform's callbacks
 * look the delegate up by that identifier and forward to it, and once the delegate's result is
 * done the entry is removed and the session delegate told. The map lives behind a concurrent queue
 * with synchronous reads and barrier writes.
 */
#include "client/network/KMURLSession.h"

#include "client/network/KMURLSessionFileDownloadTaskDelegate.h"
#include "client/network/KMURLSessionJSONDataTaskDelegate.h"
#include "client/network/KMURLSessionUploadTaskDelegate.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/TLExecutor.h"

// Task creation is serialized on a serial queue, while delegate lookups may run side by side on a
// concurrent one.
KMURLSession::KMURLSession(Passkey, std::weak_ptr<KMURLSessionDelegate> delegate)
    : delegate_(std::move(delegate)),
      sessionTaskQueue_(platform::DispatchQueue::create("com.kumo.urlSession.tasks")),
      delegatesAccessQueue_(platform::DispatchQueue::create("com.kumo.urlSession.delegates",
                                                            platform::DispatchQueue::Kind::Concurrent)) {}

KMURLSession::~KMURLSession() {
  if (urlSession_) urlSession_->invalidateAndCancel();
}

std::shared_ptr<KMURLSession> KMURLSession::sessionWithConfiguration(
    platform::URLSessionConfiguration configuration, std::weak_ptr<KMURLSessionDelegate> delegate) {
  auto session = std::make_shared<KMURLSession>(Passkey{}, std::move(delegate));
  // The platform session is created after make_shared because it is given this object as its
  // delegate, which needs a shared owner first.
  session->urlSession_ = platform::URLSession::create(std::move(configuration), session);
  return session;
}

void KMURLSession::invalidateAndCancel() {
  // Expects urlSession_ to be set, as sessionWithConfiguration does.
  urlSession_->invalidateAndCancel();
}

std::shared_ptr<TLTask<platform::Value>> KMURLSession::performDataURLRequestAsync(
    const platform::URLRequest& request, const std::shared_ptr<KMRESTCommand>&, const TokenPtr& token) {
  return perform(
      token, [session = urlSession_, request] { return session->dataTaskWithRequest(request); },
      [token](std::shared_ptr<platform::URLSessionTask> task) {
        return KMURLSessionJSONDataTaskDelegate::taskDelegateForDataTask(std::move(task), token);
      });
}

std::shared_ptr<TLTask<platform::Value>> KMURLSession::performFileUploadURLRequestAsync(
    const platform::URLRequest& request, const std::shared_ptr<KMRESTCommand>&,
    const std::string& contentSourceFilePath, const TokenPtr& token, ProgressBlock progressBlock) {
  return perform(
      token,
      [session = urlSession_, request, contentSourceFilePath] {
        return session->uploadTaskWithRequest(request, contentSourceFilePath);
      },
      [token, progressBlock = std::move(progressBlock)](std::shared_ptr<platform::URLSessionTask> task) {
        return KMURLSessionUploadTaskDelegate::taskDelegateForDataTask(std::move(task), token, progressBlock);
      });
}

std::shared_ptr<TLTask<platform::Value>> KMURLSession::performFileDownloadURLRequestAsync(
    const platform::URLRequest& request, const std::string& targetFilePath, const TokenPtr& token,
    ProgressBlock progressBlock) {
  // A download is made as a data task; its delegate receives the target path and progress block.
  return perform(
      token, [session = urlSession_, request] { return session->dataTaskWithRequest(request); },
      [token, targetFilePath,
       progressBlock = std::move(progressBlock)](std::shared_ptr<platform::URLSessionTask> task) {
        return KMURLSessionFileDownloadTaskDelegate::taskDelegateForDataTask(std::move(task), token,
                                                                             targetFilePath, progressBlock);
      });
}

std::shared_ptr<TLTask<platform::Value>> KMURLSession::perform(
    const TokenPtr& token, std::function<std::shared_ptr<platform::URLSessionTask>()> makeTask,
    DelegateFactory makeDelegate) {
  // A token already cancelled gives a cancelled task without touching the executor or the session.
  if (token && token->isCancellationRequested()) return TLTask<platform::Value>::cancelledTask();
  // Handing the transfer to the I/O thread does not block, so it starts on the calling thread: a hop to the
  // pool here cost as much as the exchange itself on loopback.
  return TLTask<platform::Value>::taskFromExecutor(
      TLExecutor::defaultExecutor(),
      [weak = weak_from_this(), token, makeTask = std::move(makeTask),
       makeDelegate = std::move(makeDelegate)]() -> std::shared_ptr<TLTask<platform::Value>> {
        // Checked again because cancellation may be asked between queuing and running.
        if (token && token->isCancellationRequested()) return TLTask<platform::Value>::cancelledTask();
        const auto self = weak.lock();
        // Ending without a result would read as a cancel nobody asked for; the caller must hear it failed.
        if (!self) {
          return TLTask<platform::Value>::taskWithError(KMErrorUtilities::errorWithCode(
              KMErrorCode::kInternalServer, "The URL session was released before the request was sent."));
        }
        std::shared_ptr<platform::URLSessionTask> task;
        // makeTask runs synchronously on the serial task queue, so no two tasks are created at
        // once.
        self->sessionTaskQueue_->sync([&] { task = makeTask(); });
        return self->performDataTask(makeDelegate(std::move(task)));
      });
}

std::shared_ptr<TLTask<platform::Value>> KMURLSession::performDataTask(
    const std::shared_ptr<KMURLSessionDataTaskDelegate>& delegate) {
  const auto& task = delegate->dataTask();
  // The session delegate hears of the request before it is scheduled; it is held weakly and
  // skipped once released.
  if (const auto listener = delegate_.lock())
    listener->urlSessionWillPerformURLRequest(*this, task->originalRequest());
  return TLTask<platform::Value>::taskFromExecutor(
      TLExecutor::defaultExecutor(), [self = shared_from_this(), delegate]() {
        const auto& task = delegate->dataTask();
        const std::uint64_t identifier = task->taskIdentifier();
        // The delegate is registered before resume, because callbacks for an identifier not in the
        // map are dropped when taskDelegateForTask returns null.
        self->setDelegate(identifier, delegate);
        auto result = delegate->resultTask()->continueWithBlock(
            [self, delegate, identifier](const std::shared_ptr<TLTask<platform::Value>>& finished) {
              if (const auto listener = self->delegate_.lock()) {
                listener->urlSessionDidPerformURLRequest(*self, delegate->dataTask()->originalRequest(),
                                                         delegate->response(), delegate->responseString());
              }
              self->removeDelegate(identifier);
              return finished;
            });
        // The returned task is the continuation, which finishes only after the map entry is
        // removed.
        task->resume();
        return result;
      });
}

std::shared_ptr<KMURLSessionDataTaskDelegate> KMURLSession::taskDelegateForTask(
    std::uint64_t identifier) const {
  std::shared_ptr<KMURLSessionDataTaskDelegate> delegate;
  // A plain sync read, so lookups from many callbacks can overlap; they wait only behind barrier
  // writes.
  delegatesAccessQueue_->sync([&] {
    const auto found = delegates_.find(identifier);
    if (found != delegates_.end()) delegate = found->second;
  });
  return delegate;
}

void KMURLSession::setDelegate(std::uint64_t identifier,
                               std::shared_ptr<KMURLSessionDataTaskDelegate> delegate) {
  // A barrier write; an identifier already present is replaced.
  delegatesAccessQueue_->barrierSync([&] { delegates_[identifier] = std::move(delegate); });
}

void KMURLSession::removeDelegate(std::uint64_t identifier) {
  delegatesAccessQueue_->barrierSync([&] { delegates_.erase(identifier); });
}

void KMURLSession::didReceiveResponse(platform::URLSession&,
                                      const std::shared_ptr<platform::URLSessionTask>& task,
                                      const platform::HTTPURLResponse& response) {
  // Every platform callback below is dropped when no delegate is registered for the task's
  // identifier.
  if (const auto delegate = taskDelegateForTask(task->taskIdentifier()))
    delegate->didReceiveResponse(response);
}

void KMURLSession::didReceiveData(platform::URLSession&,
                                  const std::shared_ptr<platform::URLSessionTask>& task,
                                  const platform::Data& data) {
  if (const auto delegate = taskDelegateForTask(task->taskIdentifier())) delegate->didReceiveData(data);
}

void KMURLSession::didSendBodyData(platform::URLSession&,
                                   const std::shared_ptr<platform::URLSessionTask>& task, std::int64_t,
                                   std::int64_t totalBytesSent, std::int64_t totalBytesExpectedToSend) {
  // The per-call byte count is ignored; only the totals go on, e.g. 300 of 1000 bytes sent.
  if (const auto delegate = taskDelegateForTask(task->taskIdentifier()))
    delegate->didSendBodyData(totalBytesSent, totalBytesExpectedToSend);
}

void KMURLSession::didCompleteWithError(platform::URLSession&,
                                        const std::shared_ptr<platform::URLSessionTask>& task,
                                        const std::optional<platform::Error>& error) {
  if (const auto delegate = taskDelegateForTask(task->taskIdentifier()))
    delegate->didCompleteWithError(error);
}
