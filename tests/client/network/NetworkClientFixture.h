// A configured client pointed at the suite's devserver, in a fresh sandbox, with quick retries; and the
// server's request log as the client's requests reached it.
#pragma once

#include <string>
#include <vector>

#include "DevServerFixture.h"
#include "client/network/KMURLSessionCommandRunner.h"
#include "client/runtime/KMInternalUtils.h"
#include "client/runtime/Kumo.h"
#include "client/runtime/KumoManager.h"
#include "platform/foundation/JSON.h"
#include "tests/support/TemporarySandbox.h"

namespace networktest {

// One entry of the dev server's request log, as requests() builds it from the admin JSON.
struct LoggedRequest {
  std::string method;
  std::string path;
  platform::Dictionary headers;
  std::string body;
};

class NetworkClientTest : public devserver::testing::DevServerTest {
 protected:
  // Saves the client's current server URL so TearDown can restore it. It then points the client at
  // the dev server, sets the app id and cuts the first retry delay to 0.01 so retry tests run
  // fast. Finally it clears the log so requests() sees only this test's traffic.
  void SetUp() override {
    DevServerTest::SetUp();
    previousServer_ = KMInternalUtils::kumoServerURLString();
    KMInternalUtils::setKumoServer(server().baseUrl());
    Kumo::setApplicationId("tavolin-dev", "tavolin-dev-client-key");
    runner()->setInitialRetryDelay(0.01);
    clearLog();
  }
  void TearDown() override {
    // Drops the current manager so the next test's SetUp builds a new one with its own settings.
    Kumo::_clearCurrentManager();
    KMInternalUtils::setKumoServer(previousServer_);
  }

  static std::shared_ptr<KMURLSessionCommandRunner> runner() {
    // dynamic_pointer_cast gives nullptr if the manager's runner is some other type.
    return std::dynamic_pointer_cast<KMURLSessionCommandRunner>(Kumo::_currentManager()->commandRunner());
  }

  // The next `count` replies of requests under `path` (and of `method`, when given) are replaced.
  void failNext(const std::string& path, int status, const std::string& body, int count = 1,
                const std::string& method = "", const std::string& contentType = "application/json") {
    platform::Dictionary rule{
        {"path", path}, {"status", status}, {"body", body}, {"count", count}, {"contentType", contentType}};
    // Without a method, the rule matches any method on the path.
    if (!method.empty()) rule.set("method", method);
    ASSERT_EQ(admin("POST", "/__admin/fail", platform::JSON::write(rule)).status, 200);
  }
  void clearLog() { ASSERT_EQ(admin("DELETE", "/__admin/requests").status, 200); }
  std::vector<LoggedRequest> requests() const {
    std::vector<LoggedRequest> logged;
    const platform::Value log = platform::JSON::parse(admin("GET", "/__admin/requests").body);
    // A reply that is not a JSON array gives an empty list.
    if (!log.array()) return logged;
    for (const auto& entry : *log.array()) {
      // Each entry is expected to hold method, path, headers and body; all four are dereferenced
      // without checks.
      const platform::Dictionary& request = *entry.dictionary();
      logged.push_back({*request["method"].string(), *request["path"].string(),
                        *request["headers"].dictionary(), *request["body"].string()});
    }
    return logged;
  }

  testsupport::TemporarySandbox sandbox_;

 private:
  std::string previousServer_;
};

}  // namespace networktest
