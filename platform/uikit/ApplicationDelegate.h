#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Application.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/Responder.h"
#include "platform/uikit/Window.h"

namespace platform {

// What the application loop tells the application's delegate; every hook does nothing by default.
class ApplicationDelegate : public Responder {
 public:
  explicit ApplicationDelegate(Passkey key) : Responder(key) {}

  virtual std::shared_ptr<Window> window() const { return window_; }
  virtual void setWindow(std::shared_ptr<Window> window) { window_ = std::move(window); }

  // Its answer does not fail the launch.
  virtual bool applicationDidFinishLaunchingWithOptions(Application&, const std::optional<Dictionary>&) {
    return true;
  }
  virtual void applicationDidBecomeActive(Application&) {}
  virtual void applicationWillResignActive(Application&) {}
  virtual void applicationDidEnterBackground(Application&) {}
  virtual void applicationWillEnterForeground(Application&) {}
  virtual void applicationWillTerminate(Application&) {}
  virtual bool applicationOpenURL(Application&, const std::string& /*url*/,
                                  const std::optional<std::string>& /*sourceApplication*/,
                                  const Value& /*annotation*/) {
    return false;
  }

 private:
  std::shared_ptr<Window> window_;
};

}  // namespace platform
