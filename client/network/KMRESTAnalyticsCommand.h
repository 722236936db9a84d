/*
 * Declares the factories for analytics event requests. The three public ones differ only in how
 * they shape their parameters, and all of them go through the private helper.
 */
#pragma once

#include "client/network/KMRESTCommand.h"

// Analytics events; each carries "at", the time it happened, unless given one.
class KMRESTAnalyticsCommand : public KMRESTCommand {
 public:
  using KMRESTCommand::KMRESTCommand;

  static std::shared_ptr<KMRESTAnalyticsCommand> trackAppOpenedEventCommandWithPushHash(
      const std::optional<std::string>& pushHash, std::optional<std::string> sessionToken);
  static std::shared_ptr<KMRESTAnalyticsCommand> trackEventCommandWithEventName(
      const std::string& eventName, const std::optional<platform::Dictionary>& dimensions,
      std::optional<std::string> sessionToken);
  static std::shared_ptr<KMRESTAnalyticsCommand> trackCrashReportCommandWithBreakpadDumpParameters(
      const platform::Dictionary& parameters, std::optional<std::string> sessionToken);

  // Returns the subclass's name, which differs from that of the base command.
  std::string className() const override { return "KMRESTAnalyticsCommand"; }

 private:
  // Takes the dictionary by value so it can add the timestamp and then move the dictionary into
  // the command.
  static std::shared_ptr<KMRESTAnalyticsCommand> _trackEventCommandWithEventName(
      const std::string& eventName, platform::Dictionary parameters, std::optional<std::string> sessionToken);
};
