/*
 * Creates tasks, keeps a weak map of them by identifier, and routes every task event to the
 * delegate through the session's serial queue. deliver is the one path for events, so the events
 * of all the session's tasks run in the order they are posted. complete marks a task finished,
 * drops it from the map and posts didCompleteWithError.
 */
#include "platform/net/URLSession.h"

#include <atomic>
#include <vector>

namespace platform {
namespace {

// Numbers each session's delegate queue name; atomic because sessions may be created on any
// thread.
std::atomic<int> nextSessionNumber{1};

}  // namespace

URLSession::URLSession(Passkey, URLSessionConfiguration configuration,
                       std::weak_ptr<URLSessionDelegate> delegate)
    : configuration_(std::move(configuration)),
      delegate_(std::move(delegate)),
      delegateQueue_(DispatchQueue::create("platform.urlsession.delegate." +
                                           std::to_string(nextSessionNumber.fetch_add(1)))) {}

std::shared_ptr<URLSession> URLSession::create(URLSessionConfiguration configuration,
                                               std::weak_ptr<URLSessionDelegate> delegate) {
  return std::make_shared<URLSession>(Passkey{}, std::move(configuration), std::move(delegate));
}

std::shared_ptr<URLSessionTask> URLSession::dataTaskWithRequest(URLRequest request) {
  return makeTask(std::move(request), {});
}

std::shared_ptr<URLSessionTask> URLSession::uploadTaskWithRequest(URLRequest request,
                                                                  std::string fromFilePath) {
  return makeTask(std::move(request), std::move(fromFilePath));
}

std::shared_ptr<URLSessionTask> URLSession::makeTask(URLRequest request, std::string uploadFilePath) {
  // Session headers are added only where the request has no field of that name, case ignored.
  for (const auto& [name, value] : configuration_.additionalHeaders.fields()) {
    if (!request.headers.contains(name)) request.headers.set(name, value);
  }
  auto task = URLSessionTask::create(shared_from_this(), std::move(request), std::move(uploadFilePath));
  MutexLock lock(mutex_);
  // Tasks are held weakly so the map does not keep them alive; complete removes each one through
  // forget.
  tasks_.emplace(task->taskIdentifier(), task);
  return task;
}

void URLSession::forget(std::uint64_t identifier) {
  MutexLock lock(mutex_);
  tasks_.erase(identifier);
}

void URLSession::invalidateAndCancel() {
  std::vector<std::shared_ptr<URLSessionTask>> live;
  {
    MutexLock lock(mutex_);
    // The flag is set and the live tasks are gathered under the lock, but cancel is called only
    // after the lock is released.
    invalidated_ = true;
    for (const auto& [identifier, weak] : tasks_) {
      if (auto task = weak.lock()) live.push_back(std::move(task));
    }
  }
  for (const auto& task : live) task->cancel();
}

bool URLSession::isInvalidated() const {
  MutexLock lock(mutex_);
  return invalidated_;
}

void URLSession::deliver(std::function<void(URLSessionDelegate&, URLSession&)> event) {
  // The session captures itself strongly so it lives until the event runs; if the delegate is
  // already gone, the event is dropped.
  delegateQueue_->async([self = shared_from_this(), event = std::move(event)] {
    if (const auto delegate = self->delegate()) event(*delegate, *self);
  });
}

void URLSession::complete(const std::shared_ptr<URLSessionTask>& task, std::optional<Error> error) {
  // A false return from markCompleted skips everything, so a cancel racing a finish is reported
  // once.
  if (!task->markCompleted()) return;
  forget(task->taskIdentifier());
  deliver([task, error = std::move(error)](URLSessionDelegate& delegate, URLSession& session) {
    delegate.didCompleteWithError(session, task, error);
  });
}

}  // namespace platform
