#pragma once

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/foundation/Exception.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platform {

// Base of views, controllers and the application delegate: methods exposed by selector name (so that
// storyboards, controls and delayed performs reach them) and outlets set by key.
class Responder : public Object, public std::enable_shared_from_this<Responder> {
 protected:
  // Only the factory below makes responders, so every one is owned by a shared pointer.
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Method = std::function<void(const Value& argument)>;

  template <class T, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    auto object = std::make_shared<T>(Passkey{}, std::forward<Args>(args)...);
    static_cast<Responder&>(*object).didMake();
    return object;
  }

  explicit Responder(Passkey) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  bool respondsToSelector(const std::string& selector) const;
  // An unknown selector raises NSInvalidArgumentException, as the platform's runtime did.
  void performSelector(const std::string& selector, const Value& object = {});
  // Runs on the main run loop after at least the delay; the receiver and the object are held until then.
  void performSelectorAfterDelay(const std::string& selector, const Value& object, double delaySeconds);

  // Outlets: an unknown key raises NSUnknownKeyException.
  void setValueForKey(const Value& value, const std::string& key);
  Value valueForKey(const std::string& key) const;
  bool hasOutlet(const std::string& key) const { return outlets_.contains(key); }

  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder() { return false; }
  virtual bool resignFirstResponder() { return true; }
  virtual bool isFirstResponder() const { return false; }

  template <class T = Responder>
  std::shared_ptr<T> self() {
    return std::static_pointer_cast<T>(shared_from_this());
  }

 protected:
  // Runs once the object is owned, so that it may hand out shared pointers to itself.
  virtual void didMake() {}

  void exposeSelector(std::string selector, Method method);
  // A selector without an argument; it ignores the object it may be sent.
  void exposeSelector(std::string selector, std::function<void()> method);
  template <class T>
  void exposeOutlet(std::string key, std::shared_ptr<T>& field) {
    Outlet outlet;
    outlet.set = [this, &field, key](const Value& value) {
      if (value.isNil() || value.isNull()) {
        field.reset();
        return;
      }
      auto typed = std::dynamic_pointer_cast<T>(value.object());
      if (!typed) raiseOutletType(key, value);
      field = std::move(typed);
    };
    outlet.get = [&field]() -> Value { return field ? Value(field) : Value(); };
    outlets_[std::move(key)] = std::move(outlet);
  }

 private:
  struct Outlet {
    std::function<void(const Value&)> set;
    std::function<Value()> get;
  };
  [[noreturn]] void raiseOutletType(const std::string& key, const Value& value) const;

  std::unordered_map<std::string, Method> methods_;
  std::unordered_map<std::string, Outlet> outlets_;
};

}  // namespace platform
