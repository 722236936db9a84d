/*
 * Declares the URL-session command runner and the notification names and userInfo keys it posts.
 * Construction goes through commandRunnerWithDataSource, which wires the session after
 * make_shared. The retry settings can be changed from any thread: the initial delay is atomic and
 * the random source sits behind mutex_. Both are read once per command, when the first delay is
 * worked out.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "client/network/KMCommandRunning.h"
#include "client/network/KMURLSessionDelegate.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/net/URLSessionConfiguration.h"

class KMCommandURLRequestConstructor;
class KMInstallationIdentifierStoreProvider;
class KMURLSession;

namespace platform {
class NotificationCenter;
}

// Posted before each request and after each reply, with the runner as object; they drive the network
// activity indicator.
inline constexpr const char* KMNetworkWillSendURLRequestNotification =
    "KMNetworkWillSendURLRequestNotification";
// Posted after each exchange, whether or not a response arrived.
inline constexpr const char* KMNetworkDidReceiveURLResponseNotification =
    "KMNetworkDidReceiveURLResponseNotification";
// Holds a dictionary with url, httpMethod and headers. It is present only when the logger is at
// debug level.
inline constexpr const char* KMNetworkNotificationURLRequestUserInfoKey =
    "KMNetworkNotificationURLRequestUserInfoKey";
// Holds a dictionary with the response's url and statusCode. It is set only at debug level and
// only when there was a response.
inline constexpr const char* KMNetworkNotificationURLResponseUserInfoKey =
    "KMNetworkNotificationURLResponseUserInfoKey";
// Holds the response body string, at debug level and only when the session supplied one.
inline constexpr const char* KMNetworkNotificationURLResponseBodyUserInfoKey =
    "KMNetworkNotificationURLResponseBodyUserInfoKey";

// Runs commands over its URL session: resolves local ids, builds the request, sends it, and on request
// retries temporary failures up to five times with a randomised, doubling delay.
class KMURLSessionCommandRunner : public KMCommandRunning,
                                  public KMURLSessionDelegate,
                                  public platform::Object,
                                  public std::enable_shared_from_this<KMURLSessionCommandRunner> {
  // Private, so only members such as commandRunnerWithDataSource can construct. The public
  // constructor still lets make_shared be used.
  struct Passkey {};

 public:
  using RandomSource = std::function<std::uint32_t()>;
  // Counts every attempt, the first one included, so a command waits at most four times.
  static constexpr int kAttempts = 5;

  KMURLSessionCommandRunner(Passkey, std::string applicationId, std::string clientKey,
                            std::shared_ptr<KMCommandURLRequestConstructor> requestConstructor,
                            platform::NotificationCenter& notificationCenter);
  ~KMURLSessionCommandRunner() override;

  // Use this rather than the constructor, since only this sets session_.
  static std::shared_ptr<KMURLSessionCommandRunner> commandRunnerWithDataSource(
      std::weak_ptr<KMInstallationIdentifierStoreProvider> dataSource, const std::string& applicationId,
      const std::string& clientKey);
  // Builds the session-wide headers from the application id and client key.
  static platform::URLSessionConfiguration _urlSessionConfigurationForApplicationId(
      const std::string& applicationId, const std::string& clientKey);

  // A null token means the command cannot be cancelled.
  ResultTask runCommandAsync(const std::shared_ptr<KMRESTCommand>& command, unsigned options,
                             const TokenPtr& cancellationToken = nullptr) override;
  ResultTask runFileUploadCommandAsync(const std::shared_ptr<KMRESTCommand>& command,
                                       const std::optional<std::string>& contentType,
                                       const std::string& contentSourceFilePath, unsigned options,
                                       const TokenPtr& cancellationToken,
                                       ProgressBlock progressBlock) override;
  ResultTask runFileDownloadCommandAsyncWithFileURL(const std::string& fileURL,
                                                    const std::string& targetFilePath,
                                                    const TokenPtr& cancellationToken,
                                                    ProgressBlock progressBlock) override;

  std::shared_ptr<KMInstallationIdentifierStoreProvider> dataSource() const;
  std::string applicationId() const override { return applicationId_; }
  std::string clientKey() const override { return clientKey_; }
  // Read once per command when the first delay is computed, so a change has no effect on a retry
  // chain already under way.
  double initialRetryDelay() const override { return initialRetryDelay_.load(); }
  void setInitialRetryDelay(double seconds) override { initialRetryDelay_.store(seconds); }
  // Where the jitter of the first delay comes from; a uniform 16-bit value is all it needs.
  void setRandomSource(RandomSource source);
  // Null unless the runner came from the factory.
  const std::shared_ptr<KMURLSession>& session() const { return session_; }

  void urlSessionWillPerformURLRequest(KMURLSession& session, const platform::URLRequest& request) override;
  void urlSessionDidPerformURLRequest(KMURLSession& session, const platform::URLRequest& request,
                                      const std::optional<platform::HTTPURLResponse>& response,
                                      const std::optional<std::string>& responseString) override;

  std::string className() const override { return "KMURLSessionCommandRunner"; }

 private:
  using Attempt = std::function<ResultTask()>;

  // Entry point: checks the token and the retry option, then computes the jittered first delay.
  ResultTask _performCommandRunningBlock(Attempt attempt, unsigned options, const TokenPtr& token);
  // Static, so the retry chain holds only the weak runner it is passed.
  static ResultTask _performCommandRunningBlock(std::weak_ptr<KMURLSessionCommandRunner> runner,
                                                Attempt attempt, const TokenPtr& token, double delay,
                                                int attempts);
  // Posts asynchronously on a background executor, with the runner as the object.
  void post(const char* name, platform::Dictionary userInfo);

  // Constant after construction.
  const std::string applicationId_;
  const std::string clientKey_;
  const std::shared_ptr<KMCommandURLRequestConstructor> requestConstructor_;
  platform::NotificationCenter& notificationCenter_;
  // Set once by commandRunnerWithDataSource, right after construction.
  std::shared_ptr<KMURLSession> session_;  // set once by the factory

  // In seconds. It is the lower bound of the first retry delay.
  std::atomic<double> initialRetryDelay_ = 1.0;
  mutable platform::Mutex mutex_;
  // Drawn under mutex_ in _performCommandRunningBlock and replaced under it in setRandomSource.
  RandomSource randomSource_ GUARDED_BY(mutex_);
};
