// A configured client against the suite's devserver with the users layer linked in, and users signed up on
// the server and turned into client objects as a log-in reply would be.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../network/NetworkClientFixture.h"
#include "client/object/KMObject.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMKeychainStore.h"
#include "client/user/KMCurrentUserController.h"
#include "client/user/KMUser.h"
#include "platform/foundation/JSON.h"

namespace usertest {

class UserClientTest : public networktest::NetworkClientTest {
 protected:
  // A user signed up on the server, as the client reads it from "users/me" (with its session token).
  KMUser::Pointer signedUpUser(const std::string& username) {
    const std::string token = signUp(username);
    const auto reply = request("GET", "/1/users/me", "", devserver::testing::appHeaders(token));
    const platform::Value json = platform::JSON::parse(reply.body);
    EXPECT_NE(json.dictionary(), nullptr) << reply.body;
    return std::dynamic_pointer_cast<KMUser>(
        KMObject::_objectFromDictionary(*json.dictionary(), "_User", true));
  }

  static std::shared_ptr<KMCurrentUserController> controller() {
    return Kumo::_currentManager()->coreManager()->currentUserController();
  }

  // Waits for the task; a failure fails the test.
  static platform::Value wait(const std::shared_ptr<TLTask<platform::Value>>& task) {
    platform::Error error;
    const platform::Value result = task->waitForResult(&error, false);
    EXPECT_FALSE(task->isFaulted()) << error.description();
    return result;
  }

  static void makeCurrent(const KMUser::Pointer& user) { wait(controller()->saveCurrentObjectAsync(user)); }

  // A new root manager on the same data directory, as the next launch of the application would make.
  static void relaunch() {
    Kumo::_clearCurrentManager();
    Kumo::setApplicationId("tavolin-dev", "tavolin-dev-client-key");
  }

  static std::shared_ptr<KMKeychainStore> keychain() { return Kumo::_currentManager()->keychainStore(); }

  // The current user's object file as JSON; nil when there is none.
  platform::Value currentUserFile() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sandbox_.root())) {
      if (entry.path().filename() != "currentUser" || !entry.is_regular_file()) continue;
      std::ifstream file(entry.path());
      std::stringstream text;
      text << file.rdbuf();
      return platform::JSON::parse(text.str());
    }
    return {};
  }

  // The session token header of each logged request whose method and path start as given.
  std::vector<std::string> sessionTokensSentTo(const std::string& method,
                                               const std::string& pathPrefix) const {
    std::vector<std::string> tokens;
    for (const auto& logged : requests()) {
      if (logged.method != method || !logged.path.starts_with(pathPrefix)) continue;
      std::string token;
      for (const auto& [name, value] : logged.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "x-kumo-session-token" && value.string()) token = *value.string();
      }
      tokens.push_back(token);
    }
    return tokens;
  }
};

}  // namespace usertest
