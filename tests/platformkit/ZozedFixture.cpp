/*
 * Runs the Zozed server as a child process and gives each test a fresh home folder, main bundle
 * and kit reset to launch state. ZozedProcess forks the server binary and reads its port,
 * certificate path and admin token from the first three lines it prints. It then calls the
 * server's /__admin routes over HTTPS with curl, verifying the server against that certificate.
 * KitTest builds the per-test home and bundle in SetUp and removes them in TearDown. ZozedTest
 * starts one server per suite, exports its port and certificate path through environment
 * variables, and resets the server before each test.
 */
#include "ZozedFixture.h"

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/uikit/Pasteboard.h"
#include "platformkit/PZApplicationDelegate.h"
#include "platformkit/PZProfile.h"
#include "platformkit/PZServerConfigurationManager.h"
#include "platformkit/PZSettings.h"
#include "platformkit/PZSystemAccountStoreAdapter.h"
#include "platformkit/appevents/PZAppEvents.h"
#include "platformkit/appevents/PZPaymentObserver.h"
#include "platformkit/appevents/PZTimeSpentData.h"
#include "platformkit/bridge/PZBridgeAPICrypto.h"
#include "platformkit/internal/PZClock.h"
#include "platformkit/internal/PZDynamicFrameworkLoader.h"
#include "platformkit/token/PZAccessToken.h"
#include "platformkit/token/PZAccessTokenCache.h"
#include "platformkit/zozed/PZZozedRequestPiggybackManager.h"

namespace platformkit::testing {

using platform::Dictionary;
using platform::Value;

namespace {

// Reads one byte at a time so nothing past the newline is taken from the pipe. It stops at a
// newline, end of file or a read error, and returns the text without the newline, which is empty
// if the child printed nothing.
std::string readLine(int fd) {
  std::string line;
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// Returns an empty string when the prefix is missing, which the constructor treats as a failed
// start.
std::string after(const std::string& line, const std::string& prefix) {
  return line.starts_with(prefix) ? line.substr(prefix.size()) : "";
}

// curl write callback: appends each chunk to the std::string given through CURLOPT_WRITEDATA. It
// returns the full byte count because any smaller value makes curl abort the transfer.
std::size_t collect(char* bytes, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(bytes, size * count);
  return size * count;
}

}  // namespace

ZozedProcess::ZozedProcess() {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  // In the child, stdout is redirected into the pipe and both pipe ends are closed. The server is
  // then exec'd with port 0 so that it picks a free port. The 127 exit is reached only if exec
  // fails.
  if (pid_ == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl(ZOZED_PATH, ZOZED_PATH, "--port", "0", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent closes its write end first, so the reads hit end of file instead of blocking if the
  // child dies early. The lines must arrive in this order: listening address, certificate, admin
  // token.
  const std::string listening = readLine(fds[0]);
  certificate_ = after(readLine(fds[0]), "certificate: ");
  adminToken_ = after(readLine(fds[0]), "admin token: ");
  ::close(fds[0]);
  const auto colon = listening.rfind(':');
  port_ = colon == std::string::npos ? 0 : std::atoi(listening.c_str() + colon + 1);
  if (port_ <= 0 || certificate_.empty() || adminToken_.empty())
    throw std::runtime_error("the Zozed stand-in did not start: " + listening);
}

// SIGTERM followed by waitpid stops and reaps the child. The folder holding the certificate is
// then deleted using the error_code overload, so a failed removal does not throw from the
// destructor.
ZozedProcess::~ZozedProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::path(certificate_).parent_path(), error);
}

// Every call carries the admin token header and checks the server against its own certificate.
// Non-GET methods send the body as POST fields, which is an empty body for reset. A failed
// transfer is recorded as a non-fatal test failure, and the empty reply is still parsed.
Value ZozedProcess::admin(const std::string& method, const std::string& path, const std::string& body) const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  const std::string url = "https://127.0.0.1:" + std::to_string(port_) + path;
  curl_slist* headers = curl_slist_append(nullptr, ("X-Admin-Token: " + adminToken_).c_str());
  std::string reply;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, certificate_.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  if (method != "GET") curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
  const CURLcode code = curl_easy_perform(curl.get());
  // The header list is freed only after perform, because curl reads it during the transfer.
  curl_slist_free_all(headers);
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  return platform::JSON::parse(reply);
}

void ZozedProcess::script(const Dictionary& reply) const {
  admin("POST", "/__admin/reply", platform::JSON::write(reply));
}

platform::Array ZozedProcess::requests() const {
  const Value log = admin("GET", "/__admin/requests");
  // A reply that is not a JSON array yields an empty array.
  return log.array() ? *log.array() : platform::Array();
}

void ZozedProcess::reset() const {
  admin("POST", "/__admin/reset");
}

void KitTest::SetUp() {
  // mkdtemp replaces the XXXXXX in place, so each test gets its own folder, exported as
  // TAVOLIN_HOME. The main bundle is created there with the app id and client token.
  char folder[] = "/tmp/kit-test-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  home_ = folder;
  ::setenv("TAVOLIN_HOME", folder, 1);
  platform::Bundle::setMainBundle(std::make_shared<platform::Bundle>(
      home_ / "bundle", Dictionary{{platform::Bundle::kIdentifierKey, kBundleIdentifier},
                                   {"PlazaAppID", kAppID},
                                   {"PlazaClientToken", kClientToken}}));
  // The clock is returned to real time before simulateLaunch, so the reset kit starts with no
  // offset.
  clockOffset_ = std::chrono::seconds(0);
  PZClock::setNow(nullptr);
  platform::Pasteboard::reset();
  simulateLaunch();
}

void KitTest::TearDown() {
  // Profile updates are switched off and the clock is restored before the final pump, so queued
  // main-queue work runs against real time. pumpFor(0) still pumps once. The bundle and home
  // folder are removed only after that.
  PZProfile::enableUpdatesOnAccessTokenChange(false);
  PZClock::setNow(nullptr);
  pumpFor(std::chrono::milliseconds(0));
  platform::Bundle::setMainBundle(nullptr);
  std::error_code error;
  std::filesystem::remove_all(home_, error);
}

void KitTest::simulateLaunch() {
  // Clears the kit's and platform's in-memory state listed below but leaves the files under home_
  // in place.
  PZSettings::reset();
  platform::UserDefaults::resetStandardUserDefaults();
  PZAccessTokenCache::resetV3CacheChecks();
  PZServerConfigurationManager::reset();
  PZZozedRequestPiggybackManager::reset();
  PZProfile::reset();
  PZDynamicFrameworkLoader::reset();
  PZSystemAccountStoreAdapter::setSharedInstance(nullptr);
  PZApplicationDelegate::reset();
  PZBridgeAPICrypto::forgetKeyInMemory();
  platform::Application::sharedApplication()->resetURLHandling();
  PZAppEvents::reset();
  PZTimeSpentData::reset();
  PZPaymentObserver::stopObservingTransactions();
  platform::PaymentQueue::defaultQueue().reset();
  // The current token is the process's: a new launch starts without one, whatever the device keeps.
  struct NoCache final : PZAccessTokenCaching {
    std::shared_ptr<PZAccessToken> fetchAccessToken() override { return nullptr; }
    void cacheAccessToken(const std::shared_ptr<PZAccessToken>&) override {}
    void clearCache() override {}
  };
  // The no-op cache is installed only while the current token is cleared. Any cache call made
  // during the clear reaches it rather than the device's store, and the cache setting is then put
  // back to null.
  PZSettings::setAccessTokenCache(std::make_shared<NoCache>());
  PZAccessToken::setCurrentAccessToken(nullptr);
  PZSettings::setAccessTokenCache(nullptr);
}

void KitTest::advanceClock(std::chrono::seconds offset) {
  // Offsets add up: advanceClock(60s) followed by advanceClock(30s) makes the kit's now equal to
  // real time plus 90 s. The total is captured by value, so each call installs a new clock
  // function.
  clockOffset_ += offset;
  const auto total = clockOffset_;
  PZClock::setNow(
      [total] { return platform::Date::now().addingSeconds(static_cast<double>(total.count())); });
}

bool KitTest::waitFor(const std::function<bool()>& predicate) {
  return platform::MainRunLoop::pumpUntil(predicate, std::chrono::seconds(10));
}

void KitTest::pumpFor(std::chrono::milliseconds duration) {
  // Pumps in 10 ms slices until the duration has passed. The do-while loop guarantees at least one
  // slice, even for a zero duration.
  const auto end = std::chrono::steady_clock::now() + duration;
  do {
    platform::MainRunLoop::pump(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
}

void KitTest::seedServerConfiguration() {
  // Passes a response containing only a name, with no error, to the manager for kAppID, as if it
  // had been loaded from the server.
  PZServerConfigurationManager::processLoadRequestResponse(Dictionary{{"name", "Seeded"}}, nullptr, kAppID);
}

std::unique_ptr<ZozedProcess> ZozedTest::zozed_;

void ZozedTest::SetUpTestSuite() {
  // One server is shared by the whole suite. Its port and certificate path are exported so that
  // the kit under test can read them.
  zozed_ = std::make_unique<ZozedProcess>();
  ::setenv("TAVOLIN_ZOZED_PORT", std::to_string(zozed_->port()).c_str(), 1);
  ::setenv("TAVOLIN_ZOZED_CA_FILE", zozed_->certificatePath().c_str(), 1);
}

void ZozedTest::TearDownTestSuite() {
  // Destroying the process stops the server and deletes its certificate folder; the variables are
  // then unset.
  zozed_.reset();
  ::unsetenv("TAVOLIN_ZOZED_PORT");
  ::unsetenv("TAVOLIN_ZOZED_CA_FILE");
}

void ZozedTest::SetUp() {
  KitTest::SetUp();
  // The base setup runs first, then the shared server is reset through its admin route so that
  // state from earlier tests does not carry over.
  zozed_->reset();
}

}  // namespace platformkit::testing
