/*
 * Declares the session wrapper that runs each request as a platform task paired with a
 * KMURLSessionDataTaskDelegate, kept in delegates_ under the task's identifier. The public perform
 * methods all return a result task that the task delegate completes. The platform session reports
 * its events through the URLSessionDelegate overrides, which look up the delegate by identifier
 * and forward to it. The map lives behind delegatesAccessQueue_, and urlSession_ is set once by
 * the factory after construction.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "client/network/KMURLSessionDataTaskDelegate.h"
#include "client/network/KMURLSessionDelegate.h"
#include "client/runtime/TLTask.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/net/URLSession.h"

class KMRESTCommand;

// The command runner's URL session: each request becomes a task served by its own task delegate, which
// decides the outcome (a KMCommandResult, a client error, or cancellation). Thread-safe.
class KMURLSession : public platform::URLSessionDelegate, public std::enable_shared_from_this<KMURLSession> {
  // Private, so only members of this class can make one; outside code has to go through
  // sessionWithConfiguration, which is also what sets urlSession_.
  struct Passkey {};

 public:
  using ProgressBlock = std::function<void(int percentDone)>;
  using TokenPtr = std::shared_ptr<TLCancellationToken>;

  KMURLSession(Passkey, std::weak_ptr<KMURLSessionDelegate> delegate);
  ~KMURLSession() override;

  // Builds the session and wires in its platform session. The delegate is held weakly, so the
  // session never keeps its owner alive.
  static std::shared_ptr<KMURLSession> sessionWithConfiguration(
      platform::URLSessionConfiguration configuration, std::weak_ptr<KMURLSessionDelegate> delegate);

  // The runner calls this from its destructor, so it must cope with tasks still in flight.
  void invalidateAndCancel();

  // Each ends with a KMCommandResult.
  std::shared_ptr<TLTask<platform::Value>> performDataURLRequestAsync(
      const platform::URLRequest& request, const std::shared_ptr<KMRESTCommand>& command,
      const TokenPtr& token);
  std::shared_ptr<TLTask<platform::Value>> performFileUploadURLRequestAsync(
      const platform::URLRequest& request, const std::shared_ptr<KMRESTCommand>& command,
      const std::string& contentSourceFilePath, const TokenPtr& token, ProgressBlock progressBlock);
  // Ends with nil once the body is in the file.
  std::shared_ptr<TLTask<platform::Value>> performFileDownloadURLRequestAsync(
      const platform::URLRequest& request, const std::string& targetFilePath, const TokenPtr& token,
      ProgressBlock progressBlock);

  const std::shared_ptr<platform::URLSession>& urlSession() const { return urlSession_; }

  // Events of the platform session, forwarded to the task's delegate.
  void didReceiveResponse(platform::URLSession&, const std::shared_ptr<platform::URLSessionTask>& task,
                          const platform::HTTPURLResponse& response) override;
  void didReceiveData(platform::URLSession&, const std::shared_ptr<platform::URLSessionTask>& task,
                      const platform::Data& data) override;
  void didSendBodyData(platform::URLSession&, const std::shared_ptr<platform::URLSessionTask>& task,
                       std::int64_t, std::int64_t totalBytesSent,
                       std::int64_t totalBytesExpectedToSend) override;
  void didCompleteWithError(platform::URLSession&, const std::shared_ptr<platform::URLSessionTask>& task,
                            const std::optional<platform::Error>& error) override;

 private:
  using DelegateFactory =
      std::function<std::shared_ptr<KMURLSessionDataTaskDelegate>(std::shared_ptr<platform::URLSessionTask>)>;

  // The shared core of the perform methods. makeTask builds the platform task, and makeDelegate
  // wraps that task in the delegate whose result task becomes the caller's. The token is passed
  // along so it can cancel the work.
  std::shared_ptr<TLTask<platform::Value>> perform(
      const TokenPtr& token, std::function<std::shared_ptr<platform::URLSessionTask>()> makeTask,
      DelegateFactory makeDelegate);
  std::shared_ptr<TLTask<platform::Value>> performDataTask(
      const std::shared_ptr<KMURLSessionDataTaskDelegate>& delegate);
  // Looks up by the platform task's identifier. The event overrides use this to reach the delegate
  // for the task that fired.
  std::shared_ptr<KMURLSessionDataTaskDelegate> taskDelegateForTask(std::uint64_t identifier) const;
  // Registers the delegate under its task's identifier. A second delegate under the same
  // identifier replaces the first, as unordered_map assignment does.
  void setDelegate(std::uint64_t identifier, std::shared_ptr<KMURLSessionDataTaskDelegate> delegate);
  void removeDelegate(std::uint64_t identifier);

  // Constant after construction.
  const std::weak_ptr<KMURLSessionDelegate> delegate_;
  // Queue the platform tasks are served on, kept apart from the map's access queue.
  const std::shared_ptr<platform::DispatchQueue> sessionTaskQueue_;
  // Reads of delegates_ run synchronously on this queue, and writes run as barriers, so a write
  // never overlaps a read.
  const std::shared_ptr<platform::DispatchQueue> delegatesAccessQueue_;
  std::shared_ptr<platform::URLSession> urlSession_;  // set once by the factory

  // Guarded by delegatesAccessQueue_: reads synchronous, writes barriers.
  std::unordered_map<std::uint64_t, std::shared_ptr<KMURLSessionDataTaskDelegate>> delegates_;
};
