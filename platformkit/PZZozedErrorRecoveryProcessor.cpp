/*
 * Chooses what to do with a failed request from its error's category. Category 0 shows a plain OK
 * alert if the request used the current token, then returns false. Category 1 reports success to
 * the delegate at once. Category 2 shows the error's recovery options and passes the chosen index
 * to the error's recovery attempter. Alerts go through one process-wide presenter and are always
 * posted to the main queue. The delegate is moved out when it is notified, so it hears back at
 * most once per processError call.
 */
#include "platformkit/PZZozedErrorRecoveryProcessor.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Mutex.h"
#include "platformkit/PZError.h"
#include "platformkit/PZErrorRecoveryAttempter.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZTypeUtility.h"
#include "platformkit/token/PZAccessToken.h"
#include "platformkit/zozed/PZZozedRequest.h"

namespace platformkit {

using platform::Value;

namespace {

// The presenter may be empty; alerts are then skipped, and category 2 returns false.
struct Presenter {
  platform::Mutex mutex;
  PZZozedErrorRecoveryProcessor::AlertPresenter presenter GUARDED_BY(mutex);
};

Presenter& presenter() {
  static auto* instance = new Presenter;
  return *instance;
}

PZZozedErrorRecoveryProcessor::AlertPresenter currentPresenter() {
  platform::MutexLock lock(presenter().mutex);
  return presenter().presenter;
}

// Errors from requests made with a different token, or made when no token is current, show no
// alert.
bool isCurrentToken(const PZZozedRequest& request) {
  const auto token = PZAccessToken::currentAccessToken();
  return token && request.tokenString() == token->tokenString();
}

}  // namespace

void PZZozedErrorRecoveryProcessor::setAlertPresenter(AlertPresenter alertPresenter) {
  platform::MutexLock lock(presenter().mutex);
  presenter().presenter = std::move(alertPresenter);
}

bool PZZozedErrorRecoveryProcessor::processError(
    const std::shared_ptr<platform::Error>& error, const PZZozedRequest& request,
    std::shared_ptr<PZZozedErrorRecoveryProcessorDelegate> delegate) {
  // Replaces any earlier delegate. A delegate that returns false stops processing before the
  // category is read.
  delegate_ = std::move(delegate);
  if (delegate_ && !delegate_->processorWillProcessError(*this, *error)) return false;
  const auto& info = error->userInfo();
  const auto category = PZTypeUtility::unsignedIntegerValue(info[PZError::errorCategoryKey()]);
  if (category == 0) {
    const auto message = PZTypeUtility::stringValue(info[PZError::localizedDescriptionKey()]);
    if (isCurrentToken(request) && message) {
      const std::string title =
          PZTypeUtility::stringValue(info[PZError::localizedErrorTitleKey()]).value_or("");
      const std::string ok = PZInternalUtility::localizedString("ErrorRecovery.Alert.OK", "OK");
      if (auto show = currentPresenter())
        platform::DispatchQueue::main()->async(
            [show, title, message = *message, ok] { show(title, message, {ok}, [](std::size_t) {}); });
    }
    return false;
  }
  if (category == 1) {
    // Moved out before the call, so delegate_ is already empty while the delegate runs.
    auto delegateToCall = std::move(delegate_);
    if (delegateToCall) delegateToCall->processorDidAttemptRecovery(*this, true, nullptr);
    return true;
  }
  if (category == 2) {
    if (!isCurrentToken(request)) return false;
    recoveryAttempter_ = info[PZError::kRecoveryAttempterKey].object<PZErrorRecoveryAttempter>();
    return standardPath(error);
  }
  // Any other category returns false and leaves the delegate held.
  return false;
}

// Needs a non-empty options array, an attempter and a presenter; without any of them it returns
// false without an alert. Non-string options become empty titles, so ["Retry", 5] shows buttons
// "Retry" and "".
bool PZZozedErrorRecoveryProcessor::standardPath(const std::shared_ptr<platform::Error>& error) {
  const auto* options = error->userInfo()[PZError::kLocalizedRecoveryOptionsKey].array();
  auto show = currentPresenter();
  if (!options || options->empty() || !recoveryAttempter_ || !show) return false;
  error_ = error;
  std::vector<std::string> buttons;
  for (const auto& option : *options) buttons.push_back(PZTypeUtility::stringValue(option).value_or(""));
  const std::string message =
      PZTypeUtility::stringValue(error->userInfo()[PZError::kLocalizedRecoverySuggestionKey]).value_or("");
  // Capturing self keeps the processor alive until the user chooses and the attempter reports
  // back; the index passed on is the option's position.
  platform::DispatchQueue::main()->async([self = shared_from_this(), show, message, buttons] {
    show("", message, buttons, [self](std::size_t index) {
      self->recoveryAttempter_->attemptRecoveryFromError(self->error_, index, [self](bool didRecover) {
        // Moved out so the delegate is released after this one notification.
        auto delegate = std::move(self->delegate_);
        if (delegate) delegate->processorDidAttemptRecovery(*self, didRecover, self->error_);
      });
    });
  });
  return true;
}

}  // namespace platformkit
