// The backend behind the HTTP layer: routes a request to objects, users or sessions, runs each request in
// its own transaction (reads side by side, writes one at a time), and answers failures in the JSON error
// form.
#pragma once

#include <string>
#include <vector>

#include "Accounts.h"
#include "ApiRequest.h"
#include "Database.h"
#include "Objects.h"

namespace devserver {

class Backend {
 public:
  static constexpr std::size_t kMaxBatchRequests = 50;

  explicit Backend(Database& database) : database_(database) {}

  // Safe to call from any thread.
  ApiReply handle(const ApiRequest& request);
  void reset();

 private:
  ApiReply handleOne(const ApiRequest& request);
  ApiReply batch(const ApiRequest& request);

  Database& database_;
};

ApiReply errorReply(int status, int code, const std::string& message);

}  // namespace devserver
