/*
 * Turns a finished data task's body and HTTP status into a command result or an error before the
 * base delegate's taskDidFinish runs. The body must be UTF-8 and JSON, and failing that ends the
 * task with the parse error. Otherwise the stored error, the status and the JSON choose between a
 * rewrapped transport error, the result, the backend's error or a fallback internal-server error.
 */
#include "client/network/KMURLSessionJSONDataTaskDelegate.h"

#include "client/network/KMCommandResult.h"
#include "client/runtime/KMErrorUtilities.h"
#include "platform/foundation/JSON.h"

namespace {

// Checks only byte structure: the lead byte's high bits give the length, and each following byte
// must be 10xxxxxx. For example, 0xC3 0xA9 passes because 0xC3>>5 is 6, giving length 2, while a
// lone 0xE2 at the end fails because i+3 runs past the size.
bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const int length = byte < 0x80         ? 1
                       : (byte >> 5) == 6  ? 2
                       : (byte >> 4) == 14 ? 3
                       : (byte >> 3) == 30 ? 4
                                           : 0;
    if (!length || i + length > text.size()) return false;
    for (int k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::shared_ptr<KMURLSessionJSONDataTaskDelegate> KMURLSessionJSONDataTaskDelegate::taskDelegateForDataTask(
    std::shared_ptr<platform::URLSessionTask> dataTask, const std::shared_ptr<TLCancellationToken>& token) {
  auto delegate = std::make_shared<KMURLSessionJSONDataTaskDelegate>(Passkey{}, std::move(dataTask));
  delegate->observe(token);
  return delegate;
}

std::shared_ptr<platform::Error> KMURLSessionJSONDataTaskDelegate::transportError(
    const platform::Error& error, long statusCode) {
  // The caller's error is kept under both keys. For example, status 0 (no response) and 502 are
  // temporary, but 404 is not.
  auto original = std::make_shared<platform::Error>(error);
  platform::Dictionary result{{"code", 100},
                              {"originalError", platform::Value(original)},
                              {"NSUnderlyingError", platform::Value(original)},
                              {"temporary", statusCode >= 500 || statusCode < 400}};
  const std::string message = error.localizedDescription();
  if (!message.empty()) result.set("error", message);
  return KMErrorUtilities::errorFromResult(result);
}

void KMURLSessionJSONDataTaskDelegate::taskDidFinish() {
  platform::Value json;
  if (!memory_.empty()) {
    // Bytes that are not UTF-8 have no text and cannot be JSON.
    const bool text = isValidUTF8(memory_);
    if (text) setResponseString(memory_);
    platform::Error parseError;
    json = text ? platform::JSON::parse(memory_, &parseError) : platform::Value();
    // A parse failure ends here, before the status is looked at and without transportError. When
    // parsing was skipped or left no domain, a malformed-data error is built instead.
    if (json.isNil() && !error_) {
      if (parseError.domain().empty()) {
        parseError =
            platform::Error(platform::JSON::kErrorDomain, platform::JSON::kErrorCodeMalformed,
                            {{platform::Error::kLocalizedDescriptionKey, "The data is not valid UTF-8."}});
      }
      error_ = std::make_shared<platform::Error>(parseError);
      KMURLSessionDataTaskDelegate::taskDidFinish();
      return;
    }
  }
  const auto response = this->response();
  // No response gives status 0, which matches no branch below and so ends in the fallback error.
  // Because of this, a status from 200 to 399 means response is non-null when it is dereferenced.
  const long status = response ? response->statusCode : 0;
  if (error_) {
    error_ = transportError(*error_, status);
  } else if (status >= 200 && status < 400) {
    result_ = platform::Value(KMCommandResult::commandResultWithResult(json, memory_, *response));
  } else if (status >= 400 && json.dictionary() && json.dictionary()->contains("error")) {
    platform::Dictionary reply = *json.dictionary();
    reply.set("temporary", status >= 500);
    error_ = KMErrorUtilities::errorFromResult(reply);
  }
  if (!error_ && result_.isNil()) {
    // An empty body gives no text to show: say which status was refused rather than nothing.
    const auto text = responseString();
    const std::string message =
        text && !text->empty() ? *text : "Response status code was unacceptable: " + std::to_string(status);
    error_ = KMErrorUtilities::errorWithCode(KMErrorCode::kInternalServer, message);
  }
  KMURLSessionDataTaskDelegate::taskDidFinish();
}
