/*
 * Provides one installation identifier, loaded from or created in the persistence group under a
 * single key, and cached in memory under a mutex. Each public operation runs on a task queue, so
 * loads and clears never overlap and two callers cannot make two identifiers. A load takes the
 * key's lock, reads and validates, and writes a fresh UUID when needed. It then caches the outcome
 * and releases the lock if it took it, turning any failure into an empty result.
 */
#include "client/runtime/KMInstallationIdentifierStore.h"

#include <cctype>

#include "client/runtime/KMPersistenceController.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/UTF8.h"
#include "platform/foundation/UUID.h"

namespace {

using Task = KMInstallationIdentifierStore::Task;
using GroupPtr = std::shared_ptr<KMPersistenceGroup>;
constexpr const char* kKey = "installationId";

// The group and whether its key was locked, for the end step that runs whatever happened before.
struct Access {
  GroupPtr group;
  // Set only once the begin step succeeded, so a failed begin is never followed by an end.
  bool begun = false;

  Task end() const {
    if (!begun) return TLTask<platform::Value>::taskWithResult({});
    return group->endLockedContentAccessAsyncToDataForKey(kKey);
  }
};

// 8-4-4-4-12 hexadecimal digits.
bool isUUIDString(const std::string& text) {
  // Accepts either letter case, e.g. "123e4567-e89b-12d3-a456-426614174000" passes, while the same
  // digits without hyphens (32 characters) fail the length check.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string newIdentifier() {
  return platform::asciiLowercase(platform::UUID().UUIDString());
}

}  // namespace

std::shared_ptr<KMInstallationIdentifierStore> KMInstallationIdentifierStore::create(
    std::weak_ptr<KMPersistenceControllerProvider> dataSource) {
  return std::make_shared<KMInstallationIdentifierStore>(Passkey{}, std::move(dataSource));
}

KMInstallationIdentifierStore::KMInstallationIdentifierStore(
    Passkey, std::weak_ptr<KMPersistenceControllerProvider> dataSource)
    : dataSource_(std::move(dataSource)) {}

std::optional<std::string> KMInstallationIdentifierStore::cached() const {
  // The cache is touched from queued steps that may run on different threads, so each access takes
  // the mutex.
  platform::MutexLock guard(mutex_);
  return installationIdentifier_;
}

void KMInstallationIdentifierStore::setCached(std::optional<std::string> identifier) {
  platform::MutexLock guard(mutex_);
  installationIdentifier_ = std::move(identifier);
}

Task KMInstallationIdentifierStore::getInstallationIdentifierAsync() {
  return taskQueue_.enqueue([self = shared_from_this()](const auto&) -> Task {
    if (auto identifier = self->cached()) return TLTask<platform::Value>::taskWithResult(*identifier);
    return self->loadInstallationIdentifierAsync();
  });
}

Task KMInstallationIdentifierStore::loadInstallationIdentifierAsync() {
  const auto source = dataSource_.lock();
  const auto controller = source ? source->persistenceController() : nullptr;
  // With no controller the result is empty and the cache is left unchanged.
  if (!controller) return TLTask<platform::Value>::taskWithResult({});
  auto access = std::make_shared<Access>();
  return controller->getPersistenceGroupAsync()
      ->continueWithSuccessBlock([access](const auto& task) {
        access->group = task->result();
        return access->group->beginLockedContentAccessAsyncToDataForKey(kKey);
      })
      ->continueWithSuccessBlock([access](const Task&) {
        access->begun = true;
        return access->group->getDataAsyncForKey(kKey);
      })
      ->continueWithSuccessBlock([access](const Task& read) -> Task {
        const auto value = read->result();
        const auto* data = value.data();
        auto stored = data ? platform::stringFromUTF8Data(*data) : std::nullopt;
        // Anything but a UUID (empty, cut short, garbled) is no identifier, and would be sent as one.
        if (stored && isUUIDString(*stored)) return TLTask<platform::Value>::taskWithResult(*stored);
        auto identifier = newIdentifier();
        // The new identifier becomes the result only if the write succeeded. After a failed write
        // nothing is cached, so the next call makes another identifier.
        return access->group->setDataAsync(platform::dataFromString(identifier), kKey)
            ->continueWithSuccessResult(platform::Value(identifier));
      })
      ->continueWithBlock([self = shared_from_this(), access](const Task& outcome) {
        const auto value = outcome->result();
        const auto* identifier = value.string();
        // Any error, exception, cancellation or non-string result counts as failure: the cache is
        // cleared and the caller gets an empty value rather than the error.
        const bool succeeded =
            !outcome->error() && !outcome->exception() && !outcome->isCancelled() && identifier;
        self->setCached(succeeded ? std::optional<std::string>(*identifier) : std::nullopt);
        const platform::Value result = succeeded ? platform::Value(*identifier) : platform::Value();
        // The end step runs after success and failure alike, and the outcome is attached only
        // after it.
        return access->end()->continueWithResult(result);
      });
}

Task KMInstallationIdentifierStore::clearInstallationIdentifierAsync() {
  return taskQueue_.enqueue([self = shared_from_this()](const auto&) -> Task {
    // The cache is dropped first, so it stays empty even if removing the stored copy fails.
    self->setCached(std::nullopt);
    const auto source = self->dataSource_.lock();
    const auto controller = source ? source->persistenceController() : nullptr;
    if (!controller) return TLTask<platform::Value>::taskWithResult({});
    return controller->getPersistenceGroupAsync()->continueWithSuccessBlock([](const auto& task) -> Task {
      auto access = std::make_shared<Access>(Access{task->result()});
      return access->group->beginLockedContentAccessAsyncToDataForKey(kKey)
          ->continueWithSuccessBlock([access](const Task&) {
            access->begun = true;
            return access->group->removeDataAsyncForKey(kKey);
          })
          ->continueWithBlock([access](const Task&) { return access->end(); });
    });
  });
}

Task KMInstallationIdentifierStore::_clearCachedInstallationIdentifierAsync() {
  // Only the memory copy is forgotten. It is queued so that it cannot land in the middle of a
  // load.
  return taskQueue_.enqueue([self = shared_from_this()](const auto&) { self->setCached(std::nullopt); });
}
