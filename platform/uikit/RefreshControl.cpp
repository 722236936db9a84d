/*
 * Turns a user's pull into a refresh, marking it refreshing before value-changed targets run.
 */
#include "platform/uikit/RefreshControl.h"

namespace platform {

void RefreshControl::userPullToRefresh() {
  if (refreshing_ || !isEnabled()) return;
  // Set before sending, so a handler sees isRefreshing() as true, and a second pull during the
  // handler is ignored.
  refreshing_ = true;
  sendActionsForControlEvents(kValueChanged);
}

}  // namespace platform
