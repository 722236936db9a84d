#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/runtime/KumoModule.h"

class KumoManager;
class KumoModuleCollection;

// The client's entry: the application configures it once at launch, optionally after turning on the local
// datastore and data sharing through an application group; every part of the client then reaches the one
// root manager through _currentManager(), from any thread.
class Kumo {
 public:
  Kumo() = delete;

  // Loads the client's task conveniences; runs once, before the first configuration.
  static void initialize();

  // Builds, configures and installs a new root manager, replacing any earlier one, then tells the enabled
  // modules. Blocks until the persistence group has been validated.
  static void setApplicationId(const std::string& applicationId, const std::string& clientKey);
  static std::string getApplicationId();
  static std::string getClientKey();

  static void enableLocalDatastore();
  static bool isLocalDatastoreEnabled();

  // For the main application.
  static void enableDataSharingWithApplicationGroupIdentifier(const std::string& groupIdentifier);
  // For an application extension.
  static void enableDataSharingWithApplicationGroupIdentifier(const std::string& groupIdentifier,
                                                              const std::string& containingApplication);
  static std::optional<std::string> applicationGroupIdentifierForDataSharing();
  static std::optional<std::string> containingApplicationBundleIdentifierForDataSharing();
  static void _resetDataSharingIdentifiers();

  static void offlineMessagesEnabled(bool enabled);
  static void errorMessagesEnabled(bool enabled);
  static void setLogLevel(std::uint8_t logLevel);
  static std::uint8_t logLevel();

  // Adds a step that runs at every configuration, before the preload: the layers above the runtime register
  // their built-in object classes this way.
  static void _addConfigurationStep(std::function<void()> step);

  static std::shared_ptr<KumoManager> _currentManager();
  // The current root manager; raises when the client is not configured, or no longer is, so that work still
  // running after the client was reset fails in its task instead of reaching a manager that is gone.
  static std::shared_ptr<KumoManager> _configuredManager();
  static void _clearCurrentManager();

  static void enableKumoModule(const std::shared_ptr<KumoModule>& module);
  static void disableKumoModule(const std::shared_ptr<KumoModule>& module);
  static bool isModuleEnabled(const std::shared_ptr<KumoModule>& module);
  static std::shared_ptr<KumoModuleCollection> kumoModulesCollection();
};
