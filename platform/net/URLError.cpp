/*
 * Builds errors of the URL loading domain. make pairs a code with a fixed readable description,
 * stored under the localized-description key, and stores the failing URL under kFailingURLKey, so
 * callers can match on the code and show the text.
 */
#include "platform/net/URLError.h"

namespace platform {
namespace {

// Codes without their own text, kUnknown among them, get the generic unknown-error description.
const char* descriptionOf(long long code) {
  switch (code) {
    case URLError::kCancelled:
      return "cancelled";
    case URLError::kBadURL:
      return "unsupported URL";
    case URLError::kTimedOut:
      return "The request timed out.";
    case URLError::kUnsupportedURL:
      return "unsupported URL";
    case URLError::kCannotFindHost:
      return "A server with the specified hostname could not be found.";
    case URLError::kCannotConnectToHost:
      return "Could not connect to the server.";
    case URLError::kNetworkConnectionLost:
      return "The network connection was lost.";
    case URLError::kBadServerResponse:
      return "The server returned a bad response.";
    case URLError::kCannotOpenFile:
      return "The file could not be opened.";
    case URLError::kSecureConnectionFailed:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    default:
      return "An unknown error occurred.";
  }
}

}  // namespace

// The url is stored as given, so a request with an empty URL yields an empty failing-URL entry.
Error URLError::make(long long code, const std::string& url) {
  return Error(kDomain, code,
               Dictionary{{Error::kLocalizedDescriptionKey, descriptionOf(code)}, {kFailingURLKey, url}});
}

}  // namespace platform
