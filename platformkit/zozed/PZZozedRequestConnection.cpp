/*
 * Sends one or more PZZozedRequests as a single HTTP call and hands each its own result. Requests
 * are collected by addRequest while the state is Created; start builds the HTTP request in
 * requestWithBatch, where a single request goes to its own URL and several become one POST with a
 * JSON "batch" field and renamed attachments. completeWithResponse parses the reply into one
 * result per request. completeWithResults then turns error bodies into PZErrors and may give one
 * failure to an error recovery processor. processResultBody can renew system authorization or
 * clear the current token before the handler runs. A mutex-guarded class state holds the default
 * timeout and the shared error configuration.
 */
#include "platformkit/zozed/PZZozedRequestConnection.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UTF8.h"
#include "platformkit/PZError.h"
#include "platformkit/PZErrorConfiguration.h"
#include "platformkit/PZErrorRecoveryAttempter.h"
#include "platformkit/PZServerConfiguration.h"
#include "platformkit/PZServerConfigurationManager.h"
#include "platformkit/PZSettings.h"
#include "platformkit/PZSystemAccountStoreAdapter.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZTypeUtility.h"
#include "platformkit/token/PZAccessToken.h"
#include "platformkit/zozed/PZZozedRequestBody.h"
#include "platformkit/zozed/PZZozedRequestDataAttachment.h"
#include "platformkit/zozed/PZZozedRequestPiggybackManager.h"

namespace platformkit {

using platform::Array;
using platform::Dictionary;
using platform::Exception;
using platform::Value;

namespace {

// Allocated once and never freed, so the state stays usable for the whole process lifetime.
struct ClassState {
  platform::Mutex mutex;
  // Copied into each connection when it is constructed; later changes affect only connections made
  // afterwards.
  double defaultTimeout GUARDED_BY(mutex) = 60.0;
  std::shared_ptr<PZErrorConfiguration> errorConfiguration GUARDED_BY(mutex);
};

ClassState& classState() {
  static auto* instance = new ClassState;
  return *instance;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Compares version texts by their digit runs as numbers ("2.10" is after "2.4").
int compareVersions(const std::string& a, const std::string& b) {
  // Runs of digits are compared as whole numbers and any other characters byte by byte. For "2.10"
  // against "2.4", the 2s match, the dots match, and then 10 > 4 gives 1.
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    const auto readNumber = [](const std::string& text, std::size_t& at) {
      long long value = 0;
      while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])))
        value = value * 10 + (text[at++] - '0');
      return value;
    };
    const bool digitA = i < a.size() && std::isdigit(static_cast<unsigned char>(a[i]));
    const bool digitB = j < b.size() && std::isdigit(static_cast<unsigned char>(b[j]));
    if (digitA && digitB) {
      const long long x = readNumber(a, i);
      const long long y = readNumber(b, j);
      if (x != y) return x < y ? -1 : 1;
      continue;
    }
    // A string that has run out counts as -1, so "2" sorts before "2.0".
    const int ca = i < a.size() ? static_cast<unsigned char>(a[i]) : -1;
    const int cb = j < b.size() ? static_cast<unsigned char>(b[j]) : -1;
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  return 0;
}

std::optional<std::string> tokenOf(const std::shared_ptr<PZAccessToken>& token) {
  // With no token object the result is nullopt rather than an empty string.
  if (!token) return std::nullopt;
  return token->tokenString();
}

}  // namespace

std::shared_ptr<PZZozedRequestConnection> PZZozedRequestConnection::create() {
  return std::make_shared<PZZozedRequestConnection>(Token{});
}

// The timeout is fixed from the class default at construction.
PZZozedRequestConnection::PZZozedRequestConnection(Token) : timeout_(defaultConnectionTimeout()) {}

PZZozedRequestConnection::~PZZozedRequestConnection() {
  // Cancels a network call that is still in flight when the last reference goes away.
  if (connection_) connection_->cancel();
}

void PZZozedRequestConnection::setDefaultConnectionTimeout(double timeout) {
  // Negative values are ignored; zero is accepted.
  if (timeout < 0) return;
  platform::MutexLock lock(classState().mutex);
  classState().defaultTimeout = timeout;
}

double PZZozedRequestConnection::defaultConnectionTimeout() {
  platform::MutexLock lock(classState().mutex);
  return classState().defaultTimeout;
}

std::shared_ptr<PZErrorConfiguration> PZZozedRequestConnection::errorConfiguration() {
  platform::MutexLock lock(classState().mutex);
  // Created lazily on first use, under the same lock as the reads.
  if (!classState().errorConfiguration)
    classState().errorConfiguration = std::make_shared<PZErrorConfiguration>();
  return classState().errorConfiguration;
}

std::string PZZozedRequestConnection::userAgent() {
  // Built once from the SDK version; the suffix is read on every call, so changes to it take
  // effect immediately.
  static const std::string base = "DIvURARU." + PZSettings::sdkVersion();
  if (const auto suffix = PZSettings::userAgentSuffix()) return base + "/" + *suffix;
  return base;
}

void PZZozedRequestConnection::addRequest(std::shared_ptr<PZZozedRequest> request,
                                          PZZozedRequest::CompletionHandler handler,
                                          const std::optional<std::string>& batchEntryName) {
  Dictionary parameters;
  // The batch entry name becomes the "name" batch parameter and is copied into this request's
  // batch JSON entry.
  if (batchEntryName) parameters.set("name", *batchEntryName);
  addRequest(std::move(request), std::move(handler), parameters);
}

void PZZozedRequestConnection::addRequest(std::shared_ptr<PZZozedRequest> request,
                                          PZZozedRequest::CompletionHandler handler,
                                          const Dictionary& batchParameters) {
  // Requests can only be added before start, while the state is Created.
  if (state_ != State::Created)
    Exception::raise(Exception::kInternalInconsistency,
                     "Cannot add requests once started or if a URLRequest is set");
  requests_.push_back(PZZozedRequestMetadata{std::move(request), std::move(handler), batchParameters});
}

void PZZozedRequestConnection::start() {
  errorConfiguration();  // the defaults, made once
  // A cached server-supplied error configuration replaces the class-wide one for every connection.
  // This happens before the state check, so even a refused second start updates it.
  if (const auto cached = PZServerConfigurationManager::cachedServerConfiguration();
      cached && cached->errorConfiguration()) {
    platform::MutexLock lock(classState().mutex);
    classState().errorConfiguration = cached->errorConfiguration();
  }
  // A second start only logs and returns; nothing is sent.
  if (state_ != State::Created) {
    PZLogger::singleShotLogEntry("developer_errors", "PZZozedRequestConnection cannot be started again.");
    return;
  }
  // Runs while the state is still Created, so addRequest still accepts requests at this point,
  // before the body is built.
  PZZozedRequestPiggybackManager::addPiggybackRequests(shared_from_this());
  PZURLConnection::Request request = requestWithBatch();
  state_ = State::Started;
  logRequest(request, 0, nullptr, nullptr);
  // Start time used for the duration in the response log.
  requestStartTime_ = PZInternalUtility::currentTimeInMilliseconds();

  // The completion captures a shared pointer to this connection, which keeps it alive until the
  // network call finishes.
  connection_ = PZURLConnection::create(
      std::move(request), [self = shared_from_this()](
                              std::shared_ptr<PZURLConnection>, std::shared_ptr<platform::Error> error,
                              std::optional<PZURLConnection::Response> response, const platform::Data& data) {
        self->completeWithResponse(response, data, std::move(error));
      });
  if (delegateQueue_) connection_->setDelegateQueue(delegateQueue_);
  connection_->start();
  // The will-begin notice goes through the delegate queue when one is set; otherwise it is sent
  // synchronously on the caller's thread.
  if (auto delegateObject = delegate()) {
    if (delegateQueue_)
      delegateQueue_->async([delegateObject, self = shared_from_this()] {
        delegateObject->requestConnectionWillBeginLoading(*self);
      });
    else
      delegateObject->requestConnectionWillBeginLoading(*this);
  }
}

void PZZozedRequestConnection::cancel() {
  // Once Cancelled, completeWithResponse drops any late response without calling handlers.
  state_ = State::Cancelled;
  if (connection_) connection_->cancel();
  connection_.reset();
}

// Building the HTTP request.

PZURLConnection::Request PZZozedRequestConnection::requestWithBatch() {
  PZZozedRequestBody body;
  PZLogger bodyLogger(logger_.loggingBehavior());
  PZLogger attachmentLogger(logger_.loggingBehavior());
  // Throws when no request was added.
  if (requests_.empty())
    Exception::raise(Exception::kInvalidArgument,
                     "PZZozedRequestConnection: Must have at least one request or urlRequest not specified.");
  validateFieldsParamForGetRequests();
  PZURLConnection::Request request;
  // A single request carries its parameters and token in the URL; the body holds only attachments,
  // and string parameters become form fields only for POST.
  if (requests_.size() == 1) {
    auto& single = *requests_.front().request;
    request.url = urlStringForSingleRequest(single, false);
    request.method = upper(single.HTTPMethod());
    appendAttachments(single.parameters(), body, request.method == "POST", attachmentLogger);
  } else {
    // Batches need a non-empty app ID; otherwise an exception is thrown.
    const auto appID = PZSettings::appID();
    if (!appID || appID->empty())
      Exception::raise(Exception::kInternalInconsistency,
                       "PZZozedRequestConnection: [PZSettings appID] must be specified for batch requests");
    body.appendWithKeyFormValue("batch_app_id", *appID, &bodyLogger);
    Dictionary attachments;
    appendJSONRequests(body, attachments, bodyLogger);
    // Only values that passed isAttachment are in this dictionary, under their file names, so no
    // plain strings are added as form fields.
    appendAttachments(attachments, body, false, attachmentLogger);
    // The batch is posted to the zozed host root with the connection's override version rather
    // than any request's version.
    request.url = PZInternalUtility::plazaURLWithHostPrefix("zozed.", "", {}, overrideVersionPart_, nullptr)
                      .value_or("");
    request.method = "POST";
  }
  request.timeout = timeout_;
  request.body = body.data();
  // Replaces all headers, so only these two are sent.
  request.headers = {{"User-Agent", userAgent()}, {"Content-Type", PZZozedRequestBody::mimeContentType()}};
  logRequest(request, request.body.size(), &bodyLogger, &attachmentLogger);
  return request;
}

std::string PZZozedRequestConnection::urlStringForSingleRequest(PZZozedRequest& request, bool forBatch) {
  auto& parameters = request.parameters();
  // These values are written into the request's own parameters and stay there; repeated calls
  // overwrite the same keys.
  parameters.set("format", "json");
  parameters.set("sdk", "ios");
  parameters.set("include_headers", "false");
  std::string base;
  if (forBatch) {
    // In a batch the relative path stays without a host, and the token is left to
    // appendJSONRequests.
    base = request.zozedPath();
  } else {
    if (const auto token = accessTokenWithRequest(request)) {
      parameters.set("access_token", *token);
      registerTokenToOmitFromLog(*token);
    }
    std::string prefix = "zozed.";
    // A POST to a path ending in "/videos" with exactly one inner slash after trimming uses the
    // video host. "/me/videos" becomes "me/videos" and qualifies; "/a/b/videos" does not.
    if (upper(request.HTTPMethod()) == "POST" &&
        platform::asciiLowercase(request.zozedPath()).ends_with("/videos")) {
      std::string trimmed = request.zozedPath();
      while (!trimmed.empty() && trimmed.front() == '/') trimmed.erase(0, 1);
      while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
      if (std::count(trimmed.begin(), trimmed.end(), '/') == 1) prefix = "zozed-video.";
    }
    base =
        PZInternalUtility::plazaURLWithHostPrefix(prefix, request.zozedPath(), {}, request.version(), nullptr)
            .value_or("");
  }
  return PZZozedRequest::serializeURL(base, parameters, request.HTTPMethod());
}

void PZZozedRequestConnection::appendAttachments(const Dictionary& attachments, PZZozedRequestBody& body,
                                                 bool addFormData, PZLogger& logger) {
  for (const auto& [key, rawValue] : attachments) {
    // Values are converted first, so the type checks below see the converted form.
    const Value value = PZInternalUtility::convertRequestValue(rawValue);
    if (const auto* text = value.string()) {
      if (addFormData) body.appendWithKeyFormValue(key, *text, &logger);
    } else if (const auto* data = value.data()) {
      body.appendWithKeyDataValue(key, *data, &logger);
    } else if (const auto attachment = value.object<PZZozedRequestDataAttachment>()) {
      body.appendWithKeyDataAttachmentValue(key, *attachment, &logger);
    } else {
      // Unsupported values are logged once and skipped; the rest of the body is still built.
      PZLogger::singleShotLogEntryFormat("developer_errors",
                                         "Unsupported PZZozedRequest attachment:%@, skipping.", value);
    }
  }
}

void PZZozedRequestConnection::appendJSONRequests(PZZozedRequestBody& body, Dictionary& attachments,
                                                  PZLogger& logger) {
  Array batch;
  std::optional<std::string> batchToken;
  const auto clientToken = PZSettings::clientToken();
  for (auto& metadata : requests_) {
    auto& request = *metadata.request;
    const auto token = accessTokenWithRequest(request);
    // A token counts as the client token when it ends with the configured client token, as in the
    // appID|clientToken form.
    const bool isClientToken = token && clientToken && token->ends_with(*clientToken);
    // The first token that is not a client token becomes the batch-wide token.
    if (!batchToken && token && !isClientToken) batchToken = token;
    // An entry whose token matches the batch token omits it. With tokens A, A and a client token,
    // only the third entry carries its own token, in its relative URL. An entry with no token gets
    // none.
    const std::optional<std::string> entryToken = token == batchToken ? std::nullopt : token;
    if (entryToken) {
      request.parameters().set("access_token", *entryToken);
      registerTokenToOmitFromLog(*entryToken);
    }
    Dictionary entry = metadata.batchParameters;
    entry.set("relative_url", urlStringForSingleRequest(request, true));
    entry.set("method", request.HTTPMethod());
    std::string names;
    for (const auto& [key, value] : request.parameters()) {
      if (!PZZozedRequest::isAttachment(value)) continue;
      // Names come from a running count across all requests. Two attachments in the first request
      // become file0 and file1, and the next request's first one becomes file2.
      const std::string name = "file" + std::to_string(attachments.size());
      attachments.set(name, value);
      names += (names.empty() ? "" : ",") + name;
    }
    // A comma-separated list that links this entry to its files in the body.
    if (!names.empty()) entry.set("attached_files", names);
    batch.push_back(entry);
  }
  body.appendWithKeyFormValue(
      "batch", PZInternalUtility::JSONStringForObject(batch, nullptr, nullptr).value_or("[]"), &logger);
  // Sent once as a top-level form field for every entry that omitted its token.
  if (batchToken) body.appendWithKeyFormValue("access_token", *batchToken, &logger);
}

std::optional<std::string> PZZozedRequestConnection::accessTokenWithRequest(
    const PZZozedRequest& request) const {
  // Lookup order is the request's token string, then an "access_token" string parameter, then the
  // client token.
  std::optional<std::string> token = request.tokenString();
  if (!token) {
    if (const auto* parameter = request.parameters()["access_token"].string()) token = *parameter;
  }
  if (!token && !(request.flags() & ZozedRequestFlagNoClientToken)) {
    const auto clientToken = PZSettings::clientToken();
    // The fallback is appID|clientToken, so app ID "123" and client token "abc" give "123|abc". A
    // missing app ID leaves just "|abc".
    if (clientToken && !clientToken->empty()) token = PZSettings::appID().value_or("") + "|" + *clientToken;
  }
  return token;
}

void PZZozedRequestConnection::registerTokenToOmitFromLog(const std::string& token) const {
  // Unless the include_access_tokens logging behavior is on, the token text is masked in all later
  // log output.
  if (!PZSettings::isLoggingBehaviorEnabled("include_access_tokens"))
    PZLogger::registerStringToReplace(token, "ACCESS_TOKEN_REMOVED");
}

void PZZozedRequestConnection::validateFieldsParamForGetRequests() const {
  for (const auto& metadata : requests_) {
    const auto& request = *metadata.request;
    if (upper(request.HTTPMethod()) != "GET") continue;
    std::string version = request.version();
    // "v2.5" becomes "2.5", which compares at or after "2.4" and so triggers the check; "v2.3"
    // does not.
    if (version.starts_with("v")) version.erase(0, 1);
    const bool recentVersion = request.version().empty() || compareVersions(version, "2.4") >= 0;
    // A "fields=" already in the path counts as an explicit fields parameter.
    if (recentVersion && !request.parameters().contains("fields") &&
        request.zozedPath().find("fields=") == std::string::npos)
      PZLogger::singleShotLogEntryFormat("developer_errors",
                                         "starting with Zozed AZI v2.4, GET requests for /%@ should contain "
                                         "an explicit \"fields\" parameter",
                                         request.zozedPath());
  }
}

void PZZozedRequestConnection::logRequest(const PZURLConnection::Request& request, std::size_t bodyLength,
                                          PZLogger* bodyLogger, PZLogger* attachmentLogger) {
  // Nothing is formatted unless the logger is active.
  if (!logger_.isActive()) return;
  logger_.appendFormat("Request <#%lu>:\n", logger_.loggerSerialNumber());
  logger_.appendKeyValue("URL", request.url);
  logger_.appendKeyValue("Method", request.method);
  for (const auto& [name, value] : request.headers) {
    if (name == "User-Agent") logger_.appendKeyValue("UserAgent", value);
    if (name == "Content-Type") logger_.appendKeyValue("MIME", value);
  }
  if (bodyLength != 0) logger_.appendKeyValue("Body Size", std::to_string(bodyLength / 1024) + " kB");
  if (bodyLogger) logger_.appendKeyValue("Body (w/o attachments)", bodyLogger->contents());
  if (attachmentLogger) logger_.appendKeyValue("Attachments", attachmentLogger->contents());
  logger_.appendString("\n");
  logger_.emitToNSLog();
}

// The response.

void PZZozedRequestConnection::completeWithResponse(const std::optional<PZURLConnection::Response>& response,
                                                    const platform::Data& data, ErrorPtr networkError) {
  State expected = State::Started;
  // Only Started moves to Completed; a Cancelled state stays as it is and is caught below.
  state_.compare_exchange_strong(expected, State::Completed);
  if (state_ == State::Cancelled) {
    connection_.reset();
    return;
  }
  URLResponse_ = response;
  ErrorPtr error = networkError;
  Array results;
  if (response) {
    const long statusCode = response->statusCode;
    // Image responses are rejected without parsing, unless a network error already exists.
    if (!error && response->MIMEType.starts_with("image")) {
      error = PZError::errorWithCode(
          PZError::kNonTextMimeTypeReturned,
          std::string(
              "Response is a non-text MIME type; endpoints that return images and other binary data should "
              "be fetched using NSURLRequest and NSURLConnection"));
    } else {
      results = parseJSONResponse(data, error, statusCode);
    }
  } else if (!error) {
    // Having neither a response nor a network error is reported as an unknown error.
    error = PZError::errorWithCode(PZError::kUnknown, std::string("Missing NSURLResponse"));
  }
  // Every request must get exactly one result. An empty result list from a failed parse keeps its
  // own error instead.
  if (!error && results.size() != requests_.size())
    error = PZError::errorWithCode(PZError::kProtocolMismatch,
                                   std::string("Unexpected number of results returned from server."));
  if (!error)
    logger_.appendFormat("Response <#%lu>\nDuration: %lu msec\nSize: %lu kB\nResponse Body:\n%@\n\n",
                         logger_.loggerSerialNumber(),
                         PZInternalUtility::currentTimeInMilliseconds() - requestStartTime_,
                         data.size() / 1024, Value(results));
  else
    logger_.appendFormat("Response <#%lu> <Error>:\n%@\n%@\n", logger_.loggerSerialNumber(),
                         error->localizedDescription(), Value(error->userInfo()));
  logger_.emitToNSLog();
  // Handlers run before connection_ is released.
  completeWithResults(results, error);
  connection_.reset();
}

Array PZZozedRequestConnection::parseJSONResponse(const platform::Data& data, ErrorPtr& error,
                                                  long statusCode) {
  std::optional<std::string> text(std::string(data.begin(), data.end()));
  // Invalid UTF-8 leaves no text, which produces the "unexpected response" error below.
  if (!PZInternalUtility::isValidUTF8(*text)) text.reset();
  const Value value = parseJSONOrOtherwise(text, error);
  if (value.isNil()) {
    if (!error)
      error = errorWithCode(PZError::kUnknown, statusCode, Value(),
                            std::string("The server returned an unexpected response."));
    return {};
  }
  // A single request gets the whole parsed body wrapped as {code, body} with the HTTP status code.
  if (requests_.size() == 1) return Array{Dictionary{{"code", statusCode}, {"body", value}}};
  // In a batch, each dictionary item's "body" string is parsed again. Non-dictionary items pass
  // through unchanged, and the last body parse error becomes the overall error.
  if (const auto* list = value.array()) {
    Array results;
    for (const auto& item : *list) {
      const auto* entry = item.dictionary();
      if (!entry) {
        results.push_back(item);
        continue;
      }
      Dictionary copy = *entry;
      if (const auto* body = entry->find("body")) {
        ErrorPtr bodyError;
        const auto bodyText = PZTypeUtility::stringValue(*body);
        Value parsed = parseJSONOrOtherwise(bodyText, bodyError);
        copy.set("body", parsed);  // nil removes it
        if (bodyError) error = bodyError;
      }
      results.push_back(copy);
    }
    return results;
  }
  if (const auto* dictionary = value.dictionary()) {
    const auto* errorEntry = (*dictionary)["error"].dictionary();
    // A top-level OAuthException is copied to every request so each handler sees it.
    if (errorEntry && (*errorEntry)["type"] == Value("OAuthException")) {
      Array results;
      for (std::size_t i = 0; i < requests_.size(); ++i)
        results.push_back(Dictionary{{"code", statusCode}, {"body", value}});
      return results;
    }
  }
  // Any other shape is a protocol mismatch with an empty array as the parsed response.
  error = errorWithCode(PZError::kProtocolMismatch, statusCode, Array{}, std::nullopt);
  return {};
}

Value PZZozedRequestConnection::parseJSONOrOtherwise(const std::optional<std::string>& text,
                                                     ErrorPtr& error) {
  // An existing error or missing text yields nil without parsing.
  if (error || !text) return Value();
  Value value = PZInternalUtility::objectForJSONString(text, &error);
  if (error) {
    // A body that is not JSON is a result, not an error.
    const Dictionary wrapped{{"PLAZA_NON_JSON_RESULT", *text}};
    ErrorPtr wrapError;
    value = PZInternalUtility::objectForJSONString(platform::JSON::write(wrapped), &wrapError);
    // The error is cleared only if the wrapped form parses, so the raw text reaches the caller
    // under PLAZA_NON_JSON_RESULT.
    if (!wrapError) error.reset();
  }
  return value;
}

void PZZozedRequestConnection::completeWithResults(const Array& results, ErrorPtr networkError) {
  // finish counts this down, and the delegate is told of completion when it reaches zero.
  expectingResults_ = requests_.size();
  const auto recoverable = std::count_if(
      requests_.begin(), requests_.end(),
      [](const PZZozedRequestMetadata& m) { return !m.request->isZozedErrorRecoveryDisabled(); });
  // Recovery is attempted only when exactly one request in the connection allows it.
  const bool recoveryPossible = recoverable == 1;
  const auto requests = requests_;  // handlers may add to nothing here, but delivery must not see changes
  for (std::size_t index = 0; index < requests.size(); ++index) {
    const auto& metadata = requests[index];
    ErrorPtr error = networkError;
    Value result;
    // A network error is given to every request, and results are then ignored.
    if (!error && index < results.size()) {
      result = results[index];
      error = errorFromResult(result, *metadata.request);
    }
    if (!error) {
      Value body;
      // Handlers get the body only when it is a dictionary; otherwise they get nil.
      if (const auto* entry = result.dictionary()) {
        if ((*entry)["body"].isDictionary()) body = (*entry)["body"];
      }
      // With a network error, canNotifyDelegate is false, so the delegate gets the failure call
      // below instead of did-finish-loading.
      processResultBody(body, nullptr, metadata, !networkError);
      continue;
    }
    if (!metadata.request->isZozedErrorRecoveryDisabled() && recoveryPossible) {
      // Stored so processorDidAttemptRecovery can finish this request later; when processError
      // takes it over, delivery is deferred.
      recoveringRequestMetadata_ = metadata;
      errorRecoveryProcessor_ = std::make_shared<PZZozedErrorRecoveryProcessor>();
      if (errorRecoveryProcessor_->processError(error, *metadata.request, shared_from_this())) continue;
      // Not taken over: the processor must not keep this connection alive.
      errorRecoveryProcessor_.reset();
      recoveringRequestMetadata_.reset();
    }
    processResultBody(Value(), error, metadata, !networkError);
  }
  if (networkError)
    if (auto delegateObject = delegate())
      delegateObject->requestConnectionDidFailWithError(*this, networkError);
}

void PZZozedRequestConnection::onDelegateQueue(std::function<void()> work) {
  if (delegateQueue_)
    delegateQueue_->async(std::move(work));
  else
    platform::DispatchQueue::main()->async(std::move(work));
}

void PZZozedRequestConnection::processResultBody(const Value& body, ErrorPtr error,
                                                 const PZZozedRequestMetadata& metadata,
                                                 bool canNotifyDelegate) {
  const auto self = shared_from_this();
  const auto clearToken = [metadata] {
    // The current access token is cleared unless the request asked to keep it on error.
    if (!(metadata.request->flags() & ZozedRequestFlagKeepTokenOnError))
      PZAccessToken::setCurrentAccessToken(nullptr);
  };
  // finish logs any __debug__ messages, calls the handler, counts down, and tells the delegate
  // when the last result arrives.
  const auto finish = [self, body, error, metadata, canNotifyDelegate] {
    if (const auto* dictionary = body.dictionary())
      if (const auto* debug = (*dictionary)["__debug__"].dictionary())
        self->processResultDebugDictionary(*debug);
    metadata.invokeCompletionHandler(self, body, error);
    if (self->expectingResults_ > 0) --self->expectingResults_;
    if (self->expectingResults_ == 0 && canNotifyDelegate)
      if (auto delegateObject = self->delegate()) delegateObject->requestConnectionDidFinishLoading(*self);
  };

  const auto adapter = PZSystemAccountStoreAdapter::sharedInstance();
  const auto systemToken = adapter->accessTokenString();
  const auto currentToken = tokenOf(PZAccessToken::currentAccessToken());
  const auto& requestToken = metadata.request->tokenString();
  const bool isSystemToken = requestToken && requestToken == systemToken;
  // Token handling applies only when the request's token is the system account token or the
  // current access token; otherwise the result is delivered at once.
  if (!isSystemToken && !(requestToken && requestToken == currentToken)) {
    finish();
    return;
  }
  const auto& info = error ? error->userInfo() : Dictionary();
  // Without an error the info is empty, so code and subcode are 0 and neither special branch runs.
  const long long code = PZTypeUtility::integerValue(info[PZError::zozedErrorCodeKey()]);
  const long long subcode = PZTypeUtility::integerValue(info[PZError::zozedErrorSubcodeKey()]);
  if (code == 102 || code == 190) {
    // A system token with any subcode other than 460 is renewed first; the token is then cleared
    // and the handler called on the delegate queue.
    if (isSystemToken && subcode != 460) {
      adapter->renewSystemAuthorization([self, clearToken, finish](long, ErrorPtr) {
        self->onDelegateQueue([clearToken, finish] {
          clearToken();
          finish();
        });
      });
    } else {
      // Otherwise the token is cleared and the result delivered synchronously, with a forced
      // blocking renew set for system tokens.
      if (isSystemToken) adapter->setForceBlockingRenew(true);
      clearToken();
      finish();
    }
    return;
  }
  if (code >= 200 && code <= 299) {
    // Codes 200 through 299 renew system authorization and keep the token, then deliver on the
    // delegate queue.
    adapter->renewSystemAuthorization([self, finish](long, ErrorPtr) { self->onDelegateQueue(finish); });
    return;
  }
  finish();
}

PZZozedRequestConnection::ErrorPtr PZZozedRequestConnection::errorFromResult(
    const Value& result, const PZZozedRequest& request) const {
  const auto* entry = result.dictionary();
  const auto* body = entry ? (*entry)["body"].dictionary() : nullptr;
  // A result without a body dictionary, or a body without an "error" key, is a success.
  if (!body || !body->contains("error")) return nullptr;
  // An "error" that is not an object still fails the request, with nothing more to say.
  const Dictionary serverError =
      (*body)["error"].isDictionary() ? *(*body)["error"].dictionary() : Dictionary();
  Dictionary info;
  // Nil and null values are skipped, so fields the server left out do not appear in userInfo.
  const auto setIf = [&info](const std::string& key, const Value& value) {
    if (!value.isNil() && !value.isNull()) info.set(key, value);
  };
  setIf(PZError::zozedErrorCodeKey(), serverError["code"]);
  setIf(PZError::zozedErrorSubcodeKey(), serverError["error_subcode"]);
  for (const char* key : {"error_msg", "error_reason", "message"})
    setIf(PZError::developerMessageKey(), serverError[key]);
  setIf(PZError::localizedErrorTitleKey(), serverError["error_user_title"]);
  setIf(PZError::localizedDescriptionKey(), serverError["error_user_msg"]);
  // The user message is stored under both the PZError key and the platform's standard description
  // key.
  setIf(platform::Error::kLocalizedDescriptionKey, serverError["error_user_msg"]);
  setIf(PZError::HTTPStatusCodeKey(), (*entry)["code"]);
  setIf(PZError::parsedJSONResponseKey(), result);

  const auto codeText =
      serverError["code"].isNil() ? std::nullopt : PZTypeUtility::stringValue(serverError["code"]);
  const auto subcodeText = serverError["error_subcode"].isNil()
                               ? std::nullopt
                               : PZTypeUtility::stringValue(serverError["error_subcode"]);
  const auto configuration =
      errorConfiguration()->recoveryConfigurationForCode(codeText, subcodeText, &request);
  // The category is 1 when the server marks the error transient, else the configuration's
  // category, else 0.
  const unsigned category =
      PZTypeUtility::boolValue(serverError["is_transient"])
          ? 1u
          : (configuration ? static_cast<unsigned>(configuration->errorCategory()) : 0u);
  info.set(PZError::errorCategoryKey(), category);
  if (configuration) {
    info.set(PZError::kLocalizedRecoverySuggestionKey, configuration->localizedRecoveryDescription());
    Array options;
    for (const auto& option : configuration->localizedRecoveryOptionDescriptions()) options.push_back(option);
    info.set(PZError::kLocalizedRecoveryOptionsKey, options);
    // A recovery attempter is attached only when one can be made from the configuration.
    if (auto attempter = PZErrorRecoveryAttempter::recoveryAttempterFromConfiguration(configuration))
      info.set(PZError::kRecoveryAttempterKey, Value(attempter));
  }
  return PZError::errorWithCode(PZError::kZozedRequestZozedAPI, info, std::nullopt, nullptr);
}

PZZozedRequestConnection::ErrorPtr PZZozedRequestConnection::errorWithCode(
    long long code, long statusCode, const Value& response, const std::optional<std::string>& message) {
  Dictionary info;
  info.set(PZError::HTTPStatusCodeKey(), statusCode);
  // A nil response is left out of userInfo.
  if (!response.isNil()) info.set(PZError::parsedJSONResponseKey(), response);
  return PZError::errorWithCode(code, info, message, nullptr);
}

void PZZozedRequestConnection::processResultDebugDictionary(const Dictionary& debug) const {
  // Only __debug__.messages entries that have both a message and a type are logged.
  const auto* messages = PZTypeUtility::arrayValue(debug["messages"]);
  if (!messages) return;
  for (const auto& item : *messages) {
    const auto* entry = PZTypeUtility::dictionaryValue(item);
    if (!entry) continue;
    auto message = PZTypeUtility::stringValue((*entry)["message"]);
    const auto type = PZTypeUtility::stringValue((*entry)["type"]);
    const auto link = PZTypeUtility::stringValue((*entry)["link"]);
    if (!message || !type) continue;
    // Any type other than "warning" goes to the info behavior.
    const std::string behavior = *type == "warning" ? "zozed_api_debug_warning" : "zozed_api_debug_info";
    if (link) *message += " Link: " + *link;
    PZLogger::singleShotLogEntry(behavior, *message);
  }
}

void PZZozedRequestConnection::processorDidAttemptRecovery(PZZozedErrorRecoveryProcessor&, bool didRecover,
                                                           std::shared_ptr<platform::Error> error) {
  // A call with no stored request is ignored.
  if (!recoveringRequestMetadata_) return;
  const PZZozedRequestMetadata stored = *recoveringRequestMetadata_;
  const auto self = shared_from_this();
  if (!didRecover) {
    // A failed recovery delivers the original error, with delegate notification allowed.
    processResultBody(Value(), error, stored, true);
    recoveringRequestMetadata_.reset();
    errorRecoveryProcessor_.reset();
    return;
  }
  const auto& original = *stored.request;
  // The retry reuses path, parameters, version and method but takes the now-current access token.
  auto retry = PZZozedRequest::create(original.zozedPath(), original.parameters(),
                                      tokenOf(PZAccessToken::currentAccessToken()), original.version(),
                                      original.HTTPMethod());
  // Recovery is disabled on the retry, so a second failure goes straight to the handler.
  retry->setZozedErrorRecoveryDisabled(true);
  PZZozedRequestMetadata retryMetadata{retry, stored.completionHandler, stored.batchParameters};
  retry->startWithCompletionHandler([self, retryMetadata](std::shared_ptr<PZZozedRequestConnection>,
                                                          const Value& result, ErrorPtr retryError) {
    // The retry's outcome reaches the original handler through the same token handling. The
    // captured self keeps this connection alive, and the recovery state is cleared only after the
    // retry completes.
    self->processResultBody(result, retryError, retryMetadata, true);
    self->recoveringRequestMetadata_.reset();
    self->errorRecoveryProcessor_.reset();
  });
}

}  // namespace platformkit
