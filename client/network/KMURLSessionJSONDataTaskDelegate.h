#pragma once

#include "client/network/KMURLSessionDataTaskDelegate.h"

// Turns a JSON reply into a command result, or into the backend's error, a transport error or the parse
// error, by the status and the body.
class KMURLSessionJSONDataTaskDelegate : public KMURLSessionDataTaskDelegate {
 public:
  using KMURLSessionDataTaskDelegate::KMURLSessionDataTaskDelegate;

  static std::shared_ptr<KMURLSessionJSONDataTaskDelegate> taskDelegateForDataTask(
      std::shared_ptr<platform::URLSessionTask> dataTask, const std::shared_ptr<TLCancellationToken>& token);

  // The client error for a transport failure: code 100, temporary unless the server answered below 500
  // with a 4xx status.
  static std::shared_ptr<platform::Error> transportError(const platform::Error& error, long statusCode);

 protected:
  void taskDidFinish() override;
};
