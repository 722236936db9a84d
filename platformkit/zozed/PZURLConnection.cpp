/*
 * Runs one HTTP request through libcurl's easy interface on a detached thread and hands the
 * outcome back on a dispatch queue. start keeps the connection alive with a shared_ptr captured by
 * the thread. run builds the headers, an optional loopback redirection and the transfer options,
 * collects the body into a Transfer through writeBody, and maps libcurl failures to URL error
 * codes. deliver picks the delegate or main queue and, on that queue, takes the handler out under
 * the mutex so it runs at most once, logging the request before calling it. cancel aborts the
 * transfer through an atomic flag and drops the handler.
 */
#include "platformkit/zozed/PZURLConnection.h"

#include <curl/curl.h>

#include <cstdlib>
#include <thread>

#include "platform/foundation/Format.h"
#include "platformkit/PZLogger.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZInternalUtility.h"

namespace platformkit {

using platform::Data;

namespace {

// Per-transfer state handed to both libcurl callbacks through their context pointers; it lives on
// run's stack for the whole of curl_easy_perform.
struct Transfer {
  Data body;
  std::string contentType;
  const std::atomic<bool>* cancelled = nullptr;
};

// libcurl write callback: appends size*count bytes and returns that count. Any other return value
// makes libcurl abort the transfer with a write error.
std::size_t writeBody(char* bytes, std::size_t size, std::size_t count, void* context) {
  auto* transfer = static_cast<Transfer*>(context);
  transfer->body.insert(transfer->body.end(), bytes, bytes + size * count);
  return size * count;
}

// libcurl transfer-info callback; a nonzero return aborts the transfer with
// CURLE_ABORTED_BY_CALLBACK, which urlErrorCode maps to -999.
int progress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(context)->cancelled->load() ? 1 : 0;
}

// Maps libcurl results onto the URL error domain's codes; any result not listed becomes -1. For
// example, CURLE_PEER_FAILED_VERIFICATION gives -1200, which deliver also uses to log a one-time
// warning.
long urlErrorCode(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return -1001;
    case CURLE_COULDNT_RESOLVE_HOST:
      return -1003;
    case CURLE_COULDNT_CONNECT:
      return -1004;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return -1005;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return -1200;
    case CURLE_ABORTED_BY_CALLBACK:
      return -999;
    default:
      return -1;
  }
}

std::string hostOf(const std::string& url) {
  const auto start = url.find("://");
  if (start == std::string::npos) return "";
  const auto end = url.find_first_of(":/?#", start + 3);
  return url.substr(start + 3, end == std::string::npos ? std::string::npos : end - start - 3);
}

// Treats an unset variable and an empty one the same way, so an empty value never turns on the
// overrides.
const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// The MIME type without its parameters.
std::string mimeTypeOf(const char* contentType) {
  if (!contentType) return "";
  std::string type = contentType;
  // For example, "text/javascript; charset=UTF-8" becomes "text/javascript", and the loop below
  // trims any spaces left before the semicolon.
  if (const auto semicolon = type.find(';'); semicolon != std::string::npos) type.resize(semicolon);
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return type;
}

}  // namespace

// Token is private, so this is the only way to build a connection from outside; it also guarantees
// the shared_ptr ownership that shared_from_this needs in start and deliver.
std::shared_ptr<PZURLConnection> PZURLConnection::create(Request request, Handler handler) {
  return std::make_shared<PZURLConnection>(Token{}, std::move(request), std::move(handler));
}

// The start time is taken at construction, not at start, so the logged duration includes any wait
// before start is called.
PZURLConnection::PZURLConnection(Token, Request request, Handler handler)
    : request_(std::move(request)),
      requestStartTime_(PZInternalUtility::currentTimeInMilliseconds()),
      serialNumber_(PZLogger::generateSerialNumber()),
      handler_(std::move(handler)) {}

void PZURLConnection::setDelegateQueue(std::shared_ptr<platform::DispatchQueue> queue) {
  platform::MutexLock lock(mutex_);
  delegateQueue_ = std::move(queue);
}

// The thread holds a strong reference, so the connection lives until run and the queued delivery
// finish, even if the caller drops its pointer.
void PZURLConnection::start() {
  std::thread([self = shared_from_this()] { self->run(); }).detach();
}

// The flag stops an in-flight transfer at its next progress callback. Clearing the handler under
// the lock makes any delivery that is already queued, or that comes later, return without calling
// it.
void PZURLConnection::cancel() {
  cancelled_ = true;
  platform::MutexLock lock(mutex_);
  handler_ = nullptr;
}

void PZURLConnection::run() {
  Transfer transfer;
  transfer.cancelled = &cancelled_;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  curl_slist* headers = nullptr;
  // Each header is sent as "name: value"; curl_slist_append copies the string, so passing a
  // temporary is fine.
  for (const auto& [name, value] : request_.headers)
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  // An empty Expect header stops libcurl from sending "Expect: 100-continue" and waiting for the
  // server before sending larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  curl_slist* connectTo = nullptr;
  const std::string host = hostOf(request_.url);
  if (const char* port = environment("TAVOLIN_ZOZED_PORT"); port && host.ends_with(kPZBaseDomain))
    connectTo = curl_slist_append(connectTo, (host + ":443:127.0.0.1:" + port).c_str());

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, request_.url.c_str());
  curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
  // The body goes with every method, empty included, so that the server never waits for one.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request_.body.data());
  // Setting the size explicitly sends binary bodies whole; without it, libcurl would measure the
  // body with strlen and cut it at the first zero byte.
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  if (connectTo) curl_easy_setopt(handle, CURLOPT_CONNECT_TO, connectTo);
  // Replaces the CA bundle used to verify the peer, so a certificate signed by that file is
  // accepted.
  if (const char* caFile = environment("TAVOLIN_ZOZED_CA_FILE"))
    curl_easy_setopt(handle, CURLOPT_CAINFO, caFile);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  // Keeps libcurl from using signals for timeouts, which it requires in multithreaded programs.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  // A timeout of zero or less leaves the transfer without an overall time limit; a timeout of 2.5
  // becomes 2500 ms.
  if (request_.timeout > 0)
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request_.timeout * 1000));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  // Progress callbacks are off by default; without this line the cancel flag would never be
  // checked during a transfer.
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(handle);
  std::optional<Response> response;
  std::shared_ptr<platform::Error> error;
  // Any completed transfer counts as success whatever its HTTP status: a 404 arrives as a response
  // with statusCode 404 and no error.
  if (code == CURLE_OK) {
    Response received;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &received.statusCode);
    char* contentType = nullptr;
    // The content-type string belongs to the handle, so it is copied by mimeTypeOf before the
    // handle is released below.
    curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType);
    received.MIMEType = mimeTypeOf(contentType);
    response = received;
  } else {
    error = std::make_shared<platform::Error>(
        kURLErrorDomain, urlErrorCode(code),
        platform::Dictionary{{platform::Error::kLocalizedDescriptionKey, curl_easy_strerror(code)}});
  }
  // The lists are freed only after curl_easy_perform because libcurl reads them during the
  // transfer; freeing a null list does nothing.
  curl_slist_free_all(headers);
  curl_slist_free_all(connectTo);
  curl.reset();
  deliver(std::move(error), std::move(response), std::move(transfer.body));
}

void PZURLConnection::deliver(std::shared_ptr<platform::Error> error, std::optional<Response> response,
                              Data data) {
  std::shared_ptr<platform::DispatchQueue> queue;
  {
    platform::MutexLock lock(mutex_);
    // Uses the delegate queue set by the time delivery starts and falls back to the main queue
    // when none is set.
    queue = delegateQueue_ ? delegateQueue_ : platform::DispatchQueue::main();
  }
  queue->async([self = shared_from_this(), error = std::move(error), response = std::move(response),
                data = std::move(data)] {
    Handler handler;
    {
      platform::MutexLock lock(self->mutex_);
      std::swap(handler, self->handler_);  // dropped after this one call, also when it throws
    }
    // After a cancel the handler is empty, so nothing is called and nothing is logged.
    if (!handler) return;
    if (error) {
      // -1200 is the code run gives to TLS failures, and those also log a one-time configuration
      // warning.
      if (error->code() == -1200)
        PZLogger::singleShotLogEntry(
            "developer_errors",
            "WARNING: PlazaKit secure network request failed. Please verify you have configured your app for "
            "Application Transport Security compatibility described at "
            "https://developers.plazakit.net/docs/ios/ios9");
      PZLogger::singleShotLogEntry(
          "network_requests",
          platform::format("PZURLConnection <#%lu>:\n  Error: '%@'\n%@\n", self->serialNumber_,
                           error->localizedDescription(), platform::Value(error->userInfo())));
      // An error call gets no response and an empty body, even if some bytes arrived before the
      // failure.
      handler(self, error, std::nullopt, Data());
      return;
    }
    // The size is logged in whole kB, rounded down: a 1500-byte body logs as 1.
    std::string message = platform::format(
        "PZURLConnection <#%lu>:\n  Duration: %lu msec\nResponse Size: %lu kB\n  MIME type: %@\n",
        self->serialNumber_, PZInternalUtility::currentTimeInMilliseconds() - self->requestStartTime_,
        data.size() / 1024, response->MIMEType);
    // Only text/javascript bodies are copied into the log in full.
    if (response->MIMEType == "text/javascript")
      message += platform::format("  Response:\n%@\n\n", std::string(data.begin(), data.end()));
    PZLogger::singleShotLogEntry("network_requests", message);
    // The block owns its copy of data and passes it by const reference, so the data lives through
    // the handler call.
    handler(self, nullptr, response, data);
  });
}

}  // namespace platformkit
