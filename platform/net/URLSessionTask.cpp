/*
 * Runs each task's life on one atomic state: Suspended to Running on resume, to Canceling on
 * cancel, and to Completed through markCompleted, which only one caller wins. Each move out of
 * Suspended or Running is a compare-exchange, so racing resume and cancel calls each take one path
 * at most. The response is kept apart, under its own mutex.
 */
#include "platform/net/URLSessionTask.h"

#include "platform/net/TransferEngine.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"

namespace platform {
namespace {

// Starts at 1, so the first task gets 1 and the next 2. Relaxed order is enough because only
// uniqueness is needed, not ordering with other memory.
std::atomic<std::uint64_t> nextIdentifier{1};

}  // namespace

URLSessionTask::URLSessionTask(Passkey, std::shared_ptr<URLSession> session, URLRequest request,
                               std::string uploadFilePath)
    : identifier_(nextIdentifier.fetch_add(1, std::memory_order_relaxed)),
      session_(std::move(session)),
      request_(std::move(request)),
      uploadFilePath_(std::move(uploadFilePath)) {}

std::shared_ptr<URLSessionTask> URLSessionTask::create(std::shared_ptr<URLSession> session,
                                                       URLRequest request, std::string uploadFilePath) {
  return std::make_shared<URLSessionTask>(Passkey{}, std::move(session), std::move(request),
                                          std::move(uploadFilePath));
}

std::optional<HTTPURLResponse> URLSessionTask::response() const {
  MutexLock lock(mutex_);
  return response_;
}

void URLSessionTask::setResponse(HTTPURLResponse response) {
  MutexLock lock(mutex_);
  response_ = std::move(response);
}

void URLSessionTask::resume() {
  State expected = State::Suspended;
  // A second resume, or a resume after cancel, finds the state already changed and does nothing.
  if (!state_.compare_exchange_strong(expected, State::Running)) return;
  const auto session = session_;
  // With no session, or an invalidated one, the task goes to cancel instead of the engine's start,
  // and cancel then finds it Running.
  if (!session || session->isInvalidated()) {
    cancel();
    return;
  }
  TransferEngine::shared().start(shared_from_this());
}

void URLSessionTask::cancel() {
  State expected = State::Suspended;
  if (state_.compare_exchange_strong(expected, State::Canceling)) {
    // Never started: nothing in flight can report after this completion.
    if (const auto session = session_)
      session->complete(shared_from_this(), URLError::make(URLError::kCancelled, request_.url));
    return;
  }
  // A task already Canceling or Completed matches neither exchange and is left alone.
  expected = State::Running;
  if (state_.compare_exchange_strong(expected, State::Canceling))
    TransferEngine::shared().cancel(shared_from_this());
}

bool URLSessionTask::markCompleted() {
  State current = state_.load(std::memory_order_acquire);
  while (current != State::Completed) {
    // compare_exchange_weak reloads current when it fails, so the loop retries spurious failures
    // and returns false once another caller has stored Completed.
    if (state_.compare_exchange_weak(current, State::Completed, std::memory_order_acq_rel)) return true;
  }
  return false;
}

}  // namespace platform
