/*
 * Keeps the process-wide settings and the current KumoManager in one never-destroyed State behind
 * a mutex. The enable calls record the local datastore and data-sharing choices and refuse once a
 * manager is installed. setApplicationId reads those choices, then builds and configures a manager
 * outside the lock. It swaps the manager in, runs the registered configuration steps, starts the
 * preload and tells the module collection. Accessors copy what they need under the lock and use
 * the copy afterwards.
 */
#include "client/runtime/Kumo.h"

#include <memory>
#include <mutex>
#include <vector>

#include "client/runtime/KMApplication.h"
#include "client/runtime/KMCategoryLoader.h"
#include "client/runtime/KMFileManager.h"
#include "client/runtime/KMLogger.h"
#include "client/runtime/KumoManager.h"
#include "client/runtime/KumoModuleCollection.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/ThreadAnnotations.h"

namespace {

using platform::Exception;

// What the application chooses before configuring, and the manager it configured. Read from every thread.
struct State {
  platform::Mutex mutex;
  std::optional<std::string> applicationGroupIdentifier GUARDED_BY(mutex);
  std::optional<std::string> containingApplicationIdentifier GUARDED_BY(mutex);
  // setApplicationId clears this flag, so a later configuration gets the datastore only if
  // enableLocalDatastore is called again first.
  bool localDatastoreEnabled GUARDED_BY(mutex) = false;
  std::shared_ptr<KumoManager> currentManager GUARDED_BY(mutex);
};

State& state() {
  // Never destroyed: pool threads may still reach the manager while the process exits.
  static platform::NoDestructor<State> instance;
  return *instance;
}

[[noreturn]] void inconsistency(const char* reason) {
  Exception::raise(Exception::kInternalInconsistency, reason);
}

// True from the moment setApplicationId installs a manager until _clearCurrentManager drops it.
bool hasManager() {
  return Kumo::_currentManager() != nullptr;
}

// Callers run this before storing the identifier, so an unreachable group is never recorded.
void checkGroupReachable(const std::string& groupIdentifier) {
  if (!KMFileManager::isApplicationGroupContainerReachableForGroupIdentifier(groupIdentifier))
    inconsistency(
        "ApplicationGroupContainer is unreachable. Please double check your Xcode project settings.");
}

struct ConfigurationSteps {
  platform::Mutex mutex;
  std::vector<std::function<void()>> steps GUARDED_BY(mutex);
};

ConfigurationSteps& configurationSteps() {
  // Never destroyed, like the state: layers add their steps during static initialisation.
  static platform::NoDestructor<ConfigurationSteps> instance;
  return *instance;
}

// The steps are copied under the lock and run after it is released, so a step may call
// _addConfigurationStep; a step added that way first runs at the next configuration.
void runConfigurationSteps() {
  std::vector<std::function<void()>> steps;
  {
    auto& all = configurationSteps();
    platform::MutexLock guard(all.mutex);
    steps = all.steps;
  }
  for (const auto& step : steps) step();
}

}  // namespace

// Steps only accumulate and run in the order added, at every setApplicationId.
void Kumo::_addConfigurationStep(std::function<void()> step) {
  auto& all = configurationSteps();
  platform::MutexLock guard(all.mutex);
  all.steps.push_back(std::move(step));
}

void Kumo::initialize() {
  static std::once_flag once;
  // call_once also makes concurrent first callers wait until the categories have loaded.
  std::call_once(once, [] { KMCategoryLoader::loadPrivateCategories(); });
}

void Kumo::setApplicationId(const std::string& applicationId, const std::string& clientKey) {
  // An empty string counts as nil here, and either check raises before anything changes.
  if (applicationId.empty()) inconsistency("'applicationId' should not be nil.");
  if (clientKey.empty()) inconsistency("'clientKey' should not be nil.");
  initialize();
  auto& s = state();
  // The choices are copied under one lock hold, so the manager is built and configured without
  // holding the lock.
  std::optional<std::string> group;
  std::optional<std::string> containing;
  bool localDatastore = false;
  {
    platform::MutexLock guard(s.mutex);
    group = s.applicationGroupIdentifier;
    containing = s.containingApplicationIdentifier;
    localDatastore = s.localDatastoreEnabled;
  }
  auto manager = KumoManager::create(applicationId, clientKey);
  manager->configureWithApplicationGroupIdentifier(group, containing, localDatastore);
  {
    // The replaced manager may go with its last reference: after the lock is released.
    std::shared_ptr<KumoManager> replaced = manager;
    platform::MutexLock guard(s.mutex);
    // After the swap, replaced holds the old manager or nothing. It was declared before guard, so
    // it is destroyed after the unlock.
    std::swap(s.currentManager, replaced);
    // The flag is spent by this configuration; isLocalDatastoreEnabled now asks the manager
    // instead.
    s.localDatastoreEnabled = false;
  }
  // The layers above register their built-in subclasses here; the network activity indicator is enabled
  // here once it exists.
  runConfigurationSteps();
  (void)manager->preloadDiskObjectsToMemoryAsync();
  // Modules hear of the configuration only after the steps ran and the preload started; the
  // preload's task is not awaited.
  kumoModulesCollection()->kumoDidInitializeWithApplicationId(applicationId, clientKey);
}

std::string Kumo::getApplicationId() {
  // Raises through _configuredManager when unconfigured, instead of returning an empty string.
  return Kumo::_configuredManager()->applicationId();
}

std::string Kumo::getClientKey() {
  return Kumo::_configuredManager()->clientKey();
}

void Kumo::enableLocalDatastore() {
  auto& s = state();
  platform::MutexLock guard(s.mutex);
  // Only a call made before any manager exists, or after _clearCurrentManager, can turn the
  // datastore on.
  if (s.currentManager)
    inconsistency("'enableLocalDataStore' must be called before 'setApplicationId:clientKey:'");
  s.localDatastoreEnabled = true;
}

bool Kumo::isLocalDatastoreEnabled() {
  std::shared_ptr<KumoManager> manager;
  {
    auto& s = state();
    platform::MutexLock guard(s.mutex);
    // Before configuration the answer is the recorded choice. Afterwards it is the manager's own
    // answer, asked outside the lock.
    if (!s.currentManager) return s.localDatastoreEnabled;
    manager = s.currentManager;
  }
  return manager->isOfflineStoreLoaded();
}

void Kumo::enableDataSharingWithApplicationGroupIdentifier(const std::string& groupIdentifier) {
  if (hasManager())
    inconsistency(
        "'enableDataSharingWithApplicationGroupIdentifier:' must be called before "
        "'setApplicationId:clientKey'");
  if (groupIdentifier.empty())
    Exception::raise(Exception::kInvalidArgument, "'groupIdentifier' should not be nil.");
  // The one-argument form is refused inside extensions and the two-argument form outside them, so
  // each environment has one way in.
  if (KMApplication::currentApplication()->isExtensionEnvironment())
    inconsistency("This method cannot be used in application extensions.");
  checkGroupReachable(groupIdentifier);
  auto& s = state();
  platform::MutexLock guard(s.mutex);
  s.applicationGroupIdentifier = groupIdentifier;
}

void Kumo::enableDataSharingWithApplicationGroupIdentifier(const std::string& groupIdentifier,
                                                           const std::string& containingApplication) {
  if (hasManager())
    inconsistency(
        "'enableDataSharingWithApplicationGroupIdentifier:containingApplication:' must be called before "
        "'setApplicationId:clientKey'");
  if (groupIdentifier.empty())
    Exception::raise(Exception::kInvalidArgument, "'groupIdentifier' should not be nil.");
  if (containingApplication.empty())
    Exception::raise(Exception::kInvalidArgument,
                     "Containing application bundle identifier should not be nil.");
  if (!KMApplication::currentApplication()->isExtensionEnvironment())
    inconsistency("This method can only be used in application extensions.");
  checkGroupReachable(groupIdentifier);
  auto& s = state();
  platform::MutexLock guard(s.mutex);
  s.applicationGroupIdentifier = groupIdentifier;
  // Both identifiers are set under one lock hold, so setApplicationId, which reads both under one
  // hold, never sees one without the other.
  s.containingApplicationIdentifier = containingApplication;
}

std::optional<std::string> Kumo::applicationGroupIdentifierForDataSharing() {
  auto& s = state();
  platform::MutexLock guard(s.mutex);
  return s.applicationGroupIdentifier;
}

std::optional<std::string> Kumo::containingApplicationBundleIdentifierForDataSharing() {
  auto& s = state();
  platform::MutexLock guard(s.mutex);
  return s.containingApplicationIdentifier;
}

// A manager already installed keeps its identifiers; only the next setApplicationId picks up the
// cleared ones.
void Kumo::_resetDataSharingIdentifiers() {
  auto& s = state();
  platform::MutexLock guard(s.mutex);
  s.applicationGroupIdentifier.reset();
  s.containingApplicationIdentifier.reset();
}

void Kumo::offlineMessagesEnabled(bool) {}

void Kumo::errorMessagesEnabled(bool) {}

void Kumo::setLogLevel(std::uint8_t logLevel) {
  KMLogger::sharedLogger()->setLogLevel(logLevel);
}

std::uint8_t Kumo::logLevel() {
  return KMLogger::sharedLogger()->logLevel();
}

std::shared_ptr<KumoManager> Kumo::_currentManager() {
  auto& s = state();
  platform::MutexLock guard(s.mutex);
  // May be null; callers that need a manager use _configuredManager.
  return s.currentManager;
}

std::shared_ptr<KumoManager> Kumo::_configuredManager() {
  auto manager = _currentManager();
  if (!manager) inconsistency("You have to call setApplicationId:clientKey: on Kumo to configure Kumo.");
  return manager;
}

void Kumo::_clearCurrentManager() {
  // The manager may go with its last reference: after the lock is released.
  std::shared_ptr<KumoManager> dropped;
  auto& s = state();
  platform::MutexLock guard(s.mutex);
  // A moved-from shared_ptr is null, so enableLocalDatastore and data-sharing setup are allowed
  // again afterwards; dropped is destroyed after guard.
  dropped = std::move(s.currentManager);
}

void Kumo::enableKumoModule(const std::shared_ptr<KumoModule>& module) {
  kumoModulesCollection()->addKumoModule(module);
}

void Kumo::disableKumoModule(const std::shared_ptr<KumoModule>& module) {
  kumoModulesCollection()->removeKumoModule(module);
}

bool Kumo::isModuleEnabled(const std::shared_ptr<KumoModule>& module) {
  return kumoModulesCollection()->containsModule(module);
}

std::shared_ptr<KumoModuleCollection> Kumo::kumoModulesCollection() {
  // Made on first use and shared by the enable, disable and query calls and by every
  // setApplicationId.
  static const auto collection = KumoModuleCollection::create();
  return collection;
}
