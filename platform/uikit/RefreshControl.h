#pragma once

#include "platform/uikit/Control.h"

namespace platform {

// Pull to refresh on a table: the user's pull begins refreshing and sends value-changed.
class RefreshControl : public Control {
 public:
  explicit RefreshControl(Passkey key) : Control(key) {}
  std::string kind() const override { return "refreshControl"; }

  bool isRefreshing() const { return refreshing_; }
  void beginRefreshing() { refreshing_ = true; }
  void endRefreshing() { refreshing_ = false; }
  // Does nothing while refreshing or disabled.
  void userPullToRefresh();

 private:
  bool refreshing_ = false;
};

}  // namespace platform
