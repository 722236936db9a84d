/*
 * Splits URL text into its parts with libcurl's URL parser. Schemes libcurl does not itself
 * support are kept, so application schemes parse too.
 */
#include "platformkit/internal/PZURL.h"

#include <curl/curl.h>

#include <memory>

namespace platformkit {

std::optional<PZURL> PZURL::parse(const std::string& text) {
  // The unique_ptr frees the handle on every return.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  const auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out;
    // A part libcurl cannot give comes back as the empty string, such as a missing query. Flags of
    // 0 leave the query percent-encoded.
    if (curl_url_get(handle.get(), which, &value, 0) == CURLUE_OK && value) out = value;
    curl_free(value);
    return out;
  };
  // absoluteString is libcurl's own rendering of the URL, which may differ from the input text.
  return PZURL{part(CURLUPART_URL), part(CURLUPART_SCHEME), part(CURLUPART_HOST), part(CURLUPART_PATH),
               part(CURLUPART_QUERY)};
}

}  // namespace platformkit
