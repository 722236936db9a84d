/*
 * Tests the static entry point Kumo and the manager it builds: the raises on misuse, what
 * configuring an application id does to stored data, sharing through an application group, the
 * manager's getters, module notification and reading the current manager from many threads. The
 * fixture works inside a temporary sandbox whose Home and AppGroups folders stand in for the
 * device's storage, and seed fills it like a device an application ran on before. Kumo keeps its
 * configuration in static state, so TearDown clears the current manager, the sharing identifiers,
 * the entitled groups and the main bundle after each test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMFileManager.h"
#include "client/runtime/KMInstallationIdentifierStore.h"
#include "client/runtime/KMKeyValueCache.h"
#include "client/runtime/KMKeychainStore.h"
#include "client/runtime/KMPersistenceController.h"
#include "client/runtime/Kumo.h"
#include "client/runtime/KumoManager.h"
#include "client/runtime/KumoModuleCollection.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/dispatch/ThreadInfo.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/TemporarySandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::Exception;
using platform::Value;
using namespace std::chrono_literals;

// Creates the parent folders first so a seed file can go into a folder that does not exist yet;
// binary mode keeps the text byte for byte.
void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Gives "<missing>" when the file cannot be opened, so a comparison against expected content fails
// instead of matching an empty string.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : "<missing>";
}

// An absent folder gives an empty set instead of a throw from directory_iterator.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class KumoTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Kumo::_clearCurrentManager();
    Kumo::_resetDataSharingIdentifiers();
    platform::FileManager::setEntitledApplicationGroups({});
    platform::Bundle::setMainBundle(nullptr);
  }

  // The sandbox folder that holds the client's stored objects when no application group is used;
  // seed writes applicationId and currentUser here.
  fs::path dataFolder() const { return sandbox_.root() / "Home" / "Library" / "Private Documents" / "Kumo"; }
  // The key-value cache folder; the manager's keyValueCache is expected to report exactly this
  // path.
  fs::path keyValueFolder() const {
    return sandbox_.root() / "Home" / "Library" / "Caches" / "KumoKeyValueCache";
  }
  // The service is the main bundle identifier, or an empty string without one, followed by
  // .com.kumo.sdk, the same service the manager's keychainStore uses.
  static std::shared_ptr<KMKeychainStore> clientKeychain() {
    return KMKeychainStore::create(platform::Bundle::mainBundle()->bundleIdentifier().value_or("") +
                                   ".com.kumo.sdk");
  }
  // A device on which an application has run before: its id (if any), a stored object, a keychain item and
  // a cached reply.
  void seed(const std::optional<std::string>& applicationId) {
    // Without an id the device looks like one whose earlier run stored data but no application id.
    if (applicationId) writeText(dataFolder() / "applicationId", *applicationId);
    writeText(dataFolder() / "currentUser", "{}");
    ASSERT_TRUE(clientKeychain()->setObject(Value("r:token"), "currentUser"));
    writeText(keyValueFolder() / "query", "[]");
  }

  testsupport::TemporarySandbox sandbox_;
};

// Passes only when call throws a platform::Exception with both the given name and reason; a call
// that returns adds a failure, and other exception types are not caught here.
void expectRaises(const std::function<void()>& call, const char* name, const std::string& reason) {
  try {
    call();
    ADD_FAILURE() << "no exception; expected: " << reason;
  } catch (const Exception& exception) {
    EXPECT_EQ(exception.name(), name) << reason;
    EXPECT_EQ(exception.reason(), reason);
  }
}

TEST_F(KumoTest, MisuseBeforeConfigurationRaisesWithItsMessage) {
  const auto inconsistency = Exception::kInternalInconsistency;
  const auto invalid = Exception::kInvalidArgument;
  expectRaises([] { Kumo::getApplicationId(); }, inconsistency,
               "You have to call setApplicationId:clientKey: on Kumo to configure Kumo.");
  expectRaises([] { Kumo::getClientKey(); }, inconsistency,
               "You have to call setApplicationId:clientKey: on Kumo to configure Kumo.");
  // An empty application id or client key is refused as if it were nil.
  expectRaises([] { Kumo::setApplicationId("", "key"); }, inconsistency,
               "'applicationId' should not be nil.");
  expectRaises([] { Kumo::setApplicationId("app", ""); }, inconsistency, "'clientKey' should not be nil.");
  expectRaises([] { Kumo::enableDataSharingWithApplicationGroupIdentifier(""); }, invalid,
               "'groupIdentifier' should not be nil.");
  // A group missing from the entitled list has no reachable container.
  expectRaises([] { Kumo::enableDataSharingWithApplicationGroupIdentifier("group.unlisted"); }, inconsistency,
               "ApplicationGroupContainer is unreachable. Please double check your Xcode project settings.");
  expectRaises([] { Kumo::enableDataSharingWithApplicationGroupIdentifier("", "app"); }, invalid,
               "'groupIdentifier' should not be nil.");
  expectRaises([] { Kumo::enableDataSharingWithApplicationGroupIdentifier("group.g", ""); }, invalid,
               "Containing application bundle identifier should not be nil.");
  // With the default main bundle the process is not an extension, so the two-argument form is
  // refused.
  expectRaises([] { Kumo::enableDataSharingWithApplicationGroupIdentifier("group.g", "app"); }, inconsistency,
               "This method can only be used in application extensions.");

  // From here the main bundle is an application extension, so the one-argument form is refused and
  // the two-argument form gets as far as the container check.
  platform::Bundle::setMainBundle(std::make_shared<platform::Bundle>(
      "/apps/Share.appex", platform::Dictionary{{"CFBundleIdentifier", "ext"}}));
  expectRaises([] { Kumo::enableDataSharingWithApplicationGroupIdentifier("group.g"); }, inconsistency,
               "This method cannot be used in application extensions.");
  expectRaises([] { Kumo::enableDataSharingWithApplicationGroupIdentifier("group.g", "app"); }, inconsistency,
               "ApplicationGroupContainer is unreachable. Please double check your Xcode project settings.");
  // None of the refused calls left a group or containing application identifier behind.
  EXPECT_FALSE(Kumo::applicationGroupIdentifierForDataSharing());
  EXPECT_FALSE(Kumo::containingApplicationBundleIdentifierForDataSharing());
}

TEST_F(KumoTest, ChoicesThatComeAfterConfigurationRaise) {
  Kumo::setApplicationId("app", "key");
  EXPECT_EQ(Kumo::getApplicationId(), "app");
  EXPECT_EQ(Kumo::getClientKey(), "key");
  const auto inconsistency = Exception::kInternalInconsistency;
  // Once configured, choices that shape the manager can no longer be made.
  expectRaises([] { Kumo::enableLocalDatastore(); }, inconsistency,
               "'enableLocalDataStore' must be called before 'setApplicationId:clientKey:'");
  expectRaises([] { Kumo::enableDataSharingWithApplicationGroupIdentifier("group.g"); }, inconsistency,
               "'enableDataSharingWithApplicationGroupIdentifier:' must be called before "
               "'setApplicationId:clientKey'");
  expectRaises(
      [] { Kumo::enableDataSharingWithApplicationGroupIdentifier("group.g", "app"); }, inconsistency,
      "'enableDataSharingWithApplicationGroupIdentifier:containingApplication:' must be called before "
      "'setApplicationId:clientKey'");
}

TEST_F(KumoTest, TheLocalDatastoreChoiceIsConsumedByTheConfiguration) {
  EXPECT_FALSE(Kumo::isLocalDatastoreEnabled());
  Kumo::enableLocalDatastore();
  EXPECT_TRUE(Kumo::isLocalDatastoreEnabled());
  Kumo::setApplicationId("app", "key");
  // Until the offline store exists the configured client reports none loaded.
  EXPECT_FALSE(Kumo::isLocalDatastoreEnabled());
  // Clearing the manager does not bring the earlier choice back, because setApplicationId consumed
  // it.
  Kumo::_clearCurrentManager();
  EXPECT_FALSE(Kumo::isLocalDatastoreEnabled());
}

TEST_F(KumoTest, TheSameApplicationIdTouchesNothing) {
  // The stored id matches, so the data folder, the keychain item and the cached reply all survive.
  seed("app");
  Kumo::setApplicationId("app", "key");
  EXPECT_EQ(namesIn(dataFolder()), (std::set<std::string>{"applicationId", "currentUser"}));
  EXPECT_EQ(clientKeychain()->objectForKey("currentUser"), Value("r:token"));
  EXPECT_TRUE(fs::exists(keyValueFolder() / "query"));
}

TEST_F(KumoTest, ADifferentApplicationIdEmptiesEveryStore) {
  seed("old");
  // A different id clears the data folder, the keychain item and the key-value cache, then writes
  // the new id.
  Kumo::setApplicationId("new", "key");
  EXPECT_EQ(namesIn(dataFolder()), std::set<std::string>{"applicationId"});
  EXPECT_EQ(readText(dataFolder() / "applicationId"), "new");
  EXPECT_TRUE(clientKeychain()->objectForKey("currentUser").isNil());
  EXPECT_FALSE(fs::exists(keyValueFolder() / "query"));
}

TEST_F(KumoTest, AFirstLaunchEmptiesOnlyTheDataDirectory) {
  // With no stored id, only the data folder is cleared before the id is written; the keychain item
  // and cached reply survive.
  seed(std::nullopt);
  Kumo::setApplicationId("app", "key");
  EXPECT_EQ(namesIn(dataFolder()), std::set<std::string>{"applicationId"});
  EXPECT_EQ(readText(dataFolder() / "applicationId"), "app");
  EXPECT_EQ(clientKeychain()->objectForKey("currentUser"), Value("r:token"));
  EXPECT_TRUE(fs::exists(keyValueFolder() / "query"));
}

TEST_F(KumoTest, SharingThroughAGroupMovesTheSandboxDataIntoItsContainer) {
  writeText(dataFolder() / "applicationId", "app");
  writeText(dataFolder() / "currentUser", "{\"me\":1}");
  platform::FileManager::setEntitledApplicationGroups({"group.tavolin"});
  // Has to come before setApplicationId, which would otherwise raise as the earlier test shows.
  Kumo::enableDataSharingWithApplicationGroupIdentifier("group.tavolin");
  EXPECT_EQ(Kumo::applicationGroupIdentifierForDataSharing(), "group.tavolin");
  Kumo::setApplicationId("app", "key");

  // The sandbox files are moved, not copied: they appear under the group container and the old
  // data folder is gone.
  const auto shared = sandbox_.root() / "AppGroups" / "group.tavolin" / "Kumo" / "app";
  EXPECT_EQ(readText(shared / "currentUser"), "{\"me\":1}");
  EXPECT_EQ(readText(shared / "applicationId"), "app");
  EXPECT_FALSE(fs::exists(dataFolder()));
  // The group's keys are guarded by lock files for the application's extensions.
  EXPECT_TRUE(fs::exists(shared / "applicationId.kmlock"));
  EXPECT_EQ(Kumo::_currentManager()->applicationGroupIdentifier(), "group.tavolin");
}

TEST_F(KumoTest, TheManagersGettersHandOutOneObjectEach) {
  Kumo::setApplicationId("app", "key");
  const auto manager = Kumo::_currentManager();
  ASSERT_TRUE(manager);
  // Each getter builds its object once and keeps it, so two calls return the same pointer.
  EXPECT_EQ(manager->fileManager(), manager->fileManager());
  EXPECT_EQ(manager->keychainStore(), manager->keychainStore());
  EXPECT_EQ(manager->keychainStore()->service(),
            platform::Bundle::mainBundle()->bundleIdentifier().value_or("") + ".com.kumo.sdk");
  EXPECT_EQ(manager->persistenceController(), manager->persistenceController());
  EXPECT_EQ(manager->keyValueCache(), manager->keyValueCache());
  EXPECT_EQ(manager->keyValueCache()->cacheDirectoryPath(), keyValueFolder().string());
  EXPECT_EQ(manager->installationIdentifierStore(), manager->installationIdentifierStore());
  platform::Error error;
  const auto id =
      manager->installationIdentifierStore()->getInstallationIdentifierAsync()->waitForResult(&error, false);
  // Asking for the installation identifier writes it into the data folder under installationId.
  EXPECT_EQ(readText(dataFolder() / "installationId"), *id.string());

  const auto core = manager->coreManager();
  EXPECT_EQ(manager->coreManager(), core);
  // The manager serves as its core manager's data source.
  EXPECT_EQ(core->dataSource().get(), static_cast<KMCoreManagerDataSource*>(manager.get()));
  // Unloading drops the kept core manager, so the next call builds a new one.
  manager->unloadCoreManager();
  EXPECT_NE(manager->coreManager(), core);

  EXPECT_FALSE(manager->isOfflineStoreLoaded());
  platform::Error ignored;
  // With no offline store loaded, preloading finishes with a nil result.
  EXPECT_TRUE(manager->preloadDiskObjectsToMemoryAsync()->waitForResult(&ignored, false).isNil());
}

// Records each notification as applicationId/clientKey and whether it arrived on the main thread.
class RecordingModule : public KumoModule {
 public:
  void kumoDidInitializeWithApplicationId(const std::string& applicationId,
                                          const std::string& clientKey) override {
    calls.push_back(applicationId + "/" + clientKey);
    onMainThread = platform::isMainThread();
  }
  std::vector<std::string> calls;
  bool onMainThread = false;
};

TEST_F(KumoTest, ModulesAreToldThroughTheMainQueue) {
  const auto module = std::make_shared<RecordingModule>();
  Kumo::enableKumoModule(module);
  EXPECT_TRUE(Kumo::isModuleEnabled(module));
  Kumo::setApplicationId("app", "key");
  // setApplicationId does not call modules directly; nothing is recorded until the main run loop
  // runs.
  EXPECT_TRUE(module->calls.empty());
  // Pumps the main run loop for up to five seconds until the call arrives.
  EXPECT_TRUE(platform::MainRunLoop::pumpUntil([&] { return !module->calls.empty(); }, 5000ms));
  EXPECT_EQ(module->calls, std::vector<std::string>{"app/key"});
  EXPECT_TRUE(module->onMainThread);
  Kumo::disableKumoModule(module);
  EXPECT_FALSE(Kumo::isModuleEnabled(module));
}

TEST_F(KumoTest, ReleasedModulesLeaveTheCollectionAndLiveOnesStay) {
  const auto collection = KumoModuleCollection::create();
  const auto kept = std::make_shared<RecordingModule>();
  auto gone1 = std::make_shared<RecordingModule>();
  auto gone2 = std::make_shared<RecordingModule>();
  collection->addKumoModule(gone1);
  collection->addKumoModule(kept);
  collection->addKumoModule(gone2);
  // The null entry is not counted; the three real modules are, even though two of them are
  // released just below.
  collection->addKumoModule(nullptr);
  gone1.reset();
  gone2.reset();
  EXPECT_EQ(collection->modulesCount(), 3u);
  int visited = 0;
  // Enumeration visits only the live module and drops the released ones, so the count falls from 3
  // to 1.
  collection->enumerateModulesWithBlock([&](const auto& module, bool&, bool&) {
    ++visited;
    EXPECT_EQ(module, kept);
  });
  EXPECT_EQ(visited, 1);
  EXPECT_EQ(collection->modulesCount(), 1u);
  EXPECT_TRUE(collection->containsModule(kept));
}

TEST_F(KumoTest, TheCurrentManagerIsSafeToReadFromEveryThread) {
  std::atomic<bool> stop = false;
  std::atomic<int> seen = 0;
  std::vector<std::thread> readers;
  // Four readers call _currentManager in a loop while the main thread configures and clears it
  // three times; a reader only uses a pointer it holds.
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop) {
        if (const auto manager = Kumo::_currentManager()) seen += manager->applicationId() == "app";
      }
    });
  for (int i = 0; i < 3; ++i) {
    Kumo::setApplicationId("app", "key");
    Kumo::_clearCurrentManager();
  }
  // The last configuration stays in place so the final check finds a manager.
  Kumo::setApplicationId("app", "key");
  stop = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(Kumo::_currentManager()->applicationId(), "app");
}

}  // namespace
