/*
 * Dispatches selector names to registered closures, and reads and writes outlets by key, raising
 * an exception for any unknown name. exposeSelector fills the methods table. performSelector looks
 * a name up and calls a copy of its method. performSelectorAfterDelay queues that same call on the
 * main dispatch queue, and the queued closure holds a shared pointer to the receiver. Outlets map
 * each key to a setter and getter pair built by the header's exposeOutlet template, so the
 * key-value methods here only look up and forward.
 */
#include "platform/uikit/Responder.h"

#include <chrono>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

bool Responder::respondsToSelector(const std::string& selector) const {
  return methods_.contains(selector);
}

void Responder::performSelector(const std::string& selector, const Value& object) {
  const auto found = methods_.find(selector);
  if (found == methods_.end()) {
    // The message names the receiver's class, the selector and the instance description.
    Exception::raise(
        Exception::kInvalidArgument,
        "-[" + className() + " " + selector + "]: unrecognized selector sent to instance " + description());
  }
  // A copy, so that the method may replace itself or the receiver's table while it runs.
  const Method method = found->second;
  method(object);
}

void Responder::performSelectorAfterDelay(const std::string& selector, const Value& object,
                                          double delaySeconds) {
  // A negative delay is clamped to zero. For example, 0.25 seconds becomes 250,000,000
  // nanoseconds, and duration_cast truncates any fraction below a nanosecond.
  const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(delaySeconds < 0 ? 0 : delaySeconds));
  // shared_from_this needs the responder to be owned by a shared pointer, which the make factory
  // provides. The captured pointer keeps the receiver alive until the call runs, and the selector
  // and object are captured by value.
  DispatchQueue::main()->after(delay, [receiver = shared_from_this(), selector, object] {
    receiver->performSelector(selector, object);
  });
}

void Responder::setValueForKey(const Value& value, const std::string& key) {
  const auto found = outlets_.find(key);
  if (found == outlets_.end()) {
    Exception::raise("NSUnknownKeyException", "[" + description() +
                                                  " setValue:forUndefinedKey:]: this class is not key value "
                                                  "coding-compliant for the key " +
                                                  key + ".");
  }
  // The setter built by exposeOutlet clears the field on nil or null, and raises when the object
  // is not of the outlet's type.
  found->second.set(value);
}

Value Responder::valueForKey(const std::string& key) const {
  const auto found = outlets_.find(key);
  if (found == outlets_.end()) {
    Exception::raise("NSUnknownKeyException", "[" + description() +
                                                  " valueForUndefinedKey:]: this class is not key value "
                                                  "coding-compliant for the key " +
                                                  key + ".");
  }
  // The getter gives an empty Value when the outlet's field is null.
  return found->second.get();
}

void Responder::exposeSelector(std::string selector, Method method) {
  // Exposing a selector again replaces the earlier method under that name.
  methods_[std::move(selector)] = std::move(method);
}

void Responder::exposeSelector(std::string selector, std::function<void()> method) {
  // Wraps the argument-free method so that both overloads share one table type; the argument sent
  // to it is discarded.
  methods_[std::move(selector)] = [method = std::move(method)](const Value&) { method(); };
}

void Responder::raiseOutletType(const std::string& key, const Value& value) const {
  Exception::raise(Exception::kInvalidArgument,
                   "outlet " + key + " of " + description() + " cannot hold " + value.description());
}

}  // namespace platform
