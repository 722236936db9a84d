/*
 * Keeps one cipher key per installation, held in memory under a mutex and persisted in the user
 * defaults. cipherKey returns the memory copy. Failing that, it uses the stored key if that key
 * still builds a PZCrypto, and otherwise generates and saves a new one. decryptResponseForRequest
 * opens a reply's "cipher" with that key. The additional data ties the plaintext to the bundle
 * identifier, app ID, "bridge", the method name and the version. forgetKeyInMemory only drops the
 * memory copy, so the next cipherKey rereads the defaults.
 */
#include "platformkit/bridge/PZBridgeAPICrypto.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/UserDefaults.h"
#include "platformkit/PZError.h"
#include "platformkit/PZSettings.h"
#include "platformkit/bridge/PZBridgeAPIRequest.h"
#include "platformkit/internal/PZCrypto.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZTypeUtility.h"
#include "platformkit/internal/PZUtility.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;

namespace {

struct KeyState {
  platform::Mutex mutex;
  std::optional<std::string> key GUARDED_BY(mutex);
};

KeyState& keyState() {
  static auto* state = new KeyState;
  return *state;
}

platform::Data utf8(const std::string& text) {
  return platform::Data(text.begin(), text.end());
}

}  // namespace

void PZBridgeAPICrypto::addCipherKeyToQueryParameters(Dictionary& queryParameters) {
  queryParameters.set(kCipherKeyKey, cipherKey());
}

std::optional<Dictionary> PZBridgeAPICrypto::decryptResponseForRequest(
    const PZBridgeAPIRequest& request, const std::optional<Dictionary>& queryParameters,
    std::shared_ptr<platform::Error>* error) {
  // The error is cleared first, so callers never see a stale one on success.
  if (error) *error = nullptr;
  // Missing query parameters behave like an empty dictionary, which has no "cipher" and comes back
  // empty.
  const Dictionary parameters = queryParameters.value_or(Dictionary{});
  const Value* cipher = parameters.find("cipher");
  if (!cipher) return parameters;
  const auto cipherText = PZTypeUtility::stringValue(*cipher);
  const auto version = PZTypeUtility::stringValue(parameters["version"]);
  const std::string key = cipherKey();
  // A cipher or version that is not text is refused before any decryption, and the error carries
  // the whole query.
  if (!cipherText || !version) {
    if (error)
      *error =
          PZError::errorWithCode(PZError::kEncryption, Dictionary{{PZError::argumentValueKey(), parameters}},
                                 std::string(kDecryptionFailedMessage), nullptr);
    return std::nullopt;
  }
  const auto bundle = platform::Bundle::mainBundle();
  const std::string bundleIdentifier = bundle ? bundle->bundleIdentifier().value_or("") : "";
  const std::string appID = PZSettings::appID().value_or("");
  // Example: bundle "app.bundle", app ID "123", method "share", version "2" gives
  // "app.bundle:123:bridge:share:2". A reply sealed for any other method or version fails to open.
  const std::string additionalData =
      bundleIdentifier + ":" + appID + ":bridge:" + request.methodName() + ":" + *version;
  const auto crypto = PZCrypto::withMasterKey(key);
  const auto plain = crypto ? crypto->decrypt(*cipherText, utf8(additionalData)) : std::nullopt;
  const std::string plainText = plain ? std::string(plain->begin(), plain->end()) : std::string();
  // What opens is another application's text: it must at least be UTF-8 to be read as a query.
  if (plain && PZInternalUtility::isValidUTF8(plainText)) {
    Dictionary result = PZUtility::dictionaryWithQueryString(plainText);
    // The decrypted query's own "version" is overwritten with the outer one, the value that was
    // bound into the additional data.
    result.set("version", *version);
    return result;
  }
  if (error)
    *error = PZError::errorWithCode(
        PZError::kEncryption,
        Dictionary{{PZError::argumentValueKey(), Dictionary{{"cipher", *cipherText},
                                                            {"bundleIdentifier", bundleIdentifier},
                                                            {"appID", appID},
                                                            {"host", "bridge"},
                                                            {"methodName", request.methodName()},
                                                            {"version", *version}}}},
        std::string(kDecryptionFailedMessage), nullptr);
  return std::nullopt;
}

void PZBridgeAPICrypto::reset() {
  resetCipherKey();
}

// The memory copy is checked under the lock, but the user defaults are read outside it.
std::string PZBridgeAPICrypto::cipherKey() {
  {
    platform::MutexLock lock(keyState().mutex);
    if (keyState().key) return *keyState().key;
  }
  const Value stored = platform::UserDefaults::standardUserDefaults()->objectForKey(kCipherKeyKey);
  // A stored key that no longer reads as a master key would refuse every reply from now on: replace it.
  if (const std::string* text = stored.string(); text && PZCrypto::withMasterKey(*text)) {
    platform::MutexLock lock(keyState().mutex);
    // If another thread set a key meanwhile, that key is kept, so both callers return the same
    // value.
    if (!keyState().key) keyState().key = *text;
    return *keyState().key;
  }
  return resetCipherKey();
}

std::string PZBridgeAPICrypto::resetCipherKey() {
  // The memory copy is updated before the user defaults, so this process uses the new key at once.
  const std::string key = PZCrypto::makeMasterKey();
  {
    platform::MutexLock lock(keyState().mutex);
    keyState().key = key;
  }
  platform::UserDefaults::standardUserDefaults()->setObject(kCipherKeyKey, key);
  return key;
}

void PZBridgeAPICrypto::forgetKeyInMemory() {
  platform::MutexLock lock(keyState().mutex);
  // The user defaults keep the key, so it is reloaded from them rather than replaced.
  keyState().key.reset();
}

}  // namespace platformkit
