/*
 * Launches the devserver executable as a child process and learns its port and admin token from
 * the first two lines it prints. It then offers three ways to reach it: libcurl requests that come
 * back as an HttpReply with lower-cased headers and a parsed JSON body, a raw TCP socket for
 * hand-written HTTP, and a gtest fixture. DevServerTest starts one server per suite after
 * curl_global_init, resets it through the admin endpoint before every test, and drops it at suite
 * teardown. A DevServerProcess owns the child pid and the read end of the child's stdout pipe, and
 * releases both in its destructor.
 */
#include "DevServerFixture.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <regex>

namespace devserver::testing {

namespace {

constexpr const char* kApplicationId = "tavolin-dev";
constexpr const char* kClientKey = "tavolin-dev-client-key";

// Builds an execv argument vector: element zero is DEVSERVER_PATH, then the arguments, then a
// terminating null. The pointers point into `storage`, which is overwritten rather than appended
// to, so the caller must keep it alive and unchanged until execv has run.
std::vector<char*> argv(const std::vector<std::string>& arguments, std::vector<std::string>& storage) {
  storage = {DEVSERVER_PATH};
  storage.insert(storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (auto& argument : storage) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reads one byte at a time so nothing past the newline is taken from the pipe, which leaves the
// second announced line for the next call; the newline is dropped, and end of file or a read error
// ends the line early, possibly empty.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// libcurl write callback that appends each chunk to the std::string given as WRITEDATA; returning
// size * count tells libcurl the whole chunk was taken, and any other value would abort the
// transfer.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// libcurl header callback, called once per header line including the status line and the closing
// blank line, neither of which has a colon, so both are skipped. Names are lower-cased so lookups
// ignore case, and a repeated header keeps only its last value. Example: 'Content-Type:
// text/plain\r\n' gives value ' text/plain\r\n', trimmed to 'text/plain' under 'content-type'.
size_t appendHeader(char* data, size_t size, size_t count, void* target) {
  const std::string line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n ") + 1);
    (*static_cast<Headers*>(target))[name] = value;
  }
  return size * count;
}

}  // namespace

int HttpReply::errorCode() const {
  // The checks come before each access because rapidjson asserts when a member is read from a
  // non-object or a value is read as the wrong type.
  if (!json.IsObject() || !json.HasMember("code") || !json["code"].IsInt()) return -1;
  return json["code"].GetInt();
}

std::string HttpReply::string(const char* name) const {
  if (!json.IsObject() || !json.HasMember(name) || !json[name].IsString()) return "";
  return json[name].GetString();
}

// Prepends '--port 0' so the server picks a free port, forks, and in the child points stdout at a
// pipe before exec; the parent then reads the first two stdout lines for the port and admin token.
DevServerProcess::DevServerProcess(const std::vector<std::string>& arguments, long fileSizeLimit) {
  std::vector<std::string> all = {"--port", "0"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> storage;
  // Built before fork, so the child only makes system calls between fork and execv.
  auto pointers = argv(all, storage);
  pid_ = ::fork();
  if (pid_ == 0) {
    // A test that crashes must not leave its server behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (fileSizeLimit > 0) {
      // A write past the limit fails with an error instead of a signal; exec keeps both settings.
      ::signal(SIGXFSZ, SIG_IGN);
      // Soft and hard limits are both set to the cap, so the server cannot raise it again.
      const rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::dup2(pipeFds[1], STDOUT_FILENO);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::execv(DEVSERVER_PATH, pointers.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  // With the parent's write end closed, readLine sees end of file if the child exits before
  // announcing, instead of blocking.
  output_ = pipeFds[0];
  if (pid_ < 0) throw std::runtime_error("cannot start " DEVSERVER_PATH);
  const std::string line = readLine(output_);
  std::smatch match;
  if (!std::regex_match(line, match, std::regex("listening on http://127\\.0\\.0\\.1:(\\d+)"))) {
    throw std::runtime_error("devserver did not announce its port: '" + line + "'");
  }
  port_ = std::stoi(match[1]);
  // The token line must come right after the port line; \S+ takes one run of non-space characters.
  const std::string tokenLine = readLine(output_);
  if (!std::regex_match(tokenLine, match, std::regex("admin token: (\\S+)"))) {
    throw std::runtime_error("devserver did not announce its admin token: '" + tokenLine + "'");
  }
  adminToken_ = match[1];
}

// SIGKILL gives the server no chance to flush or clean up, which is the crash the load test needs;
// waitpid reaps the child, and pid_ = -1 makes later kill() calls and the destructor leave it
// alone.
void DevServerProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// waitpid with WNOHANG returns 0 while the child lives and its pid once it has exited, and in that
// second case it also reaps it.
bool DevServerProcess::isRunning() const {
  return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

// Unlike kill(), sends SIGTERM so the server can shut down on its own, waits for it, then closes
// the pipe.
DevServerProcess::~DevServerProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (output_ >= 0) ::close(output_);
}

std::string DevServerProcess::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

// Runs without '--port 0' and without the pipe, so the child writes to the test's own stdout.
// Returns -1 when fork fails or the child ended by a signal; 127 means execv failed.
int DevServerProcess::runToExit(const std::vector<std::string>& arguments) {
  std::vector<std::string> storage;
  auto pointers = argv(arguments, storage);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execv(DEVSERVER_PATH, pointers.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Connects to the loopback address only; throws when socket() or connect() fails.
RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because send may write only part of the buffer; MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of a SIGPIPE that would end the test process.
bool RawConnection::send(const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    const ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The timeout applies to each wait for more data, so the total can exceed it while data keeps
// arriving; timeout, poll error, peer close and recv error all return what was gathered.
std::string RawConnection::readAll(int timeoutMillis) {
  std::string text;
  char buffer[65536];
  for (;;) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMillis) <= 0) return text;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

// Reads until the buffer holds a head ending in a blank line plus Content-Length body bytes and
// returns exactly that much, dropping any later bytes already received; without the header the
// body length is 0. Example: head ends at offset 100 with Content-Length 5, so 100 + 4 + 5 = 109
// bytes are returned.
std::string RawConnection::readReply(int timeoutMillis) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const auto end = text.find("\r\n\r\n");
    if (end != std::string::npos) {
      std::smatch match;
      const std::string head = text.substr(0, end);
      const bool sized =
          std::regex_search(head, match, std::regex("Content-Length: (\\d+)", std::regex::icase));
      const size_t length = sized ? std::stoul(match[1]) : 0;
      if (text.size() >= end + 4 + length) return text.substr(0, end + 4 + length);
    }
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMillis) <= 0) return text;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

Headers adminHeaders(const DevServerProcess& server) {
  return {{"X-Admin-Token", server.adminToken()}};
}

Headers appHeaders(const std::string& sessionToken) {
  Headers headers = {{"X-Kumo-Application-Id", kApplicationId}, {"X-Kumo-Client-Key", kClientKey}};
  // Only a non-empty token adds the session header, so the default is an anonymous request.
  if (!sessionToken.empty()) headers["X-Kumo-Session-Token"] = sessionToken;
  return headers;
}

// One blocking libcurl request with any method string. A transport failure shows as status 0 with
// transportError set; a body that is not JSON leaves json null.
HttpReply request(const std::string& baseUrl, const std::string& method, const std::string& path,
                  const std::string& body, const Headers& headers) {
  HttpReply reply;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  const std::string url = baseUrl + path;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  // For HEAD, NOBODY stops libcurl from waiting for a body the server will not send.
  if (method == "HEAD") curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  if (!body.empty()) {
    list = curl_slist_append(list, "Content-Type: application/json; charset=utf-8");
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.data());
    // The explicit size lets the body hold zero bytes and keeps libcurl from measuring it with
    // strlen.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  // An empty 'Expect:' stops libcurl from sending 'Expect: 100-continue' on larger bodies and
  // waiting for an interim reply.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, appendHeader);
  curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headers);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  // NOSIGNAL keeps libcurl away from signals, which matters when requests run on many threads at
  // once, as in the load test.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  reply.transportError = curl_easy_perform(curl.get());
  // Freed only after perform, since libcurl reads the list during the transfer.
  curl_slist_free_all(list);
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  // A failed transfer may still have recorded a status; zeroing it leaves callers one sign of
  // failure.
  if (reply.transportError != CURLE_OK) reply.status = 0;
  // An empty body is a parse error too, so it leaves json null.
  reply.json.Parse(reply.body.c_str());
  if (reply.json.HasParseError()) reply.json.SetNull();
  return reply;
}

std::unique_ptr<DevServerProcess> DevServerTest::server_;

// curl_global_init runs before any request or thread; the one server then serves every test in the
// suite.
void DevServerTest::SetUpTestSuite() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  server_ = std::make_unique<DevServerProcess>();
}

void DevServerTest::TearDownTestSuite() {
  server_.reset();
}

void DevServerTest::SetUp() {
  // An ASSERT in SetUp skips the test body when the reset fails, so no test runs on leftover data.
  ASSERT_EQ(admin("POST", "/__admin/reset").status, 200);
}

HttpReply DevServerTest::request(const std::string& method, const std::string& path, const std::string& body,
                                 const Headers& headers) const {
  return testing::request(server_->baseUrl(), method, path, body, headers);
}

HttpReply DevServerTest::admin(const std::string& method, const std::string& path,
                               const std::string& body) const {
  return testing::request(server_->baseUrl(), method, path, body, adminHeaders(*server_));
}

// Username and password are pasted into the JSON text unescaped, so they must not hold quotes or
// backslashes; a failed sign-up records a failure and returns "".
std::string DevServerTest::signUp(const std::string& username, const std::string& password,
                                  bool revocable) const {
  Headers headers = appHeaders();
  if (revocable) headers["X-Kumo-Revocable-Session"] = "1";
  const auto reply = request(
      "POST", "/1/users", R"({"username":")" + username + R"(","password":")" + password + R"("})", headers);
  EXPECT_EQ(reply.status, 201) << reply.body;
  return reply.string("sessionToken");
}

// When the server does not answer 201 the EXPECT records a failure and an empty id is returned, so
// the test carries on.
std::string DevServerTest::create(const std::string& className, const std::string& body,
                                  const std::string& sessionToken) const {
  const auto reply = request("POST", "/1/classes/" + className, body, appHeaders(sessionToken));
  EXPECT_EQ(reply.status, 201) << reply.body;
  return reply.string("objectId");
}

}  // namespace devserver::testing
