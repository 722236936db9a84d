// One client of the load tool: HTTP/1.1 requests over one keep-alive connection to 127.0.0.1, written and
// read by hand so that the figures measure the server and not a client library.
#pragma once

#include <string>
#include <vector>

namespace devserver::bench {

struct LoadReply {
  int status = 0;  // 0 when the exchange failed
  std::string body;
};

class LoadClient {
 public:
  explicit LoadClient(int port) : port_(port) {}
  ~LoadClient();
  LoadClient(const LoadClient&) = delete;
  LoadClient& operator=(const LoadClient&) = delete;

  // Sends one request with the application headers (and `extraHeaders`, each "Name: value"); reconnects
  // once when the server had closed the connection.
  LoadReply send(const std::string& method, const std::string& path, const std::string& body = "",
                 const std::vector<std::string>& extraHeaders = {});

 private:
  bool connect();
  void disconnect();
  LoadReply exchange(const std::string& text);

  int port_;
  int fd_ = -1;
  std::string buffered_;
};

}  // namespace devserver::bench
