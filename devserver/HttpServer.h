// The HTTP face of the backend on 127.0.0.1: application header checks, method tunnelling, JSON replies for
// every outcome, and the admin routes that tests use to reset data, inject failures and read the request log.
#pragma once

#include <httplib.h>

#include <string>

#include "AdminHooks.h"
#include "ApiRequest.h"
#include "Backend.h"
#include "SlowClientGuard.h"

namespace devserver {

struct ServerOptions {
  std::string applicationId;
  std::string clientKey;
  std::string adminToken;  // expected in X-Admin-Token on every /__admin/ route
  int requestTimeoutSeconds = 10;
};

class HttpServer {
 public:
  // Larger bodies are refused, whatever their transfer encoding.
  static constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;
  // Enough that slow clients cannot hold every worker while their deadline runs.
  static constexpr std::size_t kWorkers = 64;

  HttpServer(Backend& backend, ServerOptions options);

  // Binds 127.0.0.1 at `port` (0 picks a free one) and returns the port bound; -1 when binding failed.
  int bind(int port);
  // Serves until stop() is called.
  bool run();
  void stop();

 private:
  void serve(const httplib::Request& request, const std::string& body, httplib::Response& response);
  void serveApplication(const httplib::Request& request, const std::string& body,
                        httplib::Response& response);
  void serveAdmin(const httplib::Request& request, const std::string& body, httplib::Response& response);
  bool injectFailure(const httplib::Request& request, httplib::Response& response);
  ApiRequest decode(const httplib::Request& request, const std::string& body) const;

  Backend& backend_;
  ServerOptions options_;
  AdminHooks hooks_;
  SlowClientGuard slowClients_;
  httplib::Server server_;
};

}  // namespace devserver
