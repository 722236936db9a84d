// Starts the Zozed stand-in on a free port, points the kit's AZI hosts at it, and gives every test a fresh
// device (sandbox root, main bundle, user defaults) and a kit in its start-of-process state.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"

namespace platformkit::testing {

inline constexpr const char* kAppID = "4242";
inline constexpr const char* kClientToken = "client-secret";
inline constexpr const char* kBundleIdentifier = "net.tavolin.kit-tests";

// One running stand-in process; stopped when destroyed.
class ZozedProcess {
 public:
  ZozedProcess();
  ~ZozedProcess();
  ZozedProcess(const ZozedProcess&) = delete;
  ZozedProcess& operator=(const ZozedProcess&) = delete;

  int port() const { return port_; }
  const std::string& certificatePath() const { return certificate_; }
  // An admin call; the reply body parsed as JSON (nil when it is not JSON).
  platform::Value admin(const std::string& method, const std::string& path,
                        const std::string& body = "") const;
  // Scripts the reply of a path ("batch" for the batch itself).
  void script(const platform::Dictionary& reply) const;
  platform::Array requests() const;
  void reset() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  std::string certificate_;
  std::string adminToken_;
};

// A fresh device and kit per test; the stand-in is shared by the suite.
class KitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Sets the clock the kit reads to now plus the offset.
  void advanceClock(std::chrono::seconds offset);
  // Pumps the main queue until the predicate holds (10 s at most).
  static bool waitFor(const std::function<bool()>& predicate);
  // Pumps the main queue for a while.
  static void pumpFor(std::chrono::milliseconds duration);
  // A fresh configuration for the app, so that connections carry no configuration request.
  static void seedServerConfiguration();
  // What the next launch finds: the kit's in-memory state gone, the device's files kept.
  static void simulateLaunch();

  std::filesystem::path home_;
  std::chrono::seconds clockOffset_{0};
};

class ZozedTest : public KitTest {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  static const ZozedProcess& zozed() { return *zozed_; }

 private:
  static std::unique_ptr<ZozedProcess> zozed_;
};

}  // namespace platformkit::testing
