/*
 * Maps a failed system call's error code onto the platform's Cocoa-domain file error codes,
 * keeping the path and the original POSIX error beneath as an underlying error.
 */
#include "platform/foundation/FileError.h"

#include <cerrno>
#include <memory>

namespace platform {
namespace {

constexpr long long kFileReadUnknownError = 256;
constexpr long long kFileReadNoPermissionError = 257;
constexpr long long kFileWriteUnknownError = 512;
constexpr long long kFileWriteNoPermissionError = 513;
constexpr long long kFileWriteOutOfSpaceError = 640;

// A path component that is a file rather than a folder gives not_a_directory; both cases count as
// a missing item.
bool isMissing(const std::error_code& code) {
  return code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
}
bool isForbidden(const std::error_code& code) {
  // A read-only file system counts as a permission failure.
  return code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
         code == std::errc::read_only_file_system;
}

long long readErrorCode(const std::error_code& code) {
  // A missing item gives kFileReadNoSuchFileError, a forbidden one kFileReadNoPermissionError, and
  // anything else kFileReadUnknownError.
  if (isMissing(code)) return kFileReadNoSuchFileError;
  if (isForbidden(code)) return kFileReadNoPermissionError;
  return kFileReadUnknownError;
}

long long writeErrorCode(const std::error_code& code) {
  // The checks run in order: missing, then an existing or non-empty destination, then forbidden,
  // then out of space; any other code gives kFileWriteUnknownError.
  if (isMissing(code)) return kFileNoSuchFileError;
  if (code == std::errc::file_exists || code == std::errc::directory_not_empty)
    return kFileWriteFileExistsError;
  if (isForbidden(code)) return kFileWriteNoPermissionError;
  if (code == std::errc::no_space_on_device) return kFileWriteOutOfSpaceError;
  return kFileWriteUnknownError;
}

Error cocoaError(long long cocoaCode, const std::error_code& code, const std::string& path) {
  // The underlying error keeps the raw errno value, with the system's message as its description.
  auto underlying = std::make_shared<Error>("NSPOSIXErrorDomain", code.value(),
                                            Dictionary{{Error::kLocalizedDescriptionKey, code.message()}});
  return Error("NSCocoaErrorDomain", cocoaCode,
               Dictionary{{"NSFilePath", path}, {"NSUnderlyingError", std::move(underlying)}});
}

}  // namespace

Error fileReadError(const std::error_code& code, const std::string& path) {
  return cocoaError(readErrorCode(code), code, path);
}

Error fileWriteError(const std::error_code& code, const std::string& path) {
  return cocoaError(writeErrorCode(code), code, path);
}

Error invalidFileNameError(const std::string& path) {
  return Error("NSCocoaErrorDomain", kFileWriteInvalidFileNameError,
               Dictionary{{"NSFilePath", path},
                          {Error::kLocalizedDescriptionKey, "The file name \"" + path + "\" is invalid."}});
}

}  // namespace platform
