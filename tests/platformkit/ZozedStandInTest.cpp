// The stand-in's own rules: admin routes need the token, unknown paths answer an error object.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "ZozedFixture.h"

namespace platformkit::testing {
namespace {

long statusOf(const std::string& url, const std::string& certificate) {
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, certificate.c_str());
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  return status;
}

class ZozedStandInTest : public ZozedTest {};

TEST_F(ZozedStandInTest, AdminRoutesNeedTheTokenAndUnknownPathsAnswerAnError) {
  const std::string base = "https://127.0.0.1:" + std::to_string(zozed().port());
  EXPECT_EQ(statusOf(base + "/__admin/requests", zozed().certificatePath()), 401);
  EXPECT_EQ(statusOf(base + "/v2.5/nothing/here", zozed().certificatePath()), 404);
  EXPECT_TRUE(zozed().admin("GET", "/__admin/requests").isArray());
}

}  // namespace
}  // namespace platformkit::testing
