// The pieces a connection is built from: request flags, the multipart body, the error table and the token
// a batch carries.
#include <gtest/gtest.h>

#include "ZozedFixture.h"
#include "platform/foundation/JSON.h"
#include "platformkit/PZErrorConfiguration.h"
#include "platformkit/PZSettings.h"
#include "platformkit/token/PZAccessToken.h"
#include "platformkit/zozed/PZZozedRequest.h"
#include "platformkit/zozed/PZZozedRequestBody.h"
#include "platformkit/zozed/PZZozedRequestConnection.h"
#include "platformkit/zozed/PZZozedRequestDataAttachment.h"

namespace platformkit::testing {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

class RequestPiecesTest : public ZozedTest {};

TEST_F(RequestPiecesTest, FlagsAddToTheSettingsDefault) {
  // A global setting, and the request created next takes it into its flags.
  PZSettings::setZozedErrorRecoveryDisabled(true);
  const auto request =
      PZZozedRequest::create("me", {}, std::string("t"), std::nullopt, ZozedRequestFlagKeepTokenOnError);
  // The settings switch and KeepTokenOnError together give 12.
  EXPECT_EQ(request->flags(), 12u);
  request->setZozedErrorRecoveryDisabled(false);
  // Clearing recovery on this one request drops the value from 12 to 4, and KeepTokenOnError's
  // share stays.
  EXPECT_EQ(request->flags(), 4u);
}

TEST_F(RequestPiecesTest, BodyPartsEndWithTheDelimiterThatOpensTheNext) {
  const std::string b = PZZozedRequestBody::kBoundary;
  // A new body holds no bytes at all, not even a boundary.
  PZZozedRequestBody body;
  EXPECT_TRUE(body.data().empty());
  // Each part opens with "--", the boundary and CRLF, and ends with CRLF, "--", the boundary and
  // CRLF. The body therefore ends on a delimiter and has no closing "--".
  body.appendWithKeyFormValue("batch_app_id", "1", nullptr);
  body.appendWithKeyDataAttachmentValue(
      "file", PZZozedRequestDataAttachment({'x'}, std::nullopt, std::nullopt), nullptr);
  const std::string expected =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"batch_app_id\"\r\n\r\n1\r\n--" + b +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file\"\r\n"
      "Content-Type: content/unknown\r\n\r\nx\r\n--" +
      b + "\r\n";
  EXPECT_EQ(std::string(body.data().begin(), body.data().end()), expected);
}

TEST_F(RequestPiecesTest, ErrorTableDefaultsAndMerges) {
  PZErrorConfiguration configuration;
  // The built-in table maps code 190 with subcode 1 to the login action and code 341 to a
  // transient category. Code 100 has no entry.
  EXPECT_EQ(configuration.recoveryConfigurationForCode("190", "1", nullptr)->recoveryActionName(), "login");
  EXPECT_EQ(configuration.recoveryConfigurationForCode("341", std::nullopt, nullptr)->errorCategory(),
            ZozedErrorCategory::Transient);
  EXPECT_EQ(configuration.recoveryConfigurationForCode("100", std::nullopt, nullptr), nullptr);
  // Parsed entries add to the table and do not replace it. Only subcode 459 of code 190 changes to
  // the "other" category, and subcode 460 still falls back to login.
  configuration.parseArray(Array{
      Dictionary{{"name", "other"}, {"items", Array{Dictionary{{"code", 190}, {"subcodes", Array{459}}}}}}});
  EXPECT_EQ(configuration.recoveryConfigurationForCode("190", "459", nullptr)->errorCategory(),
            ZozedErrorCategory::Other);
  EXPECT_EQ(configuration.recoveryConfigurationForCode("190", "460", nullptr)->recoveryActionName(), "login");
  // The request's parameters carry an app ID and client token joined by "|". With that request,
  // code 102 yields no entry.
  const auto request =
      PZZozedRequest::create("me", Dictionary{{"access_token", std::string(kAppID) + "|" + kClientToken}});
  EXPECT_EQ(configuration.recoveryConfigurationForCode("102", std::nullopt, request.get()), nullptr);
}

TEST_F(RequestPiecesTest, BatchTokenIsTheFirstUserTokenAndClientTokensStayInTheirEntries) {
  seedServerConfiguration();
  int calls = 0;
  // Counts completions and ignores what they carry.
  const auto count = [&calls](auto, const Value&, auto) { ++calls; };
  auto connection = PZZozedRequestConnection::create();
  connection->addRequest(
      PZZozedRequest::create("me", Dictionary{{"fields", "id"}}, std::nullopt, std::nullopt, 0), count);
  connection->addRequest(PZZozedRequest::create("me/permissions", Dictionary{{"fields", ""}},
                                                std::string("user-token"), std::nullopt, 0),
                         count);
  connection->start();
  ASSERT_TRUE(waitFor([&] { return calls == 2; }));
  const auto log = zozed().requests();
  // The connection sends one batch, so the first logged request holds its parameters.
  const auto& batch = *(*log[0].dictionary())["params"].dictionary();
  // The batch-level token is the user token from the second request.
  EXPECT_EQ(batch["access_token"], Value("user-token"));
  const Value entries = platform::JSON::parse(*batch["batch"].string());
  const std::string first = *(*(*entries.array())[0].dictionary())["relative_url"].string();
  const std::string second = *(*(*entries.array())[1].dictionary())["relative_url"].string();
  // The entry that came without a token carries the app and client token in its URL, with "|"
  // percent-encoded as "%7C".
  EXPECT_NE(first.find(std::string("access_token=") + kAppID + "%7C" + kClientToken), std::string::npos)
      << first;
  // The entry whose token is already the batch token gets none in its URL.
  EXPECT_EQ(second.find("access_token"), std::string::npos) << second;
}

TEST_F(RequestPiecesTest, DefaultTimeoutIgnoresNegativeValues) {
  const double before = PZZozedRequestConnection::defaultConnectionTimeout();
  // A negative value is ignored, so new connections keep the earlier default timeout.
  PZZozedRequestConnection::setDefaultConnectionTimeout(-1);
  EXPECT_EQ(PZZozedRequestConnection::create()->timeout(), before);
}

}  // namespace
}  // namespace platformkit::testing
