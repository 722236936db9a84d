// Starts the devserver executable on a free loopback port and talks to it over libcurl; shared by every
// suite that needs the stand-in backend.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace devserver::testing {

using Headers = std::map<std::string, std::string>;

struct HttpReply {
  long status = 0;         // 0 when the transfer failed
  int transportError = 0;  // the libcurl code; 0 on a complete transfer
  std::string body;
  Headers headers;           // names in lower case
  rapidjson::Document json;  // null when the body is not JSON

  bool isJson() const { return !json.IsNull(); }
  // The "code" of a JSON error body, or -1.
  int errorCode() const;
  // A top-level string member, or "".
  std::string string(const char* name) const;
};

// One running devserver process; stopped when destroyed.
class DevServerProcess {
 public:
  // Starts the server with "--port 0" plus `arguments`; fails the test when it does not announce its port and
  // admin token. A `fileSizeLimit` above 0 caps the size of every file the server writes, as a full disk
  // would.
  explicit DevServerProcess(const std::vector<std::string>& arguments = {}, long fileSizeLimit = 0);
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string baseUrl() const;
  const std::string& adminToken() const { return adminToken_; }
  // Ends the process at once, as a crash would, and reaps it.
  void kill();
  // Whether the process is still running.
  bool isRunning() const;

  // Runs the executable with `arguments` to completion and returns its exit status.
  static int runToExit(const std::vector<std::string>& arguments);

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int port_ = 0;
  std::string adminToken_;
};

// The headers the server expects of every application request, plus a session token when given.
Headers appHeaders(const std::string& sessionToken = "");

// A TCP connection to 127.0.0.1:`port` for requests written by hand; closed when destroyed.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  int fd() const { return fd_; }
  // Sends all of `text`; false once the server has closed the connection.
  [[nodiscard]] bool send(const std::string& text);
  // Reads until the server closes the connection or `timeoutMillis` pass without data.
  std::string readAll(int timeoutMillis = 10000);
  // Reads one reply with a Content-Length body.
  std::string readReply(int timeoutMillis = 10000);

 private:
  int fd_ = -1;
};

// The headers of an admin request to `server`.
Headers adminHeaders(const DevServerProcess& server);

// One request. A non-empty `body` is sent as it is with a JSON content type.
HttpReply request(const std::string& baseUrl, const std::string& method, const std::string& path,
                  const std::string& body = "", const Headers& headers = appHeaders());

// One server for the whole suite, reset before each test.
class DevServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static const DevServerProcess& server() { return *server_; }
  HttpReply request(const std::string& method, const std::string& path, const std::string& body = "",
                    const Headers& headers = appHeaders()) const;
  HttpReply admin(const std::string& method, const std::string& path, const std::string& body = "") const;

  // Signs a user up and returns its session token.
  std::string signUp(const std::string& username, const std::string& password = "secret",
                     bool revocable = false) const;
  // Creates an object and returns its id; the test fails when the server refuses it.
  std::string create(const std::string& className, const std::string& body,
                     const std::string& sessionToken = "") const;

 private:
  static std::unique_ptr<DevServerProcess> server_;
};

}  // namespace devserver::testing
