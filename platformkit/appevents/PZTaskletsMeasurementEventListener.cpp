/*
 * Turns measurement notifications into implicit app events. defaultListener builds one listener
 * and subscribes the static handler to the notification name. The handler takes the string
 * "event_name" and the "event_args" dictionary, cleans each argument key and logs "tl_" plus the
 * name. An "al_nav_in" event also records its "sourceApplication" in PZTimeSpentData as an
 * app-link launch. The destructor unsubscribes the observer.
 */
#include "platformkit/appevents/PZTaskletsMeasurementEventListener.h"

#include "platformkit/appevents/PZAppEvents.h"
#include "platformkit/appevents/PZTimeSpentData.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;

std::shared_ptr<PZTaskletsMeasurementEventListener> PZTaskletsMeasurementEventListener::defaultListener() {
  // The function-local static is built once, thread-safely, on the first call, so the handler is
  // registered only once however often defaultListener is called.
  static const auto listener = [] {
    auto made = std::make_shared<PZTaskletsMeasurementEventListener>(Token{});
    made->observer_ = platform::NotificationCenter::defaultCenter().addObserverForName(
        kNotificationName, &PZTaskletsMeasurementEventListener::logAppEventForNotification);
    return made;
  }();
  return listener;
}

PZTaskletsMeasurementEventListener::~PZTaskletsMeasurementEventListener() {
  if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

// Example: " a.b! " becomes " a-b- " after replacement and trims to "a-b"; an empty key, or one of
// only blanks and dashes, gives "".
std::string PZTaskletsMeasurementEventListener::cleanedKey(const std::string& key) {
  std::string cleaned = key;
  for (char& c : cleaned) {
    const bool kept = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == ' ' || c == '_' || c == '-';
    if (!kept) c = '-';
  }
  const auto first = cleaned.find_first_not_of(" -");
  if (first == std::string::npos) return "";
  return cleaned.substr(first, cleaned.find_last_not_of(" -") - first + 1);
}

void PZTaskletsMeasurementEventListener::logAppEventForNotification(
    const platform::NotificationCenter::Notification& notification) {
  const Value* name = notification.userInfo.find("event_name");
  // A notification without a string event name is dropped without logging anything.
  if (!name || !name->string()) return;
  const Value* arguments = notification.userInfo.find("event_args");
  // When "event_args" is missing or is not a dictionary, the event is still logged, with no
  // parameters.
  const Dictionary* args = arguments ? arguments->dictionary() : nullptr;
  if (*name->string() == "al_nav_in" && args)
    if (const Value* source = args->find("sourceApplication"); source && source->string())
      PZTimeSpentData::setSourceApplication(*source->string(), true);
  Dictionary parameters;
  if (args)
    for (const auto& [key, value] : *args) parameters.set(cleanedKey(key), value);
  PZAppEvents::logImplicitEvent("tl_" + *name->string(), std::nullopt, parameters, nullptr);
}

}  // namespace platformkit
