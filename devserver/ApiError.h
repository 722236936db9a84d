// A failed request as the backend answers it: an HTTP status plus the JSON {"code", "error"} body.
#pragma once

#include <stdexcept>
#include <string>

namespace devserver {

// The codes the client knows; the numbers are part of the protocol.
namespace code {
constexpr int kInternal = 1;
constexpr int kObjectNotFound = 101;
constexpr int kInvalidQuery = 102;
constexpr int kInvalidClassName = 103;
constexpr int kMissingObjectId = 104;
constexpr int kInvalidKeyName = 105;
constexpr int kInvalidPointer = 106;
constexpr int kInvalidJSON = 107;
constexpr int kCommandUnavailable = 108;
constexpr int kIncorrectType = 111;
constexpr int kObjectTooLarge = 116;
constexpr int kOperationForbidden = 119;
constexpr int kInvalidACL = 123;
constexpr int kInvalidEmail = 125;
constexpr int kDuplicateValue = 137;
constexpr int kInvalidRoleName = 139;
constexpr int kUsernameMissing = 200;
constexpr int kPasswordMissing = 201;
constexpr int kUsernameTaken = 202;
constexpr int kEmailTaken = 203;
constexpr int kEmailMissing = 204;
constexpr int kEmailNotFound = 205;
constexpr int kAccountAlreadyLinked = 208;
constexpr int kInvalidSessionToken = 209;
}  // namespace code

class ApiError : public std::runtime_error {
 public:
  ApiError(int status, int code, const std::string& message)
      : std::runtime_error(message), status_(status), code_(code) {}
  int status() const { return status_; }
  int code() const { return code_; }

 private:
  int status_;
  int code_;
};

// Most failures are a plain 400; not found is always 404 so that a client can tell it apart by status too.
inline ApiError badRequest(int code, const std::string& message) {
  return ApiError(400, code, message);
}
inline ApiError notFound(const std::string& message = "Object not found.") {
  return ApiError(404, code::kObjectNotFound, message);
}

}  // namespace devserver
