#pragma once

#include <memory>
#include <string>

#include "platform/foundation/NotificationCenter.h"

namespace platformkit {

// Turns the task library's measurement notifications into implicit app events named "tl_" and the event's
// name; an inbound app-link navigation also records its source application for the time-spent data.
class PZTaskletsMeasurementEventListener {
  struct Token {};

 public:
  // The task library's reverse-domain prefix, which the notification's name begins with.
  static constexpr const char* kNotificationName = "com.kumo.tasklets.measurement_event";

  static std::shared_ptr<PZTaskletsMeasurementEventListener> defaultListener();
  // The key with every character but letters, digits, blank, "_" and "-" made "-", trimmed of blanks and "-".
  static std::string cleanedKey(const std::string& key);

  explicit PZTaskletsMeasurementEventListener(Token) {}
  ~PZTaskletsMeasurementEventListener();
  PZTaskletsMeasurementEventListener(const PZTaskletsMeasurementEventListener&) = delete;
  PZTaskletsMeasurementEventListener& operator=(const PZTaskletsMeasurementEventListener&) = delete;

  static void logAppEventForNotification(const platform::NotificationCenter::Notification& notification);

 private:
  std::shared_ptr<platform::NotificationCenter::Observer> observer_;
};

}  // namespace platformkit
