// Header checks, method tunnelling, value forms on the wire and the JSON error form of every failure.
#include <regex>
#include <utility>

#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

// Adds nothing to DevServerTest; it only groups the transport checks under their own name.
class TransportTest : public DevServerTest {};

TEST_F(TransportTest, RefusesWrongOrMissingApplicationHeaders) {
  // Each case either leaves out one of the two application headers or sends a wrong value for one;
  // the first case sends neither header.
  const std::vector<Headers> cases = {
      {},
      {{"X-Kumo-Application-Id", "tavolin-dev"}},
      {{"X-Kumo-Application-Id", "other"}, {"X-Kumo-Client-Key", "tavolin-dev-client-key"}},
      {{"X-Kumo-Application-Id", "tavolin-dev"}, {"X-Kumo-Client-Key", "wrong"}},
  };
  for (const auto& headers : cases) {
    // A write is used so that any case let through would leave an object behind, which the final
    // listing would catch.
    const auto reply = request("POST", "/1/classes/Question", R"({"a":1})", headers);
    EXPECT_EQ(reply.status, 401);
    EXPECT_TRUE(reply.json.HasMember("error")) << reply.body;
    EXPECT_GT(reply.errorCode(), 0);
  }
  // Made with the default headers, this listing must succeed and find no objects, so none of the
  // refused writes was stored.
  EXPECT_EQ(request("GET", "/1/classes/Question").json["results"].Size(), 0u);
}

TEST_F(TransportTest, TunnelledMethodsActLikeThePlainOnes) {
  // Two objects with different n, so the filter on n below must select exactly one of them.
  const auto id = create("Question", R"({"Content":"why","n":3})");
  create("Question", R"({"Content":"how","n":4})");

  // The same filter and limit go once in the query string and once in a POST body whose _method is
  // GET; in the body the limit is a string, so the tunnel must accept it as text.
  const auto plain = request("GET", "/1/classes/Question?where=%7B%22n%22%3A3%7D&limit=5");
  const auto tunnelled =
      request("POST", "/1/classes/Question", R"({"_method":"GET","where":{"n":3},"limit":"5"})");
  ASSERT_EQ(plain.status, 200) << plain.body;
  ASSERT_EQ(tunnelled.status, 200) << tunnelled.body;
  // The tunnelled reply must match the plain one byte for byte, member order included.
  EXPECT_EQ(plain.body, tunnelled.body);
  EXPECT_EQ(tunnelled.json["results"].Size(), 1u);

  // Tunnelling also works on a single object: GET returns it, HEAD is accepted and DELETE answers
  // with an empty object.
  EXPECT_EQ(request("POST", "/1/classes/Question/" + id, R"({"_method":"GET"})").string("Content"), "why");
  EXPECT_EQ(request("POST", "/1/classes/Question/" + id, R"({"_method":"HEAD"})").status, 200);
  const auto removed = request("POST", "/1/classes/Question/" + id, R"({"_method":"DELETE"})");
  EXPECT_EQ(removed.status, 200);
  EXPECT_EQ(removed.body, "{}");
  // The 404 afterwards shows that the tunnelled DELETE really removed the object and did not
  // merely answer like one.
  EXPECT_EQ(request("GET", "/1/classes/Question/" + id).status, 404);
}

TEST_F(TransportTest, ValuesKeepTheirForms) {
  // One field for each special value form, plus nested plain JSON and an ACL; each must be stored
  // and returned unchanged.
  const std::string fields = R"({
    "date": {"__type": "Date", "iso": "2015-01-31T12:34:56.789Z"},
    "bytes": {"__type": "Bytes", "base64": "AAEC"},
    "file": {"__type": "File", "name": "a.txt", "url": "http://127.0.0.1/a.txt"},
    "where": {"__type": "GeoPoint", "latitude": 40.5, "longitude": -73.25},
    "owner": {"__type": "Pointer", "className": "_User", "objectId": "abc"},
    "nested": {"list": [1, 2.5, true, null, "s"], "big": 9007199254740993},
    "ACL": {"*": {"read": true, "write": true}}
  })";
  const auto id = create("Thing", fields);
  const auto fetched = request("GET", "/1/classes/Thing/" + id);
  ASSERT_EQ(fetched.status, 200);
  rapidjson::Document expected;
  expected.Parse(fields.c_str());
  // Each sent member is compared as a whole JSON value with rapidjson's deep equality, so members
  // the server adds, such as objectId and the timestamps, do not fail the test.
  for (const auto& member : std::as_const(expected).GetObject()) {
    EXPECT_TRUE(fetched.json[member.name] == member.value)
        << member.name.GetString() << " in " << fetched.body;
  }
  // A four-digit year, a T, a time with exactly three fractional digits and a trailing Z; anything
  // looser or stricter fails the match.
  const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match(fetched.string("createdAt"), iso)) << fetched.body;
  EXPECT_TRUE(std::regex_match(fetched.string("updatedAt"), iso)) << fetched.body;
  EXPECT_EQ(fetched.string("objectId"), id);
}

// One refused request: name labels the trace, while status and code are the expected HTTP status
// and the expected error code in the body.
struct FailureCase {
  const char* name;
  const char* method;
  std::string path;
  std::string body;
  long status;
  int code;
};

TEST_F(TransportTest, EveryFailureIsAJsonErrorAndLeavesDataIntact) {
  // One object exists before the failures so the PUT cases have a real target and the final
  // listing can show it was left unchanged.
  const auto id = create("Question", R"({"n":1})");
  // The cases span parsing, routing, methods, class and key names, pointer shapes, operations,
  // ACLs, query parameters and body size; the nesting cases use 200000 brackets and the huge body
  // is just over 9 * 1024 * 1024 bytes.
  const std::vector<FailureCase> cases = {
      {"malformed JSON", "POST", "/1/classes/Question", R"({"n":)", 400, 107},
      {"body not an object", "POST", "/1/classes/Question", "[1,2]", 400, 107},
      {"JSON scalar body", "PUT", "/1/classes/Question/" + id, "42", 400, 107},
      {"unknown route", "GET", "/1/nothing/here", "", 404, 101},
      {"path outside the API", "GET", "/favicon.ico", "", 404, 101},
      {"route too deep", "GET", "/1/classes/Question/" + id + "/more", "", 404, 101},
      {"wrong method", "PUT", "/1/classes/Question", R"({"n":2})", 405, 108},
      {"POST on an object", "POST", "/1/classes/Question/" + id, R"({"n":2})", 405, 108},
      {"GET on logout", "GET", "/1/logout", "", 405, 108},
      {"GET on batch", "GET", "/1/batch", "", 405, 108},
      {"token in a sign-up", "POST", "/1/users", R"({"username":"u","password":"p","sessionToken":"x"})", 400,
       105},
      {"bad tunnelled method", "POST", "/1/classes/Question", R"({"_method":"PATCH"})", 400, 107},
      {"tunnelled method not a string", "POST", "/1/classes/Question", R"({"_method":1})", 400, 107},
      {"whole class delete", "DELETE", "/1/classes/Question", "", 400, 119},
      {"invalid class name", "POST", "/1/classes/Bad-Name", R"({"n":2})", 400, 103},
      {"invalid key name", "POST", "/1/classes/Question", R"({"bad key":1})", 400, 105},
      {"reserved key", "PUT", "/1/classes/Question/" + id, R"({"objectId":"x"})", 400, 105},
      {"local id pointer", "POST", "/1/classes/Question",
       R"({"p":{"__type":"Pointer","className":"Class","localId":"local_1"}})", 400, 106},
      {"nested local id pointer", "PUT", "/1/classes/Question/" + id,
       R"({"list":[{"__type":"Pointer","className":"Class","localId":"local_1"}]})", 400, 106},
      {"pointer without id", "POST", "/1/classes/Question", R"({"p":{"__type":"Pointer","className":"C"}})",
       400, 106},
      {"wrong value type for an operation", "PUT", "/1/classes/Question/" + id,
       R"({"n":{"__op":"Increment","amount":"1"}})", 400, 111},
      {"unknown operation", "PUT", "/1/classes/Question/" + id, R"({"n":{"__op":"Multiply"}})", 400, 111},
      {"invalid ACL", "POST", "/1/classes/Question", R"({"ACL":{"*":{"read":"yes"}}})", 400, 123},
      {"unknown object", "GET", "/1/classes/Question/missing", "", 404, 101},
      {"invalid where", "GET", "/1/classes/Question?where=%7Bnot-json", "", 400, 102},
      {"limit not a number", "POST", "/1/classes/Question", R"({"_method":"GET","limit":"ten"})", 400, 102},
      {"authData not an object", "POST", "/1/users", R"({"authData":5})", 400, 111},
      {"sessions made by hand", "POST", "/1/sessions", R"({"user":"x"})", 400, 119},
      {"deeply nested body", "POST", "/1/classes/Question",
       R"({"n":)" + std::string(200000, '[') + std::string(200000, ']') + "}", 400, 107},
      {"deeply nested batch", "POST", "/1/batch",
       R"({"requests":)" + std::string(200000, '[') + std::string(200000, ']') + "}", 400, 107},
      {"text that is not UTF-8", "POST", "/1/classes/Question", "{\"s\":\"\xff\xfe\"}", 400, 107},
      {"huge body", "POST", "/1/classes/Question",
       R"({"blob":")" + std::string(9 * 1024 * 1024, 'a') + R"("})", 413, 116},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE attaches the case name to every failure in this pass, since the expectations
    // alone would not say which case broke.
    SCOPED_TRACE(c.name);
    const auto reply = request(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.errorCode(), c.code) << reply.body;
    // Every failure must carry a numeric code and a non-empty message together.
    EXPECT_FALSE(reply.string("error").empty()) << reply.body;
  }
  // Only the original object may remain, still with n equal to 1 and without the list field from
  // the refused nested-pointer PUT, so no failing request wrote anything in part.
  const auto all = request("GET", "/1/classes/Question");
  ASSERT_EQ(all.json["results"].Size(), 1u) << all.body;
  EXPECT_EQ(all.json["results"][0]["n"].GetInt(), 1);
  EXPECT_FALSE(all.json["results"][0].HasMember("list"));
}

}  // namespace
}  // namespace devserver::testing
