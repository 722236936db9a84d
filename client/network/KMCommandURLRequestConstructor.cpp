/*
 * Builds backend requests in chained task stages. The headers come first: they are gathered on the
 * default executor from the command's extra headers, its session token and an installation id read
 * asynchronously from the store. The data request then adds the URL, the method and the encoded
 * JSON body. The upload request extends the data request with Content-Type and Content-Length.
 * Each later step is a success continuation, so a failing stage ends the chain with its error.
 */
#include "client/network/KMCommandURLRequestConstructor.h"

#include "client/network/KMHTTPURLRequestConstructor.h"
#include "client/network/KMRESTCommand.h"
#include "client/network/KMURLConstructor.h"
#include "client/object/KMPointerObjectEncoder.h"
#include "client/runtime/KMConstants.h"
#include "client/runtime/KMDevice.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/KMInstallationIdentifierStore.h"
#include "client/runtime/KMInstallationIdentifierStoreProvider.h"
#include "client/runtime/KMInternalUtils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"

KMCommandURLRequestConstructor::KMCommandURLRequestConstructor(
    Passkey, std::weak_ptr<KMInstallationIdentifierStoreProvider> dataSource)
    : dataSource_(std::move(dataSource)) {}

std::shared_ptr<KMCommandURLRequestConstructor> KMCommandURLRequestConstructor::constructorWithDataSource(
    std::weak_ptr<KMInstallationIdentifierStoreProvider> dataSource) {
  return std::make_shared<KMCommandURLRequestConstructor>(Passkey{}, std::move(dataSource));
}

// For example, a client version of 1.2 gives the value i1.2. Each app version header appears only
// when the bundle's info dictionary holds that key as a string; a missing or non-string value
// leaves the header out.
platform::HTTPHeaders KMCommandURLRequestConstructor::defaultURLRequestHeadersForApplicationId(
    const std::string& applicationId, const std::string& clientKey, const platform::Bundle& bundle) {
  platform::HTTPHeaders headers;
  headers.set("X-Kumo-Application-Id", applicationId);
  headers.set("X-Kumo-Client-Key", clientKey);
  headers.set("X-Kumo-Client-Version", "i" + std::string(KMClientVersion));
  headers.set("X-Kumo-OS-Version", KMDevice::currentDevice()->operatingSystemFullVersion());
  const auto& info = bundle.infoDictionary();
  if (const platform::Value* build = info.find("CFBundleVersion"); build && build->string())
    headers.set("X-Kumo-App-Build-Version", *build->string());
  if (const platform::Value* display = info.find("CFBundleShortVersionString"); display && display->string())
    headers.set("X-Kumo-App-Display-Version", *display->string());
  return headers;
}

std::shared_ptr<TLTask<platform::HTTPHeaders>>
KMCommandURLRequestConstructor::_getURLRequestHeadersAsyncForCommand(
    const std::shared_ptr<KMRESTCommand>& command) const {
  // The weak pointer is copied into the lambda so the task never reaches back into this object. It
  // is locked only when the executor runs the block.
  const auto dataSource = dataSource_;
  return TLTask<platform::HTTPHeaders>::taskFromExecutor(
      TLExecutor::defaultExecutor(),
      [command, dataSource]() -> std::shared_ptr<TLTask<platform::HTTPHeaders>> {
        platform::HTTPHeaders headers;
        // Only string-valued extra headers are copied; other values are dropped without an error.
        for (const auto& [name, value] : command->additionalRequestHeaders()) {
          if (const std::string* text = value.string()) headers.set(name, *text);
        }
        if (const auto token = command->sessionToken()) headers.set("X-Kumo-Session-Token", *token);
        const auto provider = dataSource.lock();
        const auto store = provider ? provider->installationIdentifierStore() : nullptr;
        // If the provider has been released or has no store, the request fails instead of going
        // out without an installation id.
        if (!store) {
          return TLTask<platform::HTTPHeaders>::taskWithError(KMErrorUtilities::errorWithCode(
              KMErrorCode::kInternalServer, "The installation id is not available."));
        }
        // Errors from the store skip this block and end the task unchanged. headers is captured by
        // value and marked mutable so that this copy receives the id.
        return store->getInstallationIdentifierAsync()->continueWithSuccessBlock(
            [headers](const std::shared_ptr<TLTask<platform::Value>>& task) mutable
            -> std::shared_ptr<TLTask<platform::HTTPHeaders>> {
              const platform::Value result = task->result();
              const std::string* identifier = result.string();
              if (!identifier) {
                return TLTask<platform::HTTPHeaders>::taskWithError(KMErrorUtilities::errorWithCode(
                    KMErrorCode::kInternalServer, "The installation id could not be read or written."));
              }
              headers.set("X-Kumo-Installation-Id", *identifier);
              return TLTask<platform::HTTPHeaders>::taskWithResult(headers);
            });
      });
}

KMCommandURLRequestConstructor::RequestTask KMCommandURLRequestConstructor::getDataURLRequestAsyncForCommand(
    const std::shared_ptr<KMRESTCommand>& command) const {
  return _getURLRequestHeadersAsyncForCommand(command)->continueWithSuccessBlock(
      [command](const std::shared_ptr<TLTask<platform::HTTPHeaders>>& task) {
        // For example, an httpPath of classes/Note gives the server URL plus /1/classes/Note, and
        // a command with no path targets /1/ itself.
        const std::string url = KMURLConstructor::URLFromAbsoluteString(
            KMInternalUtils::kumoServerURLString(), "/1/" + command->httpPath().value_or(""), std::nullopt);
        std::string method = command->httpMethod().value_or("GET");
        std::optional<platform::Value> body;
        if (auto parameters = command->parameters()) {
          // This is method tunnelling. When there are parameters, GET, HEAD and DELETE go out as
          // POST with the real method in _method, because urlRequestWithURL raises for a body on
          // any method but POST or PUT. For example, DELETE with {a:1} becomes POST with the body
          // {a:1,_method:DELETE}. Any other method that has parameters must already be POST or
          // PUT.
          if (method == "GET" || method == "HEAD" || method == "DELETE") {
            parameters->set("_method", method);
            method = "POST";
          }
          // Parameters go through the pointer object encoder before JSON serialisation. Without
          // parameters there is no body and the method stays as given.
          body =
              KMPointerObjectEncoder::objectEncoder()->encodeObject(platform::Value(std::move(*parameters)));
        }
        return KMHTTPURLRequestConstructor::urlRequestWithURL(url, method, task->result(), body);
      });
}

KMCommandURLRequestConstructor::RequestTask
KMCommandURLRequestConstructor::getFileUploadURLRequestAsyncForCommand(
    const std::shared_ptr<KMRESTCommand>& command, const std::optional<std::string>& contentType,
    const std::string& contentSourceFilePath) const {
  return getDataURLRequestAsyncForCommand(command)->continueWithSuccessBlock(
      [contentType, contentSourceFilePath](const std::shared_ptr<TLTask<platform::URLRequest>>& task)
          -> std::shared_ptr<TLTask<platform::URLRequest>> {
        platform::URLRequest request = task->result();
        // Content-Type is replaced only when a type is given. Otherwise the JSON type set for a
        // body stays, if there is one.
        if (contentType) request.headers.set("Content-Type", *contentType);
        platform::Error error;
        const auto size = KMInternalUtils::fileSizeOfFileAtPath(contentSourceFilePath, &error);
        // An unreadable file ends the task with the error that the size lookup filled in, before
        // Content-Length is set.
        if (!size) return TLTask<platform::URLRequest>::taskWithError(error);
        request.headers.set("Content-Length", std::to_string(*size));
        return TLTask<platform::URLRequest>::taskWithResult(request);
      });
}
