/*
 * Declares the connection object and the optional delegate it reports to. A connection is only
 * made through create(), which hands it back in a shared_ptr. It collects requests and their
 * handlers through addRequest, is driven by start and cancel, and exposes its state, timeout,
 * queued requests and the last URL response. Its private members split into two paths. One builds
 * the outgoing request: the URL, the JSON body, attachments, the token and logging. The other
 * handles results: parsing, mapping to errors and handing each result to its request, plus the
 * recovery-processor callback.
 */
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platformkit/PZLogger.h"
#include "platformkit/PZZozedErrorRecoveryProcessor.h"
#include "platformkit/zozed/PZURLConnection.h"
#include "platformkit/zozed/PZZozedRequest.h"

namespace platformkit {

class PZErrorConfiguration;
class PZZozedRequestBody;
class PZZozedRequestConnection;

// Told about a connection's progress; every operation is optional.
class PZZozedRequestConnectionDelegate {
 public:
  virtual ~PZZozedRequestConnectionDelegate() = default;
  virtual void requestConnectionWillBeginLoading(PZZozedRequestConnection&) {}
  virtual void requestConnectionDidFinishLoading(PZZozedRequestConnection&) {}
  virtual void requestConnectionDidFailWithError(PZZozedRequestConnection&,
                                                 std::shared_ptr<platform::Error>) {}
};

// Sends one zozed request as a plain call, or two and more as one multipart batch, and hands each request
// its result: parsed, mapped to the kit's errors, with token errors clearing the token and a lone
// recoverable request retried once.
class PZZozedRequestConnection final : public PZZozedErrorRecoveryProcessorDelegate,
                                       public std::enable_shared_from_this<PZZozedRequestConnection> {
  // Only members can name this private tag, so outside code cannot call the public constructor and
  // must go through create(), which keeps the connection in the shared_ptr that
  // enable_shared_from_this needs.
  struct Token {};

 public:
  enum class State { Created = 0, Started = 2, Completed = 3, Cancelled = 4 };

  static std::shared_ptr<PZZozedRequestConnection> create();
  explicit PZZozedRequestConnection(Token);
  ~PZZozedRequestConnection() override;

  // Two forms: this one takes an optional name for the request's batch entry, the next a
  // dictionary of batch parameters for it.
  void addRequest(std::shared_ptr<PZZozedRequest> request, PZZozedRequest::CompletionHandler handler,
                  const std::optional<std::string>& batchEntryName = std::nullopt);
  void addRequest(std::shared_ptr<PZZozedRequest> request, PZZozedRequest::CompletionHandler handler,
                  const platform::Dictionary& batchParameters);
  void start();
  void cancel();

  void overrideVersionPartWith(const std::string& version) { overrideVersionPart_ = version; }
  void setDelegateQueue(std::shared_ptr<platform::DispatchQueue> queue) { delegateQueue_ = std::move(queue); }
  // Held weakly so the connection never keeps its delegate alive; delegate() yields null once the
  // delegate is gone, so every report has to check the locked pointer.
  void setDelegate(std::weak_ptr<PZZozedRequestConnectionDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  double timeout() const { return timeout_; }
  void setTimeout(double timeout) { timeout_ = timeout; }
  State state() const { return state_; }
  // Returned by reference: the vector belongs to the connection and the reference is only usable
  // while the connection lives.
  const std::vector<PZZozedRequestMetadata>& requests() const { return requests_; }
  const std::optional<PZURLConnection::Response>& URLResponse() const { return URLResponse_; }

  // The default is static, so a change affects the whole process, not one connection.
  static void setDefaultConnectionTimeout(double timeout);
  static double defaultConnectionTimeout();
  static std::string userAgent();
  // The table the result step maps Zozed AZI errors with; the server configuration's once loaded.
  static std::shared_ptr<PZErrorConfiguration> errorConfiguration();

  // Called through the PZZozedErrorRecoveryProcessorDelegate base once a recovery attempt ends,
  // with whether it recovered and the error it was working on.
  void processorDidAttemptRecovery(PZZozedErrorRecoveryProcessor& processor, bool didRecover,
                                   std::shared_ptr<platform::Error> error) override;

 private:
  using ErrorPtr = std::shared_ptr<platform::Error>;

  PZURLConnection::Request requestWithBatch();
  std::string urlStringForSingleRequest(PZZozedRequest& request, bool forBatch);
  void appendAttachments(const platform::Dictionary& attachments, PZZozedRequestBody& body, bool addFormData,
                         PZLogger& logger);
  void appendJSONRequests(PZZozedRequestBody& body, platform::Dictionary& attachments, PZLogger& logger);
  std::optional<std::string> accessTokenWithRequest(const PZZozedRequest& request) const;
  void registerTokenToOmitFromLog(const std::string& token) const;
  void validateFieldsParamForGetRequests() const;
  void logRequest(const PZURLConnection::Request& request, std::size_t bodyLength, PZLogger* bodyLogger,
                  PZLogger* attachmentLogger);

  // The response is optional and is passed with the network error, so completion can run whether
  // or not a response ever arrived.
  void completeWithResponse(const std::optional<PZURLConnection::Response>& response,
                            const platform::Data& data, ErrorPtr networkError);
  // The error is an in/out reference: parsing can set it while still returning whatever array it
  // could build.
  platform::Array parseJSONResponse(const platform::Data& data, ErrorPtr& error, long statusCode);
  platform::Value parseJSONOrOtherwise(const std::optional<std::string>& text, ErrorPtr& error);
  void completeWithResults(const platform::Array& results, ErrorPtr networkError);
  void processResultBody(const platform::Value& body, ErrorPtr error, const PZZozedRequestMetadata& metadata,
                         bool canNotifyDelegate);
  ErrorPtr errorFromResult(const platform::Value& result, const PZZozedRequest& request) const;
  static ErrorPtr errorWithCode(long long code, long statusCode, const platform::Value& response,
                                const std::optional<std::string>& message);
  void processResultDebugDictionary(const platform::Dictionary& debug) const;
  // Runs the work on delegateQueue_, which setDelegateQueue sets.
  void onDelegateQueue(std::function<void()> work);
  std::shared_ptr<PZZozedRequestConnectionDelegate> delegate() const { return delegate_.lock(); }

  std::optional<std::string> overrideVersionPart_;
  std::optional<PZZozedRequestMetadata> recoveringRequestMetadata_;
  std::shared_ptr<PZZozedErrorRecoveryProcessor> errorRecoveryProcessor_;
  std::size_t expectingResults_ = 0;
  std::shared_ptr<platform::DispatchQueue> delegateQueue_;
  std::weak_ptr<PZZozedRequestConnectionDelegate> delegate_;
  double timeout_;
  std::optional<PZURLConnection::Response> URLResponse_;
  std::shared_ptr<PZURLConnection> connection_;
  std::vector<PZZozedRequestMetadata> requests_;
  // Atomic so state() can read the state from a thread other than the one driving the connection
  // without a data race.
  std::atomic<State> state_{State::Created};
  // Each connection logs under the "network_requests" category.
  PZLogger logger_{"network_requests"};
  std::uint64_t requestStartTime_ = 0;
};

}  // namespace platformkit
