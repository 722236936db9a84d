#pragma once

#include <exception>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platform {

// Misuse by a caller: thrown as a C++ exception, carrying the platform's name for the kind of misuse and
// the reason text exactly as given.
class Exception : public std::exception, public Object {
 public:
  static constexpr const char* kInvalidArgument = "NSInvalidArgumentException";
  static constexpr const char* kInternalInconsistency = "NSInternalInconsistencyException";
  static constexpr const char* kRange = "NSRangeException";
  static constexpr const char* kGeneric = "NSGenericException";

  Exception(std::string name, std::string reason, Dictionary userInfo = {});

  // Wraps whatever a block threw, so that foreign exceptions can be stored and re-raised like ours.
  static Exception fromCurrent();

  [[noreturn]] static void raise(std::string name, std::string reason, Dictionary userInfo = {});

  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const Dictionary& userInfo() const { return userInfo_; }
  // Where the exception was made; empty when the frames could not be read.
  const std::vector<std::string>& callStackSymbols() const { return callStackSymbols_; }

  const char* what() const noexcept override { return reason_.c_str(); }
  std::string description() const override { return reason_; }

 private:
  std::string name_;
  std::string reason_;
  Dictionary userInfo_;
  std::vector<std::string> callStackSymbols_;
};

}  // namespace platform
