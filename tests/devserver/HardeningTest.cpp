// Requests that once poisoned, crashed or froze the server: numbers out of range, text that is not UTF-8,
// endless include paths, oversized chunked bodies, hostile query sizes, and what each caller may see of a
// user.
#include <curl/curl.h>

#include <set>

#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

class HardeningTest : public DevServerTest {};

// Parses with encoding validation, so it returns false for invalid UTF-8 and also for any text
// that is not valid JSON; the explicit length lets zero bytes reach the parser.
bool isUtf8(const std::string& text) {
  rapidjson::Document document;
  document.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str(), text.size());
  return !document.HasParseError();
}

// 1.7e308 plus 1e308 is past the largest double, near 1.8e308, so the increment would overflow;
// the server must answer 400 with code 111 and keep the stored value.
TEST_F(HardeningTest, AnIncrementPastTheRangeOfNumbersIsRefusedAndChangesNothing) {
  const auto id = create("Counter", R"({"n":1.7e308})");
  const auto refused =
      request("PUT", "/1/classes/Counter/" + id, R"({"n":{"__op":"Increment","amount":1e308}})");
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.errorCode(), 111);
  // Exact equality holds only if the refused update left the double untouched.
  EXPECT_EQ(request("GET", "/1/classes/Counter/" + id).json["n"].GetDouble(), 1.7e308);
  EXPECT_EQ(request("GET", "/1/classes/Counter").status, 200);

  // On a user, a stored infinity would have ended every later log-in.
  const auto signedUp = request("POST", "/1/users", R"({"username":"mallory","password":"p","n":-1.7e308})");
  // The user starts at -1.7e308, so subtracting 1e308 would pass the negative limit.
  ASSERT_EQ(signedUp.status, 201);
  const auto userPath = "/1/users/" + signedUp.string("objectId");
  EXPECT_EQ(request("PUT", userPath, R"({"n":{"__op":"Increment","amount":-1e308}})",
                    appHeaders(signedUp.string("sessionToken")))
                .status,
            400);
  // A log-in reads the user back, so 200 shows the refused update left the user readable.
  EXPECT_EQ(request("GET", "/1/login?username=mallory&password=p").status, 200);
}

// Each case sends bytes that are not UTF-8 through a different entry point; every reply must be a
// 4xx whose body is still UTF-8, so the bad bytes never come back.
TEST_F(HardeningTest, TextThatIsNotUtf8IsRefusedAtEveryEntryAndNeverEchoed) {
  const auto id = create("Pub", R"({"name":"ok"})");
  Headers badInstallation = appHeaders();
  // Header values go out as they are, with no percent-escaping.
  badInstallation["X-Kumo-Installation-Id"] = "\xff\xfe";
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    Headers headers;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"query string of a body-less POST", "POST", "/1/classes/Pub?name=%FF%FE", appHeaders(), ""},
      {"query string of a body-less PUT", "PUT", "/1/classes/Pub/" + id + "?name=%FF", appHeaders(), ""},
      {"key of a query string", "POST", "/1/classes/Pub?%FF=1", appHeaders(), ""},
      {"object id in the path", "GET", "/1/classes/Pub/%FF%FE", appHeaders(), ""},
      {"class name in the path", "POST", "/1/classes/P%FFb", appHeaders(), ""},
      {"where of a query", "GET", "/1/classes/Pub?where=%7B%22name%22%3A%22%FF%22%7D", appHeaders(), ""},
      {"installation header of a sign-up", "POST", "/1/users", badInstallation,
       R"({"username":"ivy","password":"p"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = request(c.method, c.path, c.body, c.headers);
    // The 400 to 499 range rules out both success and a server error.
    EXPECT_GE(reply.status, 400);
    EXPECT_LT(reply.status, 500);
    EXPECT_TRUE(isUtf8(reply.body)) << reply.body;
  }
  // Only the object made by create remains, so no refused request stored anything.
  const auto all = request("GET", "/1/classes/Pub");
  ASSERT_EQ(all.status, 200) << all.body;
  EXPECT_EQ(all.json["results"].Size(), 1u);
}

// A pointer from the object to itself makes every depth of 'self' resolvable, so only a depth
// limit can stop the walk.
TEST_F(HardeningTest, IncludeKeysAndWherePathsHaveABoundedDepth) {
  const auto id = create("Node", R"({"n":1})");
  ASSERT_EQ(request("PUT", "/1/classes/Node/" + id,
                    R"({"self":{"__type":"Pointer","className":"Node","objectId":")" + id + R"("}})")
                .status,
            200);
  std::string endless = "self";
  // 'self' plus 15000 '.self' segments is 4 + 75000 = 75004 characters.
  for (int i = 0; i < 15000; ++i) endless += ".self";
  for (const char* parameter : {"include", "keys", "order"}) {
    SCOPED_TRACE(parameter);
    // POST with _method GET carries the query in the body, so the long path travels outside the
    // URL.
    const auto reply =
        request("POST", "/1/classes/Node",
                R"({"_method":"GET",")" + std::string(parameter) + R"(":")" + endless + R"("})");
    EXPECT_EQ(reply.status, 400) << reply.body.substr(0, 200);
    EXPECT_EQ(reply.errorCode(), 102);
  }
  // The same path used as a where key must also be refused with 102.
  const auto where =
      request("POST", "/1/classes/Node", R"({"_method":"GET","where":{")" + endless + R"(":1}})");
  EXPECT_EQ(where.errorCode(), 102);

  // Three levels are within the bound: the nested self resolves to a full object rather than a
  // pointer.
  const auto included = request("GET", "/1/classes/Node?include=self.self.self");
  ASSERT_EQ(included.status, 200) << included.body;
  EXPECT_EQ(std::string(included.json["results"][0]["self"]["self"]["__type"].GetString()), "Object");
}

// request() always sends the body with a fixed size, so a chunked body needs a raw socket. The
// body is cut into 64 KiB chunks, each headed by its size in hex; a 65536-byte chunk is headed
// '10000\r\n'.
TEST_F(HardeningTest, ChunkedBodiesHaveTheSameLimit) {
  const auto chunkedPost = [&](size_t bytes) {
    RawConnection connection(server().port());
    std::string text =
        "POST /1/classes/Big HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Kumo-Application-Id: tavolin-dev\r\n"
        "X-Kumo-Client-Key: tavolin-dev-client-key\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    const std::string body = R"({"blob":")" + std::string(bytes, 'a') + R"("})";
    constexpr size_t kChunk = 1 << 16;
    for (size_t at = 0; at < body.size(); at += kChunk) {
      const std::string chunk = body.substr(at, kChunk);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      text += size + chunk + "\r\n";
    }
    // A zero-size chunk and an empty line end the body.
    text += "0\r\n\r\n";
    // The server may stop reading once the body is too large: what it answers is what counts.
    [[maybe_unused]] const bool sentAll = connection.send(text);
    // Connection: close makes the server close after replying, so readAll gets the whole answer.
    return connection.readAll();
  };
  EXPECT_NE(chunkedPost(1000).find(" 201 "), std::string::npos);
  // 9 * 1024 * 1024 = 9437184 bytes of 'a' plus the JSON wrapper must be refused with 413.
  const std::string refused = chunkedPost(9 * 1024 * 1024);
  EXPECT_NE(refused.find(" 413 "), std::string::npos) << refused.substr(0, 200);
  // count=1 with limit=0 returns only the count; exactly one Big object shows the refused body
  // stored nothing.
  EXPECT_EQ(request("GET", "/1/classes/Big?count=1&limit=0").json["count"].GetInt(), 1);
}

// Each case crosses one limit by one: 1001 list values, 101 $or branches, 11 sub-queries. The
// regex cases hit a string of 3000 'a' ending in '!', so ^(a+)+$ must fail, and a backtracking
// engine tries exponentially many splits first.
TEST_F(HardeningTest, EachQueryHasBoundedWork) {
  create("Text", R"({"s":")" + std::string(3000, 'a') + R"(!"})");
  std::string catastrophic = R"({"$or":[)";
  for (int i = 0; i < 50; ++i) catastrophic += std::string(i ? "," : "") + R"({"s":{"$regex":"^(a+)+$"}})";
  catastrophic += "]}";
  // Builds a filter on s with `count` string values. Example: many("$in", 2) gives
  // {"s":{"$in":["0","1"]}}.
  const auto many = [](const char* op, int count) {
    std::string values;
    for (int i = 0; i < count; ++i) values += (i ? ",\"" : "\"") + std::to_string(i) + "\"";
    return R"({"s":{")" + std::string(op) + R"(":[)" + values + "]}}";
  };
  std::string ors = R"({"$or":[)";
  for (int i = 0; i < 101; ++i) ors += std::string(i ? "," : "") + R"({"s":"x"})";
  ors += "]}";
  std::string subqueries = "{";
  // Eleven keys, each an $inQuery sub-query on Text with an empty where.
  for (int i = 0; i < 11; ++i) {
    subqueries += std::string(i ? "," : "") + R"("k)" + std::to_string(i) +
                  R"(":{"$inQuery":{"className":"Text","where":{}}})";
  }
  subqueries += "}";
  struct Case {
    const char* name;
    std::string where;
  };
  const std::vector<Case> cases = {
      {"catastrophic regexes", catastrophic},
      {"$in too long", many("$in", 1001)},
      {"$nin too long", many("$nin", 1001)},
      {"$all too long", many("$all", 1001)},
      {"$or too long", ors},
      {"too many sub-queries", subqueries},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = request("POST", "/1/classes/Text", R"({"_method":"GET","where":)" + c.where + "}");
    EXPECT_EQ(reply.status, 400) << reply.body.substr(0, 200);
    EXPECT_EQ(reply.errorCode(), 102);
  }
  // At the bounds the same queries run.
  EXPECT_EQ(
      request("POST", "/1/classes/Text", R"({"_method":"GET","where":)" + many("$nin", 1000) + "}").status,
      200);
}

// Alice's e-mail must stay hidden from another user and from an anonymous caller in listings,
// direct fetches and where filters, so that no filter can reveal it by matching; only her own
// session sees it and can filter on it. emailVerified may be set by neither sign-up nor update,
// and both are refused with 105.
TEST_F(HardeningTest, AUsersEmailIsItsOwnAndVerificationIsTheServers) {
  const auto alice =
      request("POST", "/1/users", R"({"username":"alice","password":"p","email":"alice@example.com"})");
  ASSERT_EQ(alice.status, 201);
  const std::string bob = signUp("bob");
  // An empty token gives no session header, so the second pass is anonymous.
  for (const auto& token : {bob, std::string()}) {
    SCOPED_TRACE(token.empty() ? "anonymous" : "another user");
    const auto all = request("GET", "/1/users", "", appHeaders(token));
    ASSERT_EQ(all.json["results"].Size(), 2u);
    for (const auto& user : all.json["results"].GetArray()) EXPECT_FALSE(user.HasMember("email"));
    EXPECT_FALSE(request("GET", "/1/users/" + alice.string("objectId"), "", appHeaders(token))
                     .json.HasMember("email"));
    // Each filter would match alice if the query could see her e-mail; all must find nothing.
    for (const char* where : {R"({"email":{"$regex":"^alice"}})", R"({"email":"alice@example.com"})",
                              R"({"email":{"$exists":true}})"}) {
      const auto found = request(
          "POST", "/1/users", R"({"_method":"GET","where":)" + std::string(where) + "}", appHeaders(token));
      EXPECT_EQ(found.json["results"].Size(), 0u) << where;
    }
    // To everyone else, alice has no e-mail address.
    const auto without = request(
        "POST", "/1/users", R"({"_method":"GET","where":{"email":{"$exists":false}}})", appHeaders(token));
    // Both users match $exists false, alice included.
    EXPECT_EQ(without.json["results"].Size(), 2u) << without.body;
  }
  const auto own = appHeaders(alice.string("sessionToken"));
  EXPECT_EQ(request("GET", "/1/users/me", "", own).string("email"), "alice@example.com");
  // With her own session the same regex finds her record.
  EXPECT_EQ(request("POST", "/1/users", R"({"_method":"GET","where":{"email":{"$regex":"^alice"}}})", own)
                .json["results"]
                .Size(),
            1u);

  const auto verifiedAtSignUp =
      request("POST", "/1/users", R"({"username":"carl","password":"p","emailVerified":true})");
  EXPECT_EQ(verifiedAtSignUp.errorCode(), 105);
  EXPECT_EQ(
      request("PUT", "/1/users/" + alice.string("objectId"), R"({"emailVerified":true})", own).errorCode(),
      105);
}

}  // namespace
}  // namespace devserver::testing
