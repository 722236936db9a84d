/*
 * Restores a user from a file: its session token and auth data are read under either key spelling,
 * then the generic object decoding runs. The token takes "session_token" when that holds a string,
 * else "sessionToken"; auth data takes "auth_data", else "authData", decoded and applied with
 * replace. Objects that are not users go straight to the base logic.
 */
#include "client/user/KMUserFileCodingLogic.h"

#include "client/object/KMDecoder.h"
#include "client/user/KMUser.h"

std::shared_ptr<KMUserFileCodingLogic> KMUserFileCodingLogic::codingLogic() {
  return std::make_shared<KMUserFileCodingLogic>();
}

void KMUserFileCodingLogic::updateObject(const std::shared_ptr<KMObject>& object,
                                         const platform::Dictionary& dictionary, const KMDecoder& decoder) {
  if (const auto user = std::dynamic_pointer_cast<KMUser>(object)) {
    // Files prefer the older keys, unlike the keychain item, which prefers the newer ones.
    const platform::Value* token = dictionary.find("session_token");
    // For example {"session_token": 5, "sessionToken": "abc"} falls back and gives the token
    // "abc".
    if (!token || !token->string()) token = dictionary.find("sessionToken");
    if (token && token->string()) user->_setSessionToken(*token->string());
    const platform::Value* authData = dictionary.find("auth_data");
    // Unlike the token, any "auth_data" value blocks the fallback, even one that is not a
    // dictionary.
    if (!authData) authData = dictionary.find("authData");
    if (authData) {
      const platform::Value decoded = decoder.decodeObject(*authData);
      // With replace, the file's entries take the place of the user's data and links; decoded
      // values that are not dictionaries are ignored.
      if (const platform::Dictionary* entries = decoded.dictionary())
        user->_applyAuthDataEntries(*entries, true);
    }
  }
  KMObjectFileCodingLogic::updateObject(object, dictionary, decoder);
}
