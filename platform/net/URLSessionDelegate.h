#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"

namespace platform {

class URLSession;
class URLSessionTask;

// Told of each task's events on the session's serial delegate queue, in order: the response, its data in
// chunks, upload progress, and the completion last and exactly once.
class URLSessionDelegate {
 public:
  virtual ~URLSessionDelegate() = default;

  virtual void didReceiveResponse(URLSession&, const std::shared_ptr<URLSessionTask>&,
                                  const HTTPURLResponse&) {}
  virtual void didReceiveData(URLSession&, const std::shared_ptr<URLSessionTask>&, const Data&) {}
  virtual void didSendBodyData(URLSession&, const std::shared_ptr<URLSessionTask>&,
                               std::int64_t /*bytesSent*/, std::int64_t /*totalBytesSent*/,
                               std::int64_t /*totalBytesExpectedToSend*/) {}
  // No error means the exchange finished, whatever its status; a cancelled task ends with
  // URLError::kCancelled.
  virtual void didCompleteWithError(URLSession&, const std::shared_ptr<URLSessionTask>&,
                                    const std::optional<Error>& /*error*/) {}
};

}  // namespace platform
