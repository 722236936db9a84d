/*
 * Builds the kit's errors and the user-info keys they carry. key() turns each key name into one
 * process-long string, and the key getters hand out references to those strings. The convenience
 * constructors build a user-info dictionary and a default message, then pass both to the
 * dictionary overload of errorWithCode. That overload adds the developer message and the
 * underlying error and wraps everything in a platform::Error in the kit's domain.
 * errorIsNetworkError walks the underlying-error chain.
 */
#include "platformkit/PZError.h"

#include <map>

#include "platform/foundation/Format.h"
#include "platform/foundation/Mutex.h"
#include "platformkit/internal/PZConstants.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;

namespace {

// The returned reference stays valid because std::map nodes never move when others are inserted,
// and the map is heap-allocated and never freed, so it outlives static destruction. The
// transparent comparator lets find() take the C string without building a std::string. A second
// call with the same name returns the same string object.
const std::string& key(const char* name) {
  // One string per name, made on first use and kept for the process.
  static auto* keys = new std::map<std::string, std::string, std::less<>>;
  static platform::Mutex mutex;
  // The lock covers both the lookup and the insert, so two threads asking for a new name at once
  // cannot both emplace it.
  platform::MutexLock lock(mutex);
  auto found = keys->find(name);
  // The stored value is pzKey(".sdk:") with the name appended, so each key carries the kit's
  // prefix.
  if (found == keys->end()) found = keys->emplace(name, pzKey(".sdk:") + name).first;
  return found->second;
}

}  // namespace

const std::string& PZError::argumentCollectionKey() {
  return key("PZErrorArgumentCollectionKey");
}
const std::string& PZError::argumentNameKey() {
  return key("PZErrorArgumentNameKey");
}
const std::string& PZError::argumentValueKey() {
  return key("PZErrorArgumentValueKey");
}
const std::string& PZError::developerMessageKey() {
  return key("PZErrorDeveloperMessageKey");
}
const std::string& PZError::localizedDescriptionKey() {
  return key("PZErrorLocalizedDescriptionKey");
}
const std::string& PZError::localizedErrorTitleKey() {
  return key("PZErrorLocalizedErrorTitleKey");
}
const std::string& PZError::errorCategoryKey() {
  return key("PZZozedRequestErrorCategoryKey");
}
const std::string& PZError::zozedErrorCodeKey() {
  return key("PZZozedRequestErrorZozedErrorCode");
}
const std::string& PZError::zozedErrorSubcodeKey() {
  return key("PZZozedRequestErrorZozedErrorSubcode");
}
const std::string& PZError::HTTPStatusCodeKey() {
  return key("PZZozedRequestErrorHTTPStatusCodeKey");
}
const std::string& PZError::parsedJSONResponseKey() {
  return key("PZZozedRequestErrorParsedJSONResponseKey");
}

std::string PZError::errorDomain() {
  return pzKey(".sdk.core");
}

PZError::ErrorPtr PZError::errorWithCode(long long code, const std::optional<std::string>& message,
                                         ErrorPtr underlyingError) {
  // An empty user info. The message, when given, still becomes the developer message.
  return errorWithCode(code, Dictionary{}, message, std::move(underlyingError));
}

PZError::ErrorPtr PZError::errorWithCode(long long code, const Dictionary& userInfo,
                                         const std::optional<std::string>& message,
                                         ErrorPtr underlyingError) {
  // A copy, so the caller's dictionary is left alone. A message given here overwrites any
  // developer message already in userInfo.
  Dictionary info = userInfo;
  if (message) info.set(developerMessageKey(), *message);
  // Stored under the platform's underlying-error key, which is what errorIsNetworkError reads
  // back.
  if (underlyingError) info.set(kUnderlyingErrorKey, Value(underlyingError));
  return std::make_shared<platform::Error>(errorDomain(), code, std::move(info));
}

PZError::ErrorPtr PZError::invalidArgumentErrorWithName(const std::string& name, const Value& value,
                                                        const std::optional<std::string>& message,
                                                        ErrorPtr underlyingError) {
  Dictionary info;
  info.set(argumentNameKey(), name);
  info.set(argumentValueKey(), value);
  // With no message, both the name and the value are formatted with %@ into the default text.
  const std::string text = message ? *message : platform::format("Invalid value for %@: %@", name, value);
  return errorWithCode(kInvalidArgument, info, text, std::move(underlyingError));
}

PZError::ErrorPtr PZError::invalidCollectionErrorWithName(const std::string& name, const Value& collection,
                                                          const Value& item,
                                                          const std::optional<std::string>& message,
                                                          ErrorPtr underlyingError) {
  Dictionary info;
  info.set(argumentNameKey(), name);
  info.set(argumentValueKey(), item);
  info.set(argumentCollectionKey(), collection);
  // The default text names the offending item, the argument name and the whole collection.
  const std::string text =
      message ? *message
              : platform::format("Invalid item (%@) found in collection for %@: %@", item, name, collection);
  return errorWithCode(kInvalidArgument, info, text, std::move(underlyingError));
}

PZError::ErrorPtr PZError::requiredArgumentErrorWithName(const std::string& name,
                                                         const std::optional<std::string>& message,
                                                         ErrorPtr underlyingError) {
  const std::string text = message ? *message : platform::format("Value for %@ is required.", name);
  // A required argument is reported as an invalid argument whose value is an empty Value. With no
  // message the text is "Value for <name> is required.".
  return invalidArgumentErrorWithName(name, Value(), text, std::move(underlyingError));
}

PZError::ErrorPtr PZError::unknownErrorWithMessage(const std::string& message) {
  return errorWithCode(kUnknown, message);
}

// The underlying error is checked first, recursively, so a matching code anywhere down the chain
// makes the answer true. The recursion ends at an error whose underlying entry yields no error,
// since a null error returns false.
bool PZError::errorIsNetworkError(const ErrorPtr& error) {
  if (!error) return false;
  if (errorIsNetworkError(error->userInfo()[kUnderlyingErrorKey].object<platform::Error>())) return true;
  // Only the code is compared, not the domain. Any error in the chain whose code is one of these
  // nine counts as a network error.
  switch (error->code()) {
    case -1001:
    case -1003:
    case -1004:
    case -1005:
    case -1006:
    case -1009:
    case -1018:
    case -1019:
    case -1020:
      return true;
    default:
      return false;
  }
}

}  // namespace platformkit
