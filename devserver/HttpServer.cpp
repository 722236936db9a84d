#include "HttpServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "ApiError.h"
#include "Json.h"

namespace devserver {

namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
// Marks a reply that a test asked for verbatim, so that the error filler leaves its (maybe empty) body alone.
constexpr const char* kInjectedHeader = "X-Devserver-Injected";

void writeJson(httplib::Response& response, int status, const rapidjson::Value& body) {
  response.status = status;
  response.set_content(json::write(body), kJsonType);
}

void writeError(httplib::Response& response, int status, int code, const std::string& message) {
  const ApiReply reply = errorReply(status, code, message);
  writeJson(response, reply.status, reply.body);
}

// Errors that the HTTP library answers by itself (unreadable request, body too large) get the JSON form too.
int codeForStatus(int status) {
  switch (status) {
    case 404:
      return code::kObjectNotFound;
    case 405:
      return code::kCommandUnavailable;
    case 413:
      return code::kObjectTooLarge;
    default:
      return status >= 500 ? code::kInternal : code::kInvalidJSON;
  }
}

bool isLoopback(const std::string& address) {
  return address.starts_with("127.") || address == "::1" || address == "::ffff:127.0.0.1";
}

// A web page may send requests to loopback but cannot name it as its origin or read the admin token: admin
// requests come from tests and tools, which send no Origin and address the server as loopback.
bool isLoopbackHost(const std::string& host) {
  const std::string name = host.substr(0, host.rfind(':'));
  return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

bool sameSecret(const std::string& given, const std::string& expected) {
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// Every accepted connection inherits the listening socket's options on Linux.
// A failure leaves the default behaviour, which is slower but correct.
void configureListeningSocket(int socket) {
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // A reply goes out whole at once instead of waiting for the client's delayed acknowledgement.
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Marks the request's connection as replied to when the handler ends, however it ends.
class ReplyMark {
 public:
  ReplyMark(SlowClientGuard& guard, int peerPort) : guard_(guard), peerPort_(peerPort) {}
  ~ReplyMark() { guard_.replied(peerPort_); }
  ReplyMark(const ReplyMark&) = delete;
  ReplyMark& operator=(const ReplyMark&) = delete;

 private:
  SlowClientGuard& guard_;
  int peerPort_;
};

}  // namespace

HttpServer::HttpServer(Backend& backend, ServerOptions options)
    : backend_(backend),
      options_(std::move(options)),
      slowClients_(std::chrono::seconds(options_.requestTimeoutSeconds)) {
  const auto withoutBody = [this](const httplib::Request& request, httplib::Response& response) {
    const ReplyMark mark(slowClients_, request.remote_port);
    slowClients_.processing(request.remote_port);
    serve(request, request.body, response);
  };
  // The library would wait for the body of a POST that gives no length until its read timeout; such a
  // request has no body, so reading is left to these handlers.
  const auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) {
    const ReplyMark mark(slowClients_, request.remote_port);
    slowClients_.readingBody(request.remote_port);
    std::string body;
    bool tooLarge = false;
    const bool hasBody = request.has_header("Content-Length") || request.has_header("Transfer-Encoding");
    // The library checks only a declared length; a chunked or compressed body is counted as it arrives.
    const bool read = !hasBody || reader([&body, &tooLarge](const char* data, size_t length) {
      tooLarge = body.size() + length > kMaxBodyBytes;
      if (!tooLarge) body.append(data, length);
      return !tooLarge;
    });
    slowClients_.processing(request.remote_port);
    if (!read) {
      const int status = response.status == 413 || tooLarge ? 413 : 400;
      return writeError(
          response, status, codeForStatus(status),
          status == 413 ? "the request body is larger than 8 MiB" : "the request body could not be read");
    }
    serve(request, body, response);
  };
  server_.Get(".*", withoutBody);
  server_.Options(".*", withoutBody);
  server_.Post(".*", withBody);
  server_.Put(".*", withBody);
  server_.Delete(".*", withBody);
  server_.Patch(".*", withBody);
  server_.set_payload_max_length(kMaxBodyBytes);
  server_.set_socket_options(configureListeningSocket);
  // Clients keep their connection for many requests; the library's default closes it after five.
  server_.set_keep_alive_max_count(1000);
  // The server owns the queue it is given.
  server_.new_task_queue = [] { return std::make_unique<httplib::ThreadPool>(kWorkers).release(); };
  server_.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty() || response.has_header(kInjectedHeader))
          return httplib::Server::HandlerResponse::Unhandled;
        writeError(response, response.status >= 500 ? 400 : response.status, codeForStatus(response.status),
                   "request refused with status " + std::to_string(response.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  server_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        std::string message = "internal error";
        int status = 400;
        try {
          if (error) std::rethrow_exception(error);
        } catch (const std::bad_alloc&) {
          // Memory may well be there for the next try.
          status = 503;
          message = "out of memory; try again";
        } catch (const std::exception& e) {
          message += std::string(": ") + e.what();
        } catch (...) {
        }
        writeError(response, status, code::kInternal, message);
      });
}

int HttpServer::bind(int port) {
  const int bound = port == 0 ? server_.bind_to_any_port("127.0.0.1")
                              : (server_.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound > 0) slowClients_.start(bound);
  return bound;
}

bool HttpServer::run() {
  return server_.listen_after_bind();
}
void HttpServer::stop() {
  server_.stop();
  slowClients_.closeWaiting();
}

void HttpServer::serve(const httplib::Request& request, const std::string& body,
                       httplib::Response& response) {
  if (request.path.starts_with("/__admin/")) return serveAdmin(request, body, response);
  LoggedRequest logged{request.method, request.path, {}, body};
  for (const auto& [name, value] : request.headers) {
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
      logged.headers.emplace_back(name, value);
    }
  }
  // Requests turned away by the application check are logged too, marked, since tests look for them; the
  // log is bounded either way.
  logged.refused = request.get_header_value("X-Kumo-Application-Id") != options_.applicationId ||
                   request.get_header_value("X-Kumo-Client-Key") != options_.clientKey;
  const bool refused = logged.refused;
  hooks_.record(std::move(logged));
  if (injectFailure(request, response)) return;
  if (!request.path.starts_with("/1/"))
    return writeError(response, 404, code::kObjectNotFound, "unknown route");
  if (refused) return writeError(response, 401, code::kOperationForbidden, "unauthorized");
  serveApplication(request, body, response);
}

void HttpServer::serveApplication(const httplib::Request& request, const std::string& body,
                                  httplib::Response& response) {
  try {
    const ApiReply reply = backend_.handle(decode(request, body));
    writeJson(response, reply.status, reply.body);
  } catch (const ApiError& error) {
    writeError(response, error.status(), error.code(), error.what());
  }
}

// Injected replies skip the backend entirely, so the data stays as it was.
bool HttpServer::injectFailure(const httplib::Request& request, httplib::Response& response) {
  const auto rule = hooks_.takeRule(request.method, request.path);
  if (!rule) return false;
  if (rule->delayMillis > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule->delayMillis));
  if (rule->closeConnection) {
    // The library closes the connection when a content provider gives up, after the status line: the client
    // sees the reply cut short and no body.
    response.set_header(kInjectedHeader, "1");
    response.set_content_provider(1024, "application/json",
                                  [](size_t, size_t, httplib::DataSink&) { return false; });
    return true;
  }
  if (rule->status == 0) return false;
  response.status = rule->status;
  response.set_header(kInjectedHeader, "1");
  response.set_content(rule->body, rule->contentType);
  return true;
}

ApiRequest HttpServer::decode(const httplib::Request& request, const std::string& body) const {
  ApiRequest decoded;
  decoded.method = request.method;
  decoded.path = request.path;
  decoded.sessionToken = request.get_header_value("X-Kumo-Session-Token");
  decoded.revocableSession = request.get_header_value("X-Kumo-Revocable-Session") == "1";
  decoded.installationId = request.get_header_value("X-Kumo-Installation-Id");
  decoded.params = json::object();
  // Whatever reaches storage or a reply must be UTF-8; the JSON body is checked as it is parsed.
  if (!json::isUtf8(request.path)) throw badRequest(code::kInvalidJSON, "the path is not UTF-8");
  for (const auto* header : {&decoded.sessionToken, &decoded.installationId}) {
    if (!json::isUtf8(*header)) throw badRequest(code::kInvalidJSON, "a header is not UTF-8");
  }
  for (const auto& [name, value] : request.params) {
    if (!json::isUtf8(name) || !json::isUtf8(value))
      throw badRequest(code::kInvalidJSON, "the query string is not UTF-8");
  }
  const bool hasBody = !body.empty() && request.method != "GET" && request.method != "HEAD";
  if (!hasBody) {
    for (const auto& [name, value] : request.params) {
      if (!json::member(decoded.params, name)) json::set(decoded.params, name, value);
    }
    return decoded;
  }
  auto parsed = json::parse(body);
  if (!parsed) throw badRequest(code::kInvalidJSON, "invalid JSON");
  if (!parsed->IsObject()) throw badRequest(code::kInvalidJSON, "the body must be a JSON object");
  decoded.params = std::move(*parsed);
  if (const auto* method = json::member(decoded.params, "_method")) {
    const std::string tunnelled = method->IsString() ? method->GetString() : "";
    if (request.method != "POST" || (tunnelled != "GET" && tunnelled != "HEAD" && tunnelled != "DELETE")) {
      throw badRequest(code::kInvalidJSON, "\"_method\" must be GET, HEAD or DELETE on a POST");
    }
    decoded.method = tunnelled;
    json::remove(decoded.params, "_method");
  }
  return decoded;
}

void HttpServer::serveAdmin(const httplib::Request& request, const std::string& text,
                            httplib::Response& response) {
  if (!isLoopback(request.remote_addr) || request.has_header("Origin") ||
      !isLoopbackHost(request.get_header_value("Host"))) {
    return writeError(response, 403, code::kOperationForbidden, "loopback only");
  }
  if (!sameSecret(request.get_header_value("X-Admin-Token"), options_.adminToken)) {
    return writeError(response, 403, code::kOperationForbidden, "the admin routes need X-Admin-Token");
  }
  const auto body = text.empty() ? json::parse("{}") : json::parse(text);
  if (request.path == "/__admin/reset" && request.method == "POST") {
    backend_.reset();
    hooks_.clear();
    return writeJson(response, 200, json::object());
  }
  if (request.path == "/__admin/fail" && request.method == "POST") {
    const auto rule = body ? AdminHooks::ruleFromJson(*body) : std::nullopt;
    if (!rule)
      return writeError(response, 400, code::kInvalidJSON, "a rule needs a \"path\" and sane numbers");
    hooks_.addRule(*rule);
    return writeJson(response, 200, json::object());
  }
  if (request.path == "/__admin/requests" && request.method == "GET")
    return writeJson(response, 200, hooks_.log(request.get_param_value("refused") == "1"));
  if (request.path == "/__admin/requests" && request.method == "DELETE") {
    hooks_.clearLog();
    return writeJson(response, 200, json::object());
  }
  writeError(response, 404, code::kObjectNotFound, "unknown admin route");
}

}  // namespace devserver
