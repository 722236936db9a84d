/*
 * Builds analytics event requests. Each public factory puts its inputs into a parameter dictionary
 * of its own shape. It then passes that dictionary to one private helper, which adds a timestamp
 * if none is given and sends a POST to events/ followed by the event name.
 */
#include "client/network/KMRESTAnalyticsCommand.h"

std::shared_ptr<KMRESTAnalyticsCommand> KMRESTAnalyticsCommand::_trackEventCommandWithEventName(
    const std::string& eventName, platform::Dictionary parameters, std::optional<std::string> sessionToken) {
  // A caller-supplied "at" is kept as it is; only a missing one is set to the current time.
  if (!parameters.contains("at")) parameters.set("at", platform::Date::now());
  return commandWithHTTPPath<KMRESTAnalyticsCommand>("events/" + eventName, "POST", std::move(parameters),
                                                     std::move(sessionToken));
}

std::shared_ptr<KMRESTAnalyticsCommand> KMRESTAnalyticsCommand::trackAppOpenedEventCommandWithPushHash(
    const std::optional<std::string>& pushHash, std::optional<std::string> sessionToken) {
  platform::Dictionary parameters;
  // With no push hash, the parameters hold nothing but the timestamp the helper adds.
  if (pushHash) parameters.set("push_hash", *pushHash);
  return _trackEventCommandWithEventName("AppOpened", std::move(parameters), std::move(sessionToken));
}

std::shared_ptr<KMRESTAnalyticsCommand> KMRESTAnalyticsCommand::trackEventCommandWithEventName(
    const std::string& eventName, const std::optional<platform::Dictionary>& dimensions,
    std::optional<std::string> sessionToken) {
  platform::Dictionary parameters;
  // The dimensions are nested under one key rather than merged, so a dimension named "at" does not
  // replace the timestamp.
  if (dimensions) parameters.set("dimensions", *dimensions);
  return _trackEventCommandWithEventName(eventName, std::move(parameters), std::move(sessionToken));
}

std::shared_ptr<KMRESTAnalyticsCommand>
KMRESTAnalyticsCommand::trackCrashReportCommandWithBreakpadDumpParameters(
    const platform::Dictionary& parameters, std::optional<std::string> sessionToken) {
  // The crash parameters are nested whole under "breakpadDump", and the event name is fixed.
  return _trackEventCommandWithEventName("_CrashReport", platform::Dictionary{{"breakpadDump", parameters}},
                                         std::move(sessionToken));
}
