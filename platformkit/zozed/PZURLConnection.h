#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace platformkit {

// One HTTP transfer over libcurl, on a thread of its own. Exactly one handler call, with the error or with
// the response and its body, on the delegate queue when one is set, else on the main queue; none after
// cancel. Hosts of the Zozed AZI are sent to the port in $TAVOLIN_ZOZED_PORT on loopback when it is set,
// trusting the certificate file in $TAVOLIN_ZOZED_CA_FILE (tests and the run command set both).
class PZURLConnection final : public std::enable_shared_from_this<PZURLConnection> {
  struct Token {};

 public:
  struct Request {
    std::string url;
    std::string method = "GET";
    platform::Data body;
    std::vector<std::pair<std::string, std::string>> headers;
    double timeout = 60;
  };
  struct Response {
    long statusCode = 0;
    std::string MIMEType;
  };
  // The platform's URL-loading error domain and the codes the kit tells apart.
  static constexpr const char* kURLErrorDomain = "NSURLErrorDomain";
  using Handler =
      std::function<void(std::shared_ptr<PZURLConnection> connection, std::shared_ptr<platform::Error> error,
                         std::optional<Response> response, const platform::Data& data)>;

  static std::shared_ptr<PZURLConnection> create(Request request, Handler handler);
  PZURLConnection(Token, Request request, Handler handler);

  void start();
  void cancel();
  void setDelegateQueue(std::shared_ptr<platform::DispatchQueue> queue);
  std::uint64_t loggerSerialNumber() const { return serialNumber_; }

 private:
  void run();
  void deliver(std::shared_ptr<platform::Error> error, std::optional<Response> response, platform::Data data);

  // Constant after construction.
  const Request request_;
  const std::uint64_t requestStartTime_;
  const std::uint64_t serialNumber_;
  std::atomic<bool> cancelled_{false};
  // Guarded by mutex_.
  platform::Mutex mutex_;
  Handler handler_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::DispatchQueue> delegateQueue_ GUARDED_BY(mutex_);
};

}  // namespace platformkit
