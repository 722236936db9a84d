#include "platform/foundation/FileError.h"

#include <cerrno>

namespace platform {
namespace {

constexpr long long kFileReadUnknownError = 256;
constexpr long long kFileReadNoPermissionError = 257;
constexpr long long kFileReadNoSuchFileError = 260;

long long readErrorCode(const std::error_code& code) {
  if (code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory)
    return kFileReadNoSuchFileError;
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted)
    return kFileReadNoPermissionError;
  return kFileReadUnknownError;
}

}  // namespace

Error fileReadError(const std::error_code& code, const std::string& path) {
  auto underlying = std::make_shared<Error>("NSPOSIXErrorDomain", code.value(),
                                            Dictionary{{Error::kLocalizedDescriptionKey, code.message()}});
  return Error("NSCocoaErrorDomain", readErrorCode(code),
               Dictionary{{"NSFilePath", path}, {"NSUnderlyingError", std::move(underlying)}});
}

}  // namespace platform
