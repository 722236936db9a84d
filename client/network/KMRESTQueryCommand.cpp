/*
 * Turns find options into request parameters and builds find and count commands on classes/<name>;
 * the count command reuses a find command's path, method, token and parameters.
 */
#include "client/network/KMRESTQueryCommand.h"

#include "client/object/KMPointerObjectEncoder.h"

namespace {

// std::set keeps its members in ascending order already.
std::string joined(const std::set<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) {
    // Commas go only between keys: {"b","a"} joins to "a,b", and an empty set gives an empty
    // string.
    if (!text.empty()) text += ",";
    text += key;
  }
  return text;
}

}  // namespace

platform::Dictionary KMRESTQueryCommand::findCommandParametersWithOrder(
    const std::string& order, const platform::Dictionary& conditions,
    const std::optional<std::set<std::string>>& selectedKeys, const std::set<std::string>& includedKeys,
    std::int64_t limit, std::int64_t skip, const platform::Dictionary& extraOptions, bool tracingEnabled) {
  platform::Dictionary parameters;
  if (!order.empty()) parameters.set("order", order);
  // A present but empty key set still sends keys as an empty string, unlike the included keys,
  // which are left out when empty.
  if (selectedKeys) parameters.set("keys", joined(*selectedKeys));
  if (!includedKeys.empty()) parameters.set("include", joined(includedKeys));
  // A negative limit sends none, while zero is sent; both limit and skip are cut to 32 bits.
  if (limit >= 0) parameters.set("limit", std::to_string(static_cast<std::int32_t>(limit)));
  if (skip > 0) parameters.set("skip", std::to_string(static_cast<std::int32_t>(skip)));
  if (tracingEnabled) parameters.set("trace", "1");
  // Extra options are copied after the fixed ones and can replace them, but a where key among them
  // is replaced when conditions are given.
  for (const auto& [key, value] : extraOptions) parameters.set(key, value);
  if (!conditions.empty()) {
    platform::Dictionary where;
    const auto encoder = KMPointerObjectEncoder::objectEncoder();
    for (const auto& [key, value] : conditions) where.set(key, encoder->encodeObject(value));
    parameters.set("where", std::move(where));
  }
  return parameters;
}

std::shared_ptr<KMRESTQueryCommand> KMRESTQueryCommand::findCommandForClassWithName(
    const std::string& className, const std::string& order, const platform::Dictionary& conditions,
    const std::optional<std::set<std::string>>& selectedKeys, const std::set<std::string>& includedKeys,
    std::int64_t limit, std::int64_t skip, const platform::Dictionary& extraOptions, bool tracingEnabled,
    std::optional<std::string> sessionToken) {
  return commandWithHTTPPath<KMRESTQueryCommand>(
      "classes/" + className, "GET",
      findCommandParametersWithOrder(order, conditions, selectedKeys, includedKeys, limit, skip, extraOptions,
                                     tracingEnabled),
      std::move(sessionToken));
}

std::shared_ptr<KMRESTQueryCommand> KMRESTQueryCommand::countCommandFromFindCommand(
    const KMRESTCommand& findCommand) {
  platform::Dictionary parameters = findCommand.parameters().value_or(platform::Dictionary{});
  parameters.set("count", "1");
  // Limit 0 with count 1 asks for the count alone; skip is dropped while where, order, keys and
  // include are kept.
  parameters.set("limit", "0");
  parameters.remove("skip");
  return commandWithHTTPPath<KMRESTQueryCommand>(findCommand.httpPath(), findCommand.httpMethod(),
                                                 std::move(parameters), findCommand.sessionToken());
}
