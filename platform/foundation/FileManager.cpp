/*
 * Performs file operations inside the sandbox root and reports each failure as a Cocoa-domain
 * Error. Every operation that can fail returns false or nullopt and fills the optional Error
 * out-parameter through fail. Errors come from errno, or from std::filesystem error codes,
 * translated by fileReadError or fileWriteError. A process-wide list of entitled application
 * groups, guarded by its own mutex, decides which group containers are returned.
 */
#include "platform/foundation/FileManager.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "platform/foundation/FileError.h"
#include "platform/foundation/Sandbox.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// Stored as a single '1' byte; isExcludedFromBackup accepts only that exact value.
constexpr const char* kExcludedFromBackupAttribute = "user.tavolin.excludedFromBackup";

struct Entitlements {
  std::mutex mutex;
  std::vector<std::string> groups;
};

// A function-local static, so the list starts empty and is built on first use.
Entitlements& entitlements() {
  static Entitlements instance;
  return instance;
}

// Reads errno at the moment of the call, so it must run before any other call that could overwrite
// errno.
std::error_code lastError() {
  return {errno, std::generic_category()};
}

// Always returns false, so callers can write "return fail(...)"; a null error pointer just drops
// the value.
bool fail(Error* error, Error value) {
  if (error) *error = std::move(value);
  return false;
}

bool itemExists(const fs::path& path) {
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling symlink counts as an existing item; a
  // failed query counts as absent.
  const auto type = fs::symlink_status(path, ignored).type();
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

// Renames without replacing; file systems that cannot do that in one call get a test first.
int renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // EINVAL is the answer of file systems without RENAME_NOREPLACE; any other failure, such as
  // EEXIST, is returned as it is.
  if (errno != EINVAL) return -1;
  if (itemExists(to)) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from.c_str(), to.c_str());
}

bool writeAll(int fd, const Data& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    // Interrupted writes are retried, and short writes continue from where they stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

bool writeInPlace(const Data& data, const fs::path& path, Error* error) {
  // O_TRUNC replaces existing content; the 0644 mode applies only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(error, fileWriteError(lastError(), path.string()));
  const bool written = writeAll(fd, data);
  // errno is captured before close can change it; it is used only when the write failed.
  const auto code = lastError();
  ::close(fd);
  return written || fail(error, fileWriteError(code, path.string()));
}

// A temporary file beside the destination, renamed over it once whole.
bool writeAtomically(const Data& data, const fs::path& path, Error* error) {
  // For /a/b.txt the template is /a/.b.txt.XXXXXX; mkostemp replaces the Xs inside the string's
  // own buffer, so the same string then names the file.
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return fail(error, fileWriteError(lastError(), path.string()));
  // mkostemp creates the file with mode 0600, so it is widened to match writeInPlace; fsync runs
  // before the rename.
  bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  auto code = lastError();
  // A failing close also fails the write, because write errors can surface there.
  written = ::close(fd) == 0 && written;
  if (written && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  // A failed write keeps its own errno; only a failed rename takes a fresh one. Either way the
  // temporary file is removed.
  if (written) code = lastError();
  ::unlink(temporary.c_str());
  return fail(error, fileWriteError(code, path.string()));
}

}  // namespace

fs::path FileManager::homeDirectory() {
  return sandboxRoot() / "Home";
}

fs::path FileManager::cachesDirectory() {
  return homeDirectory() / "Library" / "Caches";
}

std::optional<fs::path> FileManager::containerForApplicationGroup(const std::string& groupIdentifier) {
  // Rejects any identifier that could leave the AppGroups folder: empty, containing a slash, "."
  // or "..".
  if (groupIdentifier.empty() || groupIdentifier.find('/') != std::string::npos || groupIdentifier == "." ||
      groupIdentifier == "..")
    return std::nullopt;
  {
    auto& state = entitlements();
    std::lock_guard lock(state.mutex);
    // Only identifiers on the entitled list get a container; the lock is released before the path
    // is built.
    if (std::find(state.groups.begin(), state.groups.end(), groupIdentifier) == state.groups.end())
      return std::nullopt;
  }
  return sandboxRoot() / "AppGroups" / groupIdentifier;
}

void FileManager::setEntitledApplicationGroups(std::vector<std::string> groupIdentifiers) {
  auto& state = entitlements();
  std::lock_guard lock(state.mutex);
  // Replaces the whole list; an empty vector revokes every group.
  state.groups = std::move(groupIdentifiers);
}

bool FileManager::fileExistsAtPath(const fs::path& path, bool* isDirectory) {
  std::error_code code;
  // status follows links, so unlike itemExists a dangling symlink reports false; any error also
  // reports false.
  const auto status = fs::status(path, code);
  const bool found = !code && fs::exists(status);
  if (isDirectory) *isDirectory = found && fs::is_directory(status);
  return found;
}

bool FileManager::createDirectoryAtPath(const fs::path& path, Error* error) {
  std::error_code code;
  // create_directories does not fail on an existing directory, but it also leaves an existing file
  // in place, so the type is checked afterwards.
  fs::create_directories(path, code);
  if (code) return fail(error, fileWriteError(code, path.string()));
  if (!fs::is_directory(path, code))
    return fail(error, fileWriteError(std::make_error_code(std::errc::file_exists), path.string()));
  return true;
}

std::optional<Data> FileManager::contentsAtPath(const fs::path& path, Error* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(error, fileReadError(lastError(), path.string()));
    return std::nullopt;
  }
  Data data;
  struct stat info {};
  // The size is only a reservation hint; files that report zero size are still read to end of
  // file.
  if (::fstat(fd, &info) == 0 && info.st_size > 0) data.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const auto code = lastError();
      ::close(fd);
      fail(error, fileReadError(code, path.string()));
      return std::nullopt;
    }
    if (n == 0) break;
    data.insert(data.end(), buffer, buffer + n);
  }
  ::close(fd);
  return data;
}

bool FileManager::writeData(const Data& data, const fs::path& path, bool atomically, Error* error) {
  return atomically ? writeAtomically(data, path, error) : writeInPlace(data, path, error);
}

bool FileManager::copyItem(const fs::path& from, const fs::path& to, Error* error) {
  // A missing source is a read error on the source path, kFileReadNoSuchFileError.
  if (!itemExists(from))
    return fail(error,
                fileReadError(std::make_error_code(std::errc::no_such_file_or_directory), from.string()));
  if (itemExists(to))
    return fail(error, fileWriteError(std::make_error_code(std::errc::file_exists), to.string()));
  std::error_code code;
  // recursive copies whole folders, and copy_symlinks copies links as links rather than their
  // targets.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
  return !code || fail(error, fileWriteError(code, to.string()));
}

bool FileManager::moveItem(const fs::path& from, const fs::path& to, Error* error) {
  if (renameNoReplace(from, to) == 0) return true;
  const auto code = lastError();
  // Only a move across file systems falls through to copy and remove.
  if (code != std::errc::cross_device_link) {
    // The destination's existence is the caller's fault only when the source was there to move.
    const bool missingSource = !itemExists(from);
    // A missing source gives kFileNoSuchFileError for the source path; an existing destination
    // gives kFileWriteFileExistsError for the destination path.
    return fail(error, fileWriteError(
                           missingSource ? std::make_error_code(std::errc::no_such_file_or_directory) : code,
                           (missingSource ? from : to).string()));
  }
  if (!copyItem(from, to, error)) return false;
  // If removing the source fails, the copy stays at the destination and the error describes the
  // source.
  return removeItem(from, error);
}

bool FileManager::removeItem(const fs::path& path, Error* error) {
  if (!itemExists(path))
    return fail(error,
                fileWriteError(std::make_error_code(std::errc::no_such_file_or_directory), path.string()));
  std::error_code code;
  // remove_all deletes folders with everything in them; a missing item was already rejected as
  // kFileNoSuchFileError.
  fs::remove_all(path, code);
  return !code || fail(error, fileWriteError(code, path.string()));
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectoryAtPath(const fs::path& path,
                                                                               Error* error) {
  std::error_code code;
  // The iterator never yields "." or "..", and the names come back in the order the file system
  // gives, unsorted.
  fs::directory_iterator it(path, code);
  if (code) {
    fail(error, fileReadError(code, path.string()));
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(code)) {
    // A failed step ends the listing, and the partial list is discarded in favour of the error.
    if (code) break;
    names.push_back(it->path().filename().string());
  }
  if (code) {
    fail(error, fileReadError(code, path.string()));
    return std::nullopt;
  }
  return names;
}

bool FileManager::setExcludedFromBackup(const fs::path& path, Error* error) {
  if (!itemExists(path))
    return fail(error,
                fileWriteError(std::make_error_code(std::errc::no_such_file_or_directory), path.string()));
  const char flag = '1';
  if (::setxattr(path.c_str(), kExcludedFromBackupAttribute, &flag, 1, 0) == 0) return true;
  // A file system without extended attributes is one that no backup of the device reads from.
  if (errno == ENOTSUP) return true;
  return fail(error, fileWriteError(lastError(), path.string()));
}

bool FileManager::isExcludedFromBackup(const fs::path& path) {
  char flag = 0;
  // Reads at most one byte; a missing attribute, a read error or any other value gives false.
  return ::getxattr(path.c_str(), kExcludedFromBackupAttribute, &flag, 1) == 1 && flag == '1';
}

}  // namespace platform
