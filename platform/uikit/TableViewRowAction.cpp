/*
 * Creates row actions through the factory, and runs an action's handler with the action itself and
 * the chosen row's index path.
 */
#include "platform/uikit/TableViewRowAction.h"

namespace platform {

std::shared_ptr<TableViewRowAction> TableViewRowAction::rowActionWithStyle(Style style, std::string title,
                                                                           Handler handler) {
  return std::make_shared<TableViewRowAction>(Token{}, style, std::move(title), std::move(handler));
}

void TableViewRowAction::perform(const IndexPath& indexPath) {
  // Does nothing when there is no handler. shared_from_this needs the action to be owned by a
  // shared_ptr, which the factory ensures.
  if (handler_) handler_(shared_from_this(), indexPath);
}

}  // namespace platform
