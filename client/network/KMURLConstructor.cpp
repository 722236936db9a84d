/*
 * Parses the base with the libcurl URL API, replaces its path and query where given, and returns
 * the rebuilt URL text.
 */
#include "client/network/KMURLConstructor.h"

#include <curl/curl.h>

#include <memory>

#include "platform/foundation/Exception.h"

std::string KMURLConstructor::URLFromAbsoluteString(const std::string& string,
                                                    const std::optional<std::string>& path,
                                                    const std::optional<std::string>& query) {
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  const auto fail = [&] {
    platform::Exception::raise(platform::Exception::kInvalidArgument, "Invalid URL: " + string);
  };
  // With no flags curl needs a scheme, so a string like a/b fails here; the handle is released by
  // the unique_ptr on every exit.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, string.c_str(), 0) != CURLUE_OK) fail();
  if (path && curl_url_set(url.get(), CURLUPART_PATH, path->c_str(), 0) != CURLUE_OK) fail();
  if (query && curl_url_set(url.get(), CURLUPART_QUERY, query->c_str(), 0) != CURLUE_OK) fail();
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) fail();
  std::string result(text);
  curl_free(text);
  return result;
}
