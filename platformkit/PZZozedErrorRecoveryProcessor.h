#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace platformkit {

class PZZozedRequest;
class PZZozedErrorRecoveryProcessor;
class PZErrorRecoveryAttempter;

class PZZozedErrorRecoveryProcessorDelegate {
 public:
  virtual ~PZZozedErrorRecoveryProcessorDelegate() = default;
  virtual void processorDidAttemptRecovery(PZZozedErrorRecoveryProcessor& processor, bool didRecover,
                                           std::shared_ptr<platform::Error> error) = 0;
  virtual bool processorWillProcessError(PZZozedErrorRecoveryProcessor&, const platform::Error&) {
    return true;
  }
};

// Handles one Zozed AZI error for the connection: retries transient errors, offers the recovery options of
// recoverable ones, and shows the server's message for the others.
class PZZozedErrorRecoveryProcessor final
    : public std::enable_shared_from_this<PZZozedErrorRecoveryProcessor> {
 public:
  // Shows an alert (title, message, buttons) and answers the index of the button pressed; set by the
  // application's UI. Without one, no alert is shown and no option can be offered.
  using AlertPresenter = std::function<void(const std::string& title, const std::string& message,
                                            const std::vector<std::string>& buttons,
                                            std::function<void(std::size_t buttonIndex)> answer)>;
  static void setAlertPresenter(AlertPresenter presenter);

  // True when the processor took the error over and will report to the delegate.
  bool processError(const std::shared_ptr<platform::Error>& error, const PZZozedRequest& request,
                    std::shared_ptr<PZZozedErrorRecoveryProcessorDelegate> delegate);

 private:
  bool standardPath(const std::shared_ptr<platform::Error>& error);

  std::shared_ptr<PZErrorRecoveryAttempter> recoveryAttempter_;
  std::shared_ptr<platform::Error> error_;
  std::shared_ptr<PZZozedErrorRecoveryProcessorDelegate> delegate_;
};

}  // namespace platformkit
