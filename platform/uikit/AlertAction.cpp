/*
 * Builds an action as a shared_ptr through the private Token, the only way outside code can make
 * one.
 */
#include "platform/uikit/AlertAction.h"

namespace platform {

std::shared_ptr<AlertAction> AlertAction::actionWithTitle(std::string title, Style style, Handler handler) {
  return std::make_shared<AlertAction>(Token{}, std::move(title), style, std::move(handler));
}

}  // namespace platform
