/*
 * Holds one backend reply as an immutable shared object. It keeps the decoded JSON value, the text
 * it was parsed from and the HTTP response, all fixed at construction and read through const
 * reference getters.
 */
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"

// The parsed reply of a data or upload command: the JSON body, its text and the HTTP response.
class KMCommandResult : public platform::Object {
  // A private tag type. make_shared needs a public constructor, but only this class can name
  // Passkey, so instances come only from commandResultWithResult.
  struct Passkey {};

 public:
  KMCommandResult(Passkey, platform::Value result, std::string resultString,
                  platform::HTTPURLResponse response)
      : result_(std::move(result)),
        resultString_(std::move(resultString)),
        httpResponse_(std::move(response)) {}

  static std::shared_ptr<KMCommandResult> commandResultWithResult(platform::Value result,
                                                                  std::string resultString,
                                                                  platform::HTTPURLResponse httpResponse) {
    return std::make_shared<KMCommandResult>(Passkey{}, std::move(result), std::move(resultString),
                                             std::move(httpResponse));
  }

  const platform::Value& result() const { return result_; }
  const std::string& resultString() const { return resultString_; }
  const platform::HTTPURLResponse& httpResponse() const { return httpResponse_; }

  std::string className() const override { return "KMCommandResult"; }

 private:
  const platform::Value result_;
  const std::string resultString_;
  const platform::HTTPURLResponse httpResponse_;
};
