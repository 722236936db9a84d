// The backend behind the HTTP layer: routes a request to objects, users or sessions, runs each request in
// its own transaction under one lock, and answers failures in the JSON error form.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "Accounts.h"
#include "ApiRequest.h"
#include "Objects.h"
#include "Storage.h"

namespace devserver {

class Backend {
 public:
  static constexpr std::size_t kMaxBatchRequests = 50;

  explicit Backend(Storage& storage) : storage_(storage), accounts_(storage), objects_(storage, accounts_) {}

  // Safe to call from any thread.
  ApiReply handle(const ApiRequest& request);
  void reset();

 private:
  ApiReply handleOne(const ApiRequest& request);
  ApiReply route(const ApiRequest& request, const Caller& caller);
  ApiReply routeClass(const std::string& className, const std::vector<std::string>& rest,
                      const ApiRequest& request, const Caller& caller);
  ApiReply batch(const ApiRequest& request);

  std::mutex mutex_;
  Storage& storage_;
  Accounts accounts_;
  Objects objects_;
};

ApiReply errorReply(int status, int code, const std::string& message);

}  // namespace devserver
