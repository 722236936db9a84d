#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platformkit/bridge/PZBridgeAPIProtocol.h"

namespace platformkit {

enum class PZBridgeAPIProtocolType : unsigned { kNative = 0, kWeb = 1 };

// One dialog asked of the social network's native app or web dialogs: the method, its arguments and the
// protocol that carries them; its random action id ties the reply to it. Immutable.
class PZBridgeAPIRequest {
  struct Token {};

 public:
  using ProtocolMap =
      std::map<std::pair<PZBridgeAPIProtocolType, std::string>, std::shared_ptr<const PZBridgeAPIProtocol>>;

  // None when no protocol serves the type and scheme, or a native app for the scheme is not installed.
  static std::shared_ptr<const PZBridgeAPIRequest> bridgeAPIRequestWithProtocolType(
      PZBridgeAPIProtocolType protocolType, const std::string& scheme, const std::string& methodName,
      const std::optional<std::string>& methodVersion, const platform::Dictionary& parameters,
      const platform::Dictionary& userInfo);
  // None without a protocol.
  static std::shared_ptr<const PZBridgeAPIRequest> create(std::shared_ptr<const PZBridgeAPIProtocol> protocol,
                                                          PZBridgeAPIProtocolType protocolType,
                                                          const std::string& scheme,
                                                          const std::string& methodName,
                                                          const std::optional<std::string>& methodVersion,
                                                          const platform::Dictionary& parameters,
                                                          const platform::Dictionary& userInfo);
  static const ProtocolMap& protocolMap();

  PZBridgeAPIRequest(Token, std::shared_ptr<const PZBridgeAPIProtocol> protocol,
                     PZBridgeAPIProtocolType protocolType, std::string scheme, std::string methodName,
                     std::optional<std::string> methodVersion, platform::Dictionary parameters,
                     platform::Dictionary userInfo);

  // The URL to open, carrying the cipher key for the reply. Raises InvalidOperationException when the
  // application id or the application's URL scheme is missing.
  std::optional<std::string> requestURL(std::shared_ptr<platform::Error>* error) const;

  const std::shared_ptr<const PZBridgeAPIProtocol>& protocol() const { return protocol_; }
  PZBridgeAPIProtocolType protocolType() const { return protocolType_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& methodName() const { return methodName_; }
  const std::optional<std::string>& methodVersion() const { return methodVersion_; }
  const platform::Dictionary& parameters() const { return parameters_; }
  const platform::Dictionary& userInfo() const { return userInfo_; }
  const std::string& actionID() const { return actionID_; }

 private:
  static std::shared_ptr<const PZBridgeAPIProtocol> protocolForType(PZBridgeAPIProtocolType type,
                                                                    const std::string& scheme);

  const std::shared_ptr<const PZBridgeAPIProtocol> protocol_;
  const PZBridgeAPIProtocolType protocolType_;
  const std::string scheme_;
  const std::string methodName_;
  const std::optional<std::string> methodVersion_;
  const platform::Dictionary parameters_;
  const platform::Dictionary userInfo_;
  const std::string actionID_;
};

}  // namespace platformkit
