#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/foundation/Value.h"

// One backend request described apart from HTTP: path below the API root, method, parameters (objects and
// field operations are encoded only when the request is built), session token, and the local id of the
// unsaved object it targets. Subclasses only add factories; a factory of a subclass makes that subclass.
class KMRESTCommand : public platform::Object, public std::enable_shared_from_this<KMRESTCommand> {
 protected:
  struct Passkey {};

 public:
  using Pointer = std::shared_ptr<KMRESTCommand>;

  explicit KMRESTCommand(Passkey) {}

  template <class T = KMRESTCommand>
  static std::shared_ptr<T> commandWithHTTPPath(std::optional<std::string> path,
                                                std::optional<std::string> httpMethod,
                                                std::optional<platform::Dictionary> parameters,
                                                std::optional<std::string> sessionToken) {
    return commandWithHTTPPath<T>(std::move(path), std::move(httpMethod), std::move(parameters), std::nullopt,
                                  std::move(sessionToken));
  }
  template <class T = KMRESTCommand>
  static std::shared_ptr<T> commandWithHTTPPath(std::optional<std::string> path,
                                                std::optional<std::string> httpMethod,
                                                std::optional<platform::Dictionary> parameters,
                                                std::optional<std::string> operationSetUUID,
                                                std::optional<std::string> sessionToken) {
    auto command = std::make_shared<T>(Passkey{});
    command->setFields(std::move(path), std::move(httpMethod), std::move(parameters),
                       std::move(operationSetUUID), std::move(sessionToken));
    return command;
  }

  // The stored form, and back. An invalid stored form gives no command.
  platform::Dictionary dictionaryRepresentation() const;
  static bool isValidDictionaryRepresentation(const platform::Dictionary& dictionary);
  static Pointer commandFromDictionaryRepresentation(const platform::Dictionary& dictionary);

  std::optional<std::string> httpPath() const;
  std::optional<std::string> httpMethod() const;
  std::optional<platform::Dictionary> parameters() const;
  std::optional<std::string> sessionToken() const;
  std::optional<std::string> operationSetUUID() const;
  std::optional<std::string> localId() const;
  void setLocalId(std::optional<std::string> localId);
  platform::Dictionary additionalRequestHeaders() const;
  void setAdditionalRequestHeaders(platform::Dictionary headers);

  // Computed on first use and kept.
  std::string cacheKey();

  // Replaces the local ids inside the parameters by object ids, and the command's own local id by its object
  // id (turning a create into an update). Running it again changes nothing.
  void resolveLocalIds();
  using LocalIdBlock = std::function<bool(const std::shared_ptr<class KMObject>& object)>;
  bool forEachLocalId(const LocalIdBlock& block);
  static bool forEachLocalIdIn(const platform::Value& value, const LocalIdBlock& block);
  void maybeChangeServerOperation();

  std::string className() const override { return "KMRESTCommand"; }

 private:
  void setFields(std::optional<std::string> path, std::optional<std::string> httpMethod,
                 std::optional<platform::Dictionary> parameters, std::optional<std::string> operationSetUUID,
                 std::optional<std::string> sessionToken);

  mutable platform::Mutex mutex_;
  std::optional<std::string> httpPath_ GUARDED_BY(mutex_);
  std::optional<std::string> httpMethod_ GUARDED_BY(mutex_);
  std::optional<platform::Dictionary> parameters_ GUARDED_BY(mutex_);
  std::optional<std::string> sessionToken_ GUARDED_BY(mutex_);
  std::optional<std::string> operationSetUUID_ GUARDED_BY(mutex_);
  std::optional<std::string> localId_ GUARDED_BY(mutex_);
  platform::Dictionary additionalRequestHeaders_ GUARDED_BY(mutex_);
  std::optional<std::string> cacheKey_ GUARDED_BY(mutex_);
};
