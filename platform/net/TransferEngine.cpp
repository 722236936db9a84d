/*
 * Runs every URL session task on one libcurl multi handle driven by a detached I/O thread. start
 * and cancel only queue the task under a mutex and wake that thread. On each pass, run takes the
 * queued commands, lets libcurl advance all transfers, ends those libcurl reports done, and waits
 * up to a second for activity. Each Transfer owns its easy handle, header list and upload file.
 * libcurl's header, data and progress callbacks reach the Transfer through a pointer to it and
 * turn libcurl's events into delegate events delivered through the task's session. Every transfer
 * leaves the map through end, which completes the task.
 */
#include "platform/net/TransferEngine.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionTask.h"

namespace platform {
namespace {

// The platform's code for a libcurl failure, as callers distinguish them.
long long urlErrorCodeOf(CURLcode code) {
  // Codes not listed fall to kUnknown; a timeout found by the engine's own inactivity check is
  // decided by the caller from Transfer::timedOut, not here.
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return URLError::kTimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return URLError::kCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return URLError::kCannotConnectToHost;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return URLError::kNetworkConnectionLost;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return URLError::kUnsupportedURL;
    case CURLE_URL_MALFORMAT:
      return URLError::kBadURL;
    case CURLE_READ_ERROR:
      return URLError::kCannotOpenFile;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_TOO_MANY_REDIRECTS:
      return URLError::kBadServerResponse;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return URLError::kSecureConnectionFailed;
    default:
      return URLError::kUnknown;
  }
}

// Strips spaces, tabs and line ends from both sides, and all-blank text gives an empty string; for
// example " text/html\r\n" becomes "text/html".
std::string trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

struct TransferEngine::Impl {
  // One transfer in flight, owned by the I/O thread.
  struct Transfer {
    std::shared_ptr<URLSessionTask> task;
    std::shared_ptr<URLSession> session;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::FILE* uploadFile = nullptr;
    HTTPHeaders headers;  // of the latest response seen; redirects and 1xx replace them
    bool responseDelivered = false;
    // -1 means no request body; otherwise it is the upload file's size or the body's byte count,
    // used to choose the method and Content-Type handling and reported as the upload total.
    curl_off_t bodySize = -1;
    curl_off_t lastSent = 0;
    // libcurl's low-speed check averages over a window; the platform's timeout is plain inactivity.
    std::chrono::steady_clock::duration inactivityLimit{};
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastReceived = 0;
    bool timedOut = false;

    // This releases the easy handle, so end detaches it from the multi handle before the Transfer
    // is dropped.
    ~Transfer() {
      if (easy) curl_easy_cleanup(easy);
      if (headerList) curl_slist_free_all(headerList);
      if (uploadFile) std::fclose(uploadFile);
    }
  };

  Impl() {
    // Global initialisation comes before any multi or easy handle is made.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi = curl_multi_init();
    // The thread captures this and loops forever, so the Impl must outlive every other use of the
    // engine.
    std::thread([this] { run(); }).detach();
  }

  void post(std::shared_ptr<URLSessionTask> task, bool cancel) EXCLUDES(mutex) {
    {
      MutexLock lock(mutex);
      (cancel ? cancels : starts).push_back(std::move(task));
    }
    // Wakes curl_multi_poll so a command does not wait out the poll's one-second limit.
    curl_multi_wakeup(multi);
  }

  void run() {
    for (;;) {
      takeCommands();
      int running = 0;
      // running is ignored; finished transfers are learned from curl_multi_info_read in
      // finishDone.
      curl_multi_perform(multi, &running);
      finishDone();
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  void takeCommands() EXCLUDES(mutex) {
    std::vector<std::shared_ptr<URLSessionTask>> toStart, toCancel;
    {
      MutexLock lock(mutex);
      // Swapping empties the shared queues under the lock, so transfers are started and ended
      // without holding mutex.
      toStart.swap(starts);
      toCancel.swap(cancels);
    }
    // Starts are handled before cancels, so a task started and cancelled in the same pass is first
    // added, then found and ended with kCancelled.
    for (auto& task : toStart) begin(std::move(task));
    for (const auto& task : toCancel) {
      const auto found = transfers.find(task->taskIdentifier());
      if (found != transfers.end()) {
        end(found, URLError::make(URLError::kCancelled, task->originalRequest().url));
      } else if (auto session = task->session_) {
        // Cancelled before its start reached this thread, or already finished (then this is a no-op).
        session->complete(task, URLError::make(URLError::kCancelled, task->originalRequest().url));
      }
    }
  }

  void begin(std::shared_ptr<URLSessionTask> task) {
    auto session = task->session_;
    if (!session) return;
    // A task already completed before its start was taken, such as one cancelled by an earlier
    // pass, is not begun.
    if (task->state() == URLSessionTask::State::Completed) return;
    auto transfer = std::make_unique<Transfer>();
    transfer->task = task;
    transfer->session = session;
    if (!configure(*transfer)) {
      // A configure failure is reported as kCannotOpenFile when the task has an upload file and as
      // kBadURL otherwise; the half-built Transfer is freed on return.
      session->complete(
          task, URLError::make(task->uploadFilePath().empty() ? URLError::kBadURL : URLError::kCannotOpenFile,
                               task->originalRequest().url));
      return;
    }
    curl_multi_add_handle(multi, transfer->easy);
    // Only the unique_ptr moves into the map, so the Transfer's address given to libcurl as
    // callback data stays valid.
    transfers.emplace(task->taskIdentifier(), std::move(transfer));
  }

  bool configure(Transfer& transfer) {
    const URLRequest& request = transfer.task->originalRequest();
    const URLSessionConfiguration& configuration = transfer.session->configuration();
    CURL* easy = transfer.easy = curl_easy_init();
    if (!easy) return false;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // PRIVATE lets finishDone map a finished easy handle back to its Transfer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    // This keeps libcurl from using signals for its timeouts, which a multithreaded process needs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, configuration.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
    // Seconds become milliseconds, so the default 30 gives 30000.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(configuration.connectTimeout * 1000));
    // A request's own positive interval wins; 0 falls back to the session's setting, so 0 with the
    // default 60 gives a 60-second inactivity limit.
    const double inactivity =
        request.timeoutInterval > 0 ? request.timeoutInterval : configuration.timeoutIntervalForRequest;
    transfer.inactivityLimit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(inactivity));
    if (!configuration.extraCAFile.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, configuration.extraCAFile.c_str());
      // With an extra CA file, the system certificate directory is still given as CAPATH, so the
      // system store stays trusted beside it.
      curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off by default; turning them on is what lets onProgress run the
    // inactivity check.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

    if (!transfer.task->uploadFilePath().empty()) {
      transfer.uploadFile = std::fopen(transfer.task->uploadFilePath().c_str(), "rb");
      if (!transfer.uploadFile) return false;
      // The size is found by seeking to the end, then the file is rewound so libcurl reads it from
      // the start.
      std::fseek(transfer.uploadFile, 0, SEEK_END);
      transfer.bodySize = std::ftell(transfer.uploadFile);
      std::rewind(transfer.uploadFile);
      curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(easy, CURLOPT_READDATA, transfer.uploadFile);
      curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, transfer.bodySize);
    } else if (!request.httpBody.empty() || request.httpMethod == "POST" || request.httpMethod == "PUT") {
      transfer.bodySize = static_cast<curl_off_t>(request.httpBody.size());
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, transfer.bodySize);
      // The size is set first because COPYPOSTFIELDS copies that many bytes at once, which keeps
      // binary bodies whole and frees the request from outliving the transfer.
      curl_easy_setopt(
          easy, CURLOPT_COPYPOSTFIELDS,
          request.httpBody.empty() ? "" : reinterpret_cast<const char*>(request.httpBody.data()));
    }
    if (request.httpMethod == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request.httpMethod != "GET" || transfer.bodySize >= 0) {
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.httpMethod.c_str());
    }

    // libcurl's own defaults that the platform does not send.
    transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
    // An empty "Content-Type:" suppresses the type libcurl would add for a body, unless the
    // request sets its own.
    if (!request.headers.contains("Content-Type") && transfer.bodySize >= 0)
      transfer.headerList = curl_slist_append(transfer.headerList, "Content-Type:");
    for (const auto& [name, value] : request.headers.fields()) {
      // libcurl sends an empty-valued header only when it is written as "Name;", since "Name:"
      // would remove the header instead.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      transfer.headerList = curl_slist_append(transfer.headerList, line.c_str());
    }
    // The list is owned by the Transfer and freed in its destructor, so it lives as long as the
    // easy handle that uses it.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);
    return true;
  }

  static std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto& transfer = *static_cast<Transfer*>(data);
    const std::string_view line(buffer, size * count);
    // Each status line starts a fresh header set, so after redirects or 1xx replies the headers
    // are those of the latest response.
    if (line.starts_with("HTTP/")) {
      transfer.headers = HTTPHeaders();
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      transfer.headers.set(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
    }
    // Returning the full count tells libcurl the bytes were taken; any other count aborts the
    // transfer.
    return size * count;
  }

  static std::size_t onData(char* buffer, std::size_t size, std::size_t count, void* data) {
    auto& transfer = *static_cast<Transfer*>(data);
    // The first body chunk triggers the response; a reply with no body gets its response in
    // finishDone instead.
    deliverResponse(transfer);
    Data chunk(reinterpret_cast<const std::uint8_t*>(buffer),
               reinterpret_cast<const std::uint8_t*>(buffer) + size * count);
    transfer.session->deliver(
        [task = transfer.task, chunk = std::move(chunk)](URLSessionDelegate& delegate, URLSession& session) {
          delegate.didReceiveData(session, task, chunk);
        });
    return size * count;
  }

  static int onProgress(void* data, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto& transfer = *static_cast<Transfer*>(data);
    const auto now = std::chrono::steady_clock::now();
    // A change in either byte count counts as activity. The limit is measured from the last
    // change, so a 60-second limit fails a transfer after 60 stalled seconds, however long it ran
    // before.
    if (received != transfer.lastReceived || sent != transfer.lastSent) {
      transfer.lastReceived = received;
      transfer.lastActivity = now;
    } else if (now - transfer.lastActivity > transfer.inactivityLimit) {
      transfer.timedOut = true;
      // A nonzero return aborts the transfer; timedOut lets finishDone report kTimedOut rather
      // than the abort code.
      return 1;
    }
    // Progress is posted only when sent grows, with delta as the bytes since the last report; for
    // example 16384 then 32768 gives delta 16384 and totalBytesSent 32768.
    if (sent <= transfer.lastSent) return 0;
    const std::int64_t delta = sent - transfer.lastSent;
    transfer.lastSent = sent;
    // total is -1 when there is no request body.
    const std::int64_t total = transfer.bodySize;
    transfer.session->deliver([task = transfer.task, delta, sent = static_cast<std::int64_t>(sent), total](
                                  URLSessionDelegate& delegate, URLSession& session) {
      delegate.didSendBodyData(session, task, delta, sent, total);
    });
    return 0;
  }

  static void deliverResponse(Transfer& transfer) {
    // The response is posted at most once per transfer, whichever of onData or finishDone reaches
    // here first.
    if (transfer.responseDelivered) return;
    transfer.responseDelivered = true;
    HTTPURLResponse response;
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    response.statusCode = status;
    char* effectiveURL = nullptr;
    curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &effectiveURL);
    response.url = effectiveURL ? effectiveURL : transfer.task->originalRequest().url;
    response.headers = transfer.headers;
    curl_off_t length = -1;
    // libcurl leaves -1 when the server announced no length.
    curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.expectedContentLength = length;
    // The response is stored on the task before the event is posted, so it is already set when the
    // delegate runs.
    transfer.task->setResponse(response);
    transfer.session->deliver([task = transfer.task, response = std::move(response)](
                                  URLSessionDelegate& delegate, URLSession& session) {
      delegate.didReceiveResponse(session, task, response);
    });
  }

  void finishDone() {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      // Only completion messages are handled; any other kind is skipped.
      if (message->msg != CURLMSG_DONE) continue;
      Transfer* transfer = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
      const CURLcode result = message->data.result;
      const auto found = transfers.find(transfer->task->taskIdentifier());
      // CURLE_OK means the exchange finished, whatever the HTTP status, so the task completes
      // without an error.
      if (result == CURLE_OK) {
        deliverResponse(*transfer);
        end(found, std::nullopt);
      } else {
        // timedOut is checked first because an abort from onProgress would otherwise map to
        // kUnknown.
        const long long code = transfer->timedOut ? URLError::kTimedOut : urlErrorCodeOf(result);
        end(found, URLError::make(code, transfer->task->originalRequest().url));
      }
    }
  }

  void end(std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>>::iterator found,
           std::optional<Error> error) {
    // The Transfer is moved out and erased before completing. It is detached from the multi handle
    // before its destructor cleans up the easy handle when this returns.
    std::unique_ptr<Transfer> transfer = std::move(found->second);
    transfers.erase(found);
    curl_multi_remove_handle(multi, transfer->easy);
    transfer->session->complete(transfer->task, std::move(error));
  }

  CURLM* multi = nullptr;
  // Only the I/O thread touches the transfers.
  std::unordered_map<std::uint64_t, std::unique_ptr<Transfer>> transfers;

  Mutex mutex;
  // Tasks queued by start and cancel from any thread, drained by takeCommands on the I/O thread.
  std::vector<std::shared_ptr<URLSessionTask>> starts GUARDED_BY(mutex);
  std::vector<std::shared_ptr<URLSessionTask>> cancels GUARDED_BY(mutex);
};

TransferEngine::TransferEngine() : impl_(std::make_unique<Impl>()) {}

TransferEngine& TransferEngine::shared() {
  // Never destroyed: its thread runs for the life of the process.
  static TransferEngine* engine = [] {
    static std::aligned_storage_t<sizeof(TransferEngine), alignof(TransferEngine)> storage;
    return ::new (&storage) TransferEngine();
  }();
  return *engine;
}

// The task is only queued here; it starts on the I/O thread on the next pass.
void TransferEngine::start(std::shared_ptr<URLSessionTask> task) {
  impl_->post(std::move(task), false);
}

// A cancel may be taken before its start or after its finish, and takeCommands handles both.
void TransferEngine::cancel(std::shared_ptr<URLSessionTask> task) {
  impl_->post(std::move(task), true);
}

}  // namespace platform
