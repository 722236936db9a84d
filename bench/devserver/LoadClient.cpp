/*
 * Speaks a minimal HTTP/1.1 over one loopback TCP socket that is reused across requests. send
 * builds the request text, connects when no socket is open and calls exchange. exchange writes the
 * whole request, then reads until the head and the Content-Length body are buffered. Bytes read
 * past one reply stay in buffered_ for the next, and a failed exchange makes send retry once on a
 * fresh connection.
 */
#include "LoadClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace devserver::bench {

namespace {

// The value of a header in the head of a reply, or "".
std::string headerValue(const std::string& head, const char* name) {
  const size_t length = std::char_traits<char>::length(name);
  // Starts at the first CRLF, so the status line is never taken for a header; the name must be
  // followed directly by a colon, so a longer header that only begins with the name is skipped.
  for (size_t line = head.find("\r\n"); line != std::string::npos; line = head.find("\r\n", line + 2)) {
    const size_t start = line + 2;
    if (strncasecmp(head.c_str() + start, name, length) == 0 && head.compare(start + length, 1, ":") == 0) {
      const size_t value = head.find_first_not_of(' ', start + length + 1);
      return head.substr(value, head.find("\r\n", value) - value);
    }
  }
  return "";
}

}  // namespace

LoadClient::~LoadClient() {
  disconnect();
}

bool LoadClient::connect() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Disables Nagle's algorithm so each small request goes out at once instead of waiting for an
  // acknowledgement.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    disconnect();
    return false;
  }
  return true;
}

void LoadClient::disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  buffered_.clear();
}

LoadReply LoadClient::send(const std::string& method, const std::string& path, const std::string& body,
                           const std::vector<std::string>& extraHeaders) {
  std::string text = method + " " + path +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kumo-Application-Id: tavolin-dev\r\n"
                     "X-Kumo-Client-Key: tavolin-dev-client-key\r\n";
  for (const auto& header : extraHeaders) text += header + "\r\n";
  if (!body.empty()) {
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  text += "\r\n" + body;
  // Two attempts: a kept-alive socket that the server has since closed fails the first exchange
  // with status 0, and the second attempt runs on a new connection.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0 && !connect()) return {};
    LoadReply reply = exchange(text);
    if (reply.status != 0) return reply;
    disconnect();
  }
  return {};
}

LoadReply LoadClient::exchange(const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return {};
    sent += static_cast<size_t>(n);
  }
  char chunk[65536];
  size_t headEnd = std::string::npos;
  size_t length = 0;
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = buffered_.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        length = std::strtoul(headerValue(buffered_.substr(0, headEnd + 2), "Content-Length").c_str(),
                              nullptr, 10);
      }
    }
    // Done once the head, its CRLFCRLF and Content-Length more bytes are buffered; when the reply
    // has no Content-Length, strtoul of "" gives 0 and only the head is awaited.
    if (headEnd != std::string::npos && buffered_.size() >= headEnd + 4 + length) break;
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return {};
    buffered_.append(chunk, static_cast<size_t>(n));
  }
  const std::string head = buffered_.substr(0, headEnd + 2);
  // The status is the number after the first space of the status line, e.g. 200 from "HTTP/1.1 200
  // OK".
  LoadReply reply{std::atoi(head.c_str() + head.find(' ') + 1), buffered_.substr(headEnd + 4, length)};
  const bool closing = strcasecmp(headerValue(head, "Connection").c_str(), "close") == 0;
  buffered_.erase(0, headEnd + 4 + length);
  if (closing) disconnect();
  return reply;
}

}  // namespace devserver::bench
