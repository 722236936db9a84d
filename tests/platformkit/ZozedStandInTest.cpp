// The stand-in's own rules: admin routes need the token, unknown paths answer an error object.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "ZozedFixture.h"

namespace platformkit::testing {
namespace {

// Sends a GET without the admin token and returns the HTTP status. The write callback throws the
// body away, and a status of 0 means the transfer itself failed.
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
  // Without the token header, the admin route answers 401 and an unknown public path answers 404.
  // The same admin route called through admin(), which sends the token, returns the request log as
  // an array.
  EXPECT_EQ(statusOf(base + "/__admin/requests", zozed().certificatePath()), 401);
  EXPECT_EQ(statusOf(base + "/v2.5/nothing/here", zozed().certificatePath()), 404);
  EXPECT_TRUE(zozed().admin("GET", "/__admin/requests").isArray());
}

TEST_F(ZozedStandInTest, AnActivitiesPostHasItsEventsFileParsedBack) {
  // Builds a multipart form with an event field and a custom_events_file file part. The file part
  // holds a JSON array of two events.
  CURL* curl = curl_easy_init();
  curl_mime* mime = curl_mime_init(curl);
  curl_mimepart* field = curl_mime_addpart(mime);
  curl_mime_name(field, "event");
  curl_mime_data(field, "CUSTOM_APP_EVENTS", CURL_ZERO_TERMINATED);
  curl_mimepart* file = curl_mime_addpart(mime);
  curl_mime_name(file, "custom_events_file");
  curl_mime_filename(file, "file");
  curl_mime_type(file, "content/unknown");
  curl_mime_data(file, R"([{"_eventName":"tap"},{"_eventName":"swipe"}])", CURL_ZERO_TERMINATED);
  const std::string url = "https://127.0.0.1:" + std::to_string(zozed().port()) + "/v2.5/4242/activities";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, zozed().certificatePath().c_str());
  curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION,
      +[](char*, std::size_t size, std::size_t count, void*) { return size * count; });
  long status = 0;
  // The easy handle and the mime are freed only after perform, since curl reads the mime parts
  // during the transfer.
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_mime_free(mime);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 200);
  // The server logs this one post and parses the file's JSON into an events array, so the second
  // entry's _eventName can be read back as a value.
  const auto requests = zozed().requests();
  ASSERT_EQ(requests.size(), 1u);
  const platform::Value& events = (*requests[0].dictionary())["events"];
  ASSERT_TRUE(events.array());
  ASSERT_EQ(events.array()->size(), 2u);
  EXPECT_EQ((*(*events.array())[1].dictionary())["_eventName"], platform::Value("swipe"));
}

}  // namespace
}  // namespace platformkit::testing
