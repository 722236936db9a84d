/*
 * Turns a code and message, or a backend error reply, into a Kumo-domain error whose user info is
 * the whole reply plus a localized description; errorWithCode only packs its arguments into such a
 * reply.
 */
#include "client/runtime/KMErrorUtilities.h"

#include "client/runtime/KMConstants.h"
#include "client/runtime/KMLogger.h"

std::shared_ptr<platform::Error> KMErrorUtilities::errorWithCode(long long code, const std::string& message,
                                                                 bool shouldLog) {
  return errorFromResult(platform::Dictionary{{"code", code}, {"error", message}}, shouldLog);
}

std::shared_ptr<platform::Error> KMErrorUtilities::errorFromResult(const platform::Dictionary& result,
                                                                   bool shouldLog) {
  const long long code = result["code"].integerValue();
  const platform::Value& message = result["error"];
  if (shouldLog) {
    KMLogger::sharedLogger()->logMessageWithLevel(KMLoggingLevelError, KMLoggingTagCommon,
                                                  "%@ (Code: %ld, Version: %@)", message, code,
                                                  KMClientVersion);
  }
  platform::Dictionary userInfo = result;
  // A nil message leaves the user info without a localized description instead of storing nil
  // there.
  if (!message.isNil()) userInfo.set(platform::Error::kLocalizedDescriptionKey, message);
  return std::make_shared<platform::Error>(kErrorDomain, code, std::move(userInfo));
}
