// Object routes, field operations applied atomically, relations and batches.
#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

class ObjectsTest : public DevServerTest {
 protected:
  // rapidjson documents cannot be copied, and the reply is const, so its json cannot be moved out
  // either. CopyFrom makes a deep copy owned by the returned document's own allocator. A non-200
  // reply is recorded as a failure, but its body is still returned.
  rapidjson::Document fetch(const std::string& className, const std::string& id) const {
    const auto reply = request("GET", "/1/classes/" + className + "/" + id);
    EXPECT_EQ(reply.status, 200) << reply.body;
    rapidjson::Document copy;
    copy.CopyFrom(reply.json, copy.GetAllocator());
    return copy;
  }
};

// Turns expected JSON text into a document so that rapidjson's operator== can compare it with a
// reply structurally, whatever the spacing or member order. Parse errors are not reported here.
rapidjson::Document parse(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.c_str());
  return document;
}

// Walks one object through its life. After the delete, a second DELETE and a PUT on the same id
// both get error 101, the same code as a missing object.
TEST_F(ObjectsTest, CreateFetchUpdateDelete) {
  const auto created = request("POST", "/1/classes/Class", R"({"ClassCode":12345,"ClassName":"Maths"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.string("objectId");
  EXPECT_EQ(created.json.MemberCount(), 2u) << created.body;  // objectId and createdAt only

  auto object = fetch("Class", id);
  EXPECT_EQ(object["ClassName"], "Maths");
  // A newly created object has equal createdAt and updatedAt.
  EXPECT_EQ(object["createdAt"], object["updatedAt"]);

  const auto updated = request("PUT", "/1/classes/Class/" + id, R"({"ClassName":"Physics","Muted":false})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  EXPECT_TRUE(updated.json.HasMember("updatedAt"));
  EXPECT_FALSE(updated.json.HasMember("ClassName"));  // plain sets are not echoed
  object = fetch("Class", id);
  EXPECT_EQ(object["ClassName"], "Physics");
  // A PUT merges into the stored object: ClassCode, absent from the update, keeps its value.
  EXPECT_EQ(object["ClassCode"].GetInt(), 12345);

  // A successful delete answers with an empty JSON object.
  EXPECT_EQ(request("DELETE", "/1/classes/Class/" + id).body, "{}");
  EXPECT_EQ(request("GET", "/1/classes/Class/" + id).status, 404);
  EXPECT_EQ(request("DELETE", "/1/classes/Class/" + id).errorCode(), 101);
  EXPECT_EQ(request("PUT", "/1/classes/Class/" + id, R"({"a":1})").errorCode(), 101);
}

// One row of the operations table. The update always targets key "f". The expected text is parsed
// and compared as JSON, not as text.
struct OperationCase {
  std::string name;
  std::string initial;    // the object's fields before the update
  std::string operation;  // the value sent for key "f"
  std::string expected;   // the field afterwards, or empty for absent
  bool echoed;            // whether the reply carries the new value
};

// Each row gets a new object, sends one operation for "f", then checks the reply's echo and the
// stored field.
TEST_F(ObjectsTest, FieldOperations) {
  // Builds a Pointer to a _User. AddUnique must then spot duplicates among objects as well as
  // scalars: u1 is already present, so only u2 is appended.
  const auto pointer = [](const char* id) {
    return std::string(R"({"__type":"Pointer","className":"_User","objectId":")") + id + R"("})";
  };
  // Worked rows: Increment on a missing field starts from 0 (4 gives 4). 9223372036854775807 + 1
  // overflows int64, so the result is expected as a double. Add keeps repeats ([1] plus [2,1]
  // gives [1,2,1]). AddUnique drops values already present or repeated ([1,2] plus [2,3,3] gives
  // [1,2,3]). Remove drops every occurrence and ignores absent values ([1,2,1,3] minus [1,4] gives
  // [2,3]). Batch applies its ops in order: [1], then add 2, then remove 1, gives [2]. Plain sets
  // and Delete are not echoed.
  const std::vector<OperationCase> cases = {
      {"set", R"({"f":1})", R"("x")", R"("x")", false},
      {"delete", R"({"f":1})", R"({"__op":"Delete"})", "", false},
      {"delete missing", R"({})", R"({"__op":"Delete"})", "", false},
      {"increment integer", R"({"f":2})", R"({"__op":"Increment","amount":3})", "5", true},
      {"decrement", R"({"f":2})", R"({"__op":"Increment","amount":-1})", "1", true},
      {"increment double", R"({"f":2})", R"({"__op":"Increment","amount":0.5})", "2.5", true},
      {"increment missing", R"({})", R"({"__op":"Increment","amount":4})", "4", true},
      {"increment past the 64-bit range", R"({"f":9223372036854775807})",
       R"({"__op":"Increment","amount":1})", "9223372036854776000.0", true},
      {"add", R"({"f":[1]})", R"({"__op":"Add","objects":[2,1]})", "[1,2,1]", true},
      {"add to missing", R"({})", R"({"__op":"Add","objects":["a"]})", R"(["a"])", true},
      {"add unique", R"({"f":[1,2]})", R"({"__op":"AddUnique","objects":[2,3,3]})", "[1,2,3]", true},
      {"add unique pointer", "{\"f\":[" + pointer("u1") + "]}",
       "{\"__op\":\"AddUnique\",\"objects\":[" + pointer("u1") + "," + pointer("u2") + "]}",
       "[" + pointer("u1") + "," + pointer("u2") + "]", true},
      {"remove", R"({"f":[1,2,1,3]})", R"({"__op":"Remove","objects":[1,4]})", "[2,3]", true},
      {"remove from missing", R"({})", R"({"__op":"Remove","objects":[1]})", "[]", true},
      {"batch of operations", R"({"f":[1]})",
       R"({"__op":"Batch","ops":[{"__op":"Add","objects":[2]},{"__op":"Remove","objects":[1]}]})", "[2]",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh object per case, so no case depends on what an earlier one left.
    const auto id = create("Op", c.initial);
    // The operation text becomes the value of "f" in the update body.
    const auto reply = request("PUT", "/1/classes/Op/" + id, R"({"f":)" + c.operation + "}");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json.HasMember("f"), c.echoed) << reply.body;
    const auto object = fetch("Op", id);
    // An empty expected string means the field must be absent afterwards, and there is nothing to
    // compare.
    if (c.expected.empty()) {
      EXPECT_FALSE(object.HasMember("f"));
      continue;
    }
    // The comparison is on JSON values, so number formatting and spacing in the reply do not
    // matter.
    EXPECT_TRUE(object["f"] == parse(c.expected)) << c.expected;
    if (c.echoed) {
      EXPECT_TRUE(reply.json["f"] == parse(c.expected));
    }
  }
}

// Each body pairs a valid change with an invalid one: Increment on a string, Add on a string,
// Remove with a non-array, AddRelation mixing two classes, AddRelation on an existing string
// field. Each whole request must fail with 111.
TEST_F(ObjectsTest, AFailingOperationChangesNothing) {
  const auto id = create("Op", R"({"n":1,"s":"text","list":[1]})");
  const std::vector<const char*> bodies = {
      R"({"n":{"__op":"Increment","amount":1},"s":{"__op":"Increment","amount":1}})",
      R"({"list":{"__op":"Add","objects":[2]},"s":{"__op":"Add","objects":[1]}})",
      R"({"list":{"__op":"Remove","objects":"x"}})",
      R"({"n":5,"r":{"__op":"AddRelation","objects":[{"__type":"Pointer","className":"A","objectId":"1"},
                                                    {"__type":"Pointer","className":"B","objectId":"2"}]}})",
      R"({"n":5,"s":{"__op":"AddRelation","objects":[{"__type":"Pointer","className":"A","objectId":"1"}]}})",
  };
  // All bodies hit the same object in turn. The final fetch therefore proves that none of them
  // left even its valid part behind, such as "n":5 or the Add to "list".
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    const auto reply = request("PUT", "/1/classes/Op/" + id, body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.errorCode(), 111) << reply.body;
  }
  const auto object = fetch("Op", id);
  EXPECT_EQ(object["n"].GetInt(), 1);
  EXPECT_EQ(object["s"], "text");
  EXPECT_TRUE(object["list"] == parse("[1]"));
  // "r" is absent, so the relation from the mixed-class AddRelation was never created.
  EXPECT_FALSE(object.HasMember("r"));
}

TEST_F(ObjectsTest, RelationsAreStoredAndQueriedWithRelatedTo) {
  const auto a = create("Student", R"({"name":"a"})");
  const auto b = create("Student", R"({"name":"b"})");
  // c is never related. If it showed up in the results, $relatedTo would not be applied.
  create("Student", R"({"name":"c"})");
  const auto ptr = [](const std::string& id) {
    return R"({"__type":"Pointer","className":"Student","objectId":")" + id + R"("})";
  };
  // The course is created with a, b and c? No: only a and b, added through AddRelation at creation
  // time.
  const auto course =
      create("Course", R"({"members":{"__op":"AddRelation","objects":[)" + ptr(a) + "," + ptr(b) + "]}}");
  // A fetched relation field shows only its type and target class, never its members.
  EXPECT_TRUE(fetch("Course", course)["members"] == parse(R"({"__type":"Relation","className":"Student"})"));
  ASSERT_EQ(request("PUT", "/1/classes/Course/" + course,
                    R"({"members":{"__op":"RemoveRelation","objects":[)" + ptr(a) + "]}}")
                .status,
            200);

  // Selects the Students in the course's "members" relation. Since a was removed above, only b
  // should match.
  const std::string where =
      R"({"$relatedTo":{"object":{"__type":"Pointer","className":"Course","objectId":")" + course +
      R"("},"key":"members"}})";
  // A POST with _method GET tunnels the query in the body.
  const auto members = request("POST", "/1/classes/Student", R"({"_method":"GET","where":)" + where + "}");
  ASSERT_EQ(members.status, 200) << members.body;
  ASSERT_EQ(members.json["results"].Size(), 1u) << members.body;
  EXPECT_EQ(members.json["results"][0]["name"], "b");

  // redirectClassNameForKey makes a query against Course report the class the relation key points
  // to, here Student.
  const auto redirected =
      request("POST", "/1/classes/Course",
              R"({"_method":"GET","redirectClassNameForKey":"members","where":)" + where + "}");
  EXPECT_EQ(redirected.string("className"), "Student") << redirected.body;

  // The relation already holds Students, so adding a Teacher pointer must fail with 111.
  const auto mixed = request(
      "PUT", "/1/classes/Course/" + course,
      R"({"members":{"__op":"AddRelation","objects":[{"__type":"Pointer","className":"Teacher","objectId":"t"}]}})");
  EXPECT_EQ(mixed.errorCode(), 111) << mixed.body;
}

TEST_F(ObjectsTest, BatchRunsEachRequestInOrderOnItsOwn) {
  const auto existing = create("Question", R"({"n":1})");
  // The six sub-requests are: a create, an increment of the existing object (1 + 5 = 6), a PUT on
  // a missing id (101), a create with the invalid key "bad key" (105), a GET of the existing
  // object, and its DELETE.
  const std::string body = R"({"requests":[
      {"method":"POST","path":"/1/classes/Question","body":{"n":2}},
      {"method":"PUT","path":"/1/classes/Question/)" +
                           existing + R"(","body":{"n":{"__op":"Increment","amount":5}}},
      {"method":"PUT","path":"/1/classes/Question/missing","body":{"n":3}},
      {"method":"POST","path":"/1/classes/Question","body":{"bad key":1}},
      {"method":"GET","path":"/1/classes/Question/)" +
                           existing + R"("},
      {"method":"DELETE","path":"/1/classes/Question/)" +
                           existing + R"("}
  ]})";
  const auto reply = request("POST", "/1/batch", body);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto& results = reply.json;
  ASSERT_TRUE(results.IsArray());
  // One result per sub-request, in the same order, each holding either success or error. One
  // failure does not stop the rest.
  ASSERT_EQ(results.Size(), 6u);
  EXPECT_TRUE(results[0]["success"].HasMember("objectId"));
  EXPECT_EQ(results[1]["success"]["n"].GetInt(), 6);
  EXPECT_EQ(results[2]["error"]["code"].GetInt(), 101);
  EXPECT_EQ(results[3]["error"]["code"].GetInt(), 105);
  // The GET sees 6, so each request sees the effects of the ones before it.
  EXPECT_EQ(results[4]["success"]["n"].GetInt(), 6);
  // A successful delete's result is an empty object.
  EXPECT_EQ(results[5]["success"].MemberCount(), 0u);
  // Only the object created with n 2 remains: the existing one was deleted, and the refused create
  // stored nothing.
  const auto all = request("GET", "/1/classes/Question");
  ASSERT_EQ(all.json["results"].Size(), 1u);
  EXPECT_EQ(all.json["results"][0]["n"].GetInt(), 2);
}

TEST_F(ObjectsTest, BatchLimitsAndHeaders) {
  // Builds a batch of count POSTs to Item, with i running from 0 to count - 1. Every entry but the
  // first is preceded by a comma.
  const auto requests = [](int count) {
    std::string body = R"({"requests":[)";
    for (int i = 0; i < count; ++i) {
      body += std::string(i ? "," : "") + R"({"method":"POST","path":"/1/classes/Item","body":{"i":)" +
              std::to_string(i) + "}}";
    }
    return body + "]}";
  };
  // 51 requests exceed the limit, and the whole batch is refused.
  const auto tooMany = request("POST", "/1/batch", requests(51));
  EXPECT_EQ(tooMany.status, 400);
  EXPECT_GT(tooMany.errorCode(), 0);
  // count=1 with limit=0 returns only the count. 0 proves the refused batch created none of its 51
  // items.
  EXPECT_EQ(request("GET", "/1/classes/Item?count=1&limit=0").json["count"].GetInt(), 0);
  // 50 requests, exactly at the limit, are all run.
  const auto fifty = request("POST", "/1/batch", requests(50));
  ASSERT_EQ(fifty.status, 200) << fifty.body;
  EXPECT_EQ(fifty.json.Size(), 50u);
  EXPECT_EQ(request("GET", "/1/classes/Item?count=1&limit=0").json["count"].GetInt(), 50);

  // The batch's session token applies to every request in it.
  const auto token = signUp("owner");
  // The user's own objectId is needed to build an ACL that grants read and write to that user
  // alone.
  const auto me = request("GET", "/1/users/me", "", appHeaders(token));
  const std::string acl = R"({"ACL":{")" + me.string("objectId") + R"(":{"read":true,"write":true}}})";
  const auto privateId = create("Secret", acl, token);
  const std::string fetchBatch =
      R"({"requests":[{"method":"GET","path":"/1/classes/Secret/)" + privateId + R"("}]})";
  // With the token on the outer batch request, the inner GET may read the private object.
  EXPECT_TRUE(request("POST", "/1/batch", fetchBatch, appHeaders(token)).json[0].HasMember("success"));
  // Without a token, the private object is reported with 101, just like a missing one.
  EXPECT_EQ(request("POST", "/1/batch", fetchBatch).json[0]["error"]["code"].GetInt(), 101);

  // The bad bodies are: no requests member, requests not an array, and a batch nested inside a
  // batch. Each may be refused as a whole with 400, or reported as an error in its first result.
  for (const char* bad : {R"({})", R"({"requests":{}})",
                          R"({"requests":[{"method":"POST","path":"/1/batch","body":{"requests":[]}}]})"}) {
    const auto reply = request("POST", "/1/batch", bad);
    SCOPED_TRACE(bad);
    EXPECT_TRUE(reply.status == 400 || reply.json[0].HasMember("error")) << reply.body;
  }
}

}  // namespace
}  // namespace devserver::testing
