// The kit's URL, query-string, JSON and hash helpers.
#include <gtest/gtest.h>

#include "../support/LogCapture.h"
#include "ZozedFixture.h"
#include "platform/foundation/Exception.h"
#include "platformkit/PZSettings.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZMath.h"
#include "platformkit/internal/PZTypeUtility.h"
#include "platformkit/internal/PZUtility.h"
#include "platformkit/zozed/PZZozedRequest.h"

namespace platformkit::testing {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;

class UtilityTest : public KitTest {};

TEST_F(UtilityTest, URLsOnTheAZIHosts) {
  // A path without a version gets the default v2.5 prefix.
  EXPECT_EQ(PZInternalUtility::plazaURLWithHostPrefix("zozed", "me", {}, std::nullopt, nullptr),
            std::optional<std::string>("https://zozed.plazakit.net/v2.5/me"));
  // A path that already carries a version keeps it.
  EXPECT_EQ(PZInternalUtility::plazaURLWithHostPrefix("zozed", "/v2.3/me", {}, std::nullopt, nullptr),
            std::optional<std::string>("https://zozed.plazakit.net/v2.3/me"));
  PZSettings::setPlazaDomainPart("beta");
  // The domain part goes between the host prefix and the base domain, and the prefix's trailing
  // dot is not doubled.
  EXPECT_EQ(PZInternalUtility::plazaURLWithHostPrefix("zozed.", "me", {}, std::nullopt, nullptr),
            std::optional<std::string>("https://zozed.beta.plazakit.net/v2.5/me"));
}

TEST_F(UtilityTest, QueryStrings) {
  // Keys come out sorted, a before b, and the space is encoded as %20.
  EXPECT_EQ(PZUtility::queryStringWithDictionary(Dictionary{{"b", 2}, {"a", "x y"}}, nullptr),
            std::optional<std::string>("a=x%20y&b=2"));
  // Both '+' and '/' are percent-encoded.
  EXPECT_EQ(PZUtility::URLEncode("a+b/c"), "a%2Bb%2Fc");
  // The empty pair between && is skipped, a bare key gets an empty value, and a value is split at
  // its first '=' only before being decoded, so %41= becomes A=.
  EXPECT_EQ(PZUtility::dictionaryWithQueryString("a=1&&b&c=%41="),
            (Dictionary{{"a", "1"}, {"b", ""}, {"c", "A="}}));
  // Even with no parameters a '?' is appended.
  EXPECT_EQ(PZZozedRequest::serializeURL("me", {}), "me?");
  // A path that already has a query gets the new parameters after '&'.
  EXPECT_EQ(PZZozedRequest::serializeURL("me?fields=id", Dictionary{{"a", "b"}}), "me?fields=id&a=b");
  // For POST, the Data parameter is left out of the URL and only a=b remains in the query.
  EXPECT_EQ(PZZozedRequest::serializeURL("me", Dictionary{{"blob", platform::Data{1}}, {"a", "b"}}, "POST"),
            "me?a=b");
}

TEST_F(UtilityTest, JSONAndCoercions) {
  std::shared_ptr<platform::Error> error;
  EXPECT_EQ(PZInternalUtility::objectForJSONString(std::string("42"), &error), Value(42));
  // A missing string gives a nil value and leaves the error unset.
  EXPECT_EQ(PZInternalUtility::objectForJSONString(std::nullopt, &error), Value());
  EXPECT_EQ(error, nullptr);
  // A date cannot be written as JSON, so this returns false and sets the error.
  EXPECT_FALSE(PZInternalUtility::JSONStringForObject(Value(platform::Date()), &error, nullptr));
  EXPECT_NE(error, nullptr);
  // An empty array counts as true, null as false, and the string YES as true.
  EXPECT_TRUE(PZTypeUtility::boolValue(Value(Array{})));
  EXPECT_FALSE(PZTypeUtility::boolValue(Value::null()));
  EXPECT_TRUE(PZTypeUtility::boolValue(Value("YES")));
  // A negative number in a string gives 0 instead of wrapping around.
  EXPECT_EQ(PZTypeUtility::unsignedIntegerValue(Value("-3")), 0u);
  EXPECT_EQ(PZMath::hashWithCString(""), 0xcbf29ce484222325ULL);
  const std::uint64_t one[] = {77};
  // Hashing a single-element array returns that element unchanged.
  EXPECT_EQ(PZMath::hashWithIntegerArray(one, 1), 77u);
}

TEST_F(UtilityTest, URLSchemesAndTransientObjects) {
  // On the authorize host the query and the fragment are merged, and the fragment's b=3 replaces
  // the query's b=2.
  EXPECT_EQ(PZInternalUtility::dictionaryFromFBURL("pz4242://authorize?a=1&b=2#b=3&c=4"),
            (Dictionary{{"a", "1"}, {"b", "3"}, {"c", "4"}}));
  // On any other host the fragment is ignored and only the query is read.
  EXPECT_EQ(PZInternalUtility::dictionaryFromFBURL("pz4242://other?a=1#c=4"), (Dictionary{{"a", "1"}}));
  // The first check of a scheme throws and the repeat does not, so the check fires only once per
  // scheme.
  EXPECT_THROW(PZInternalUtility::checkRegisteredCanOpenURLScheme("pz-test-scheme"), platform::Exception);
  EXPECT_NO_THROW(PZInternalUtility::checkRegisteredCanOpenURLScheme("pz-test-scheme"));
  EXPECT_THROW(PZInternalUtility::validateURLSchemes(), platform::Exception);

  testsupport::LogCapture capture;
  auto object = std::make_shared<int>(1);
  // Unregistering an object that was never registered logs a message with count is 0.
  PZInternalUtility::unregisterTransientObject(object);
  EXPECT_TRUE(capture.contains("count is 0"));
  PZInternalUtility::registerTransientObject(object);
  std::weak_ptr<int> watched = object;
  // After the local shared_ptr is released, the registry's reference keeps the object alive.
  object.reset();
  EXPECT_FALSE(watched.expired());
  PZInternalUtility::unregisterTransientObject(watched.lock());
  // Unregistering drops the last reference, so the object is destroyed.
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace platformkit::testing
