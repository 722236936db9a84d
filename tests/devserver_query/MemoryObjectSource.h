// An in-memory object store standing in for the server's, with a small fixed data set the query tests share.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "QueryEngine.h"

namespace devserver::testing {

// Keeps each class's objects as JSON text and parses them again on every read, so changes the
// engine makes to a document never reach the stored data; relations are kept as lists of member
// ids.
class MemoryObjectSource : public ObjectSource {
 public:
  // Objects are stored as given; each one needs a string objectId, which readableObject reads
  // without checking.
  void add(const std::string& className, const std::string& json) { classes_[className].push_back(json); }
  // The key joins class, id and relation key with slashes, e.g. Course/c1/students.
  void relate(const std::string& parentClass, const std::string& parentId, const std::string& key,
              std::vector<std::string> members) {
    relations_[parentClass + "/" + parentId + "/" + key] = std::move(members);
  }

  // Every object, whatever the filter: a source may leave the whole test to the engine.
  void scan(const std::string& className, const ScanFilter&, const Visitor& visit) override {
    // objectsOf returns fresh documents sorted by createdAt and then objectId, so every scan sees
    // the same order.
    for (rapidjson::Document& object : objectsOf(className)) {
      // A false return from the visitor ends the scan early, which lets the engine stop once it
      // has what it needs.
      if (!visit(object)) return;
    }
  }

  std::optional<rapidjson::Document> readableObject(const std::string& className,
                                                    const std::string& objectId) override {
    for (rapidjson::Document& object : objectsOf(className)) {
      // The match can be moved out because the vector is a temporary made for this call.
      if (object["objectId"].GetString() == objectId) return std::move(object);
    }
    return std::nullopt;
  }

  std::vector<std::string> relationMembers(const std::string& parentClass, const std::string& parentId,
                                           const std::string& key) override {
    // operator[] inserts an empty list for an unknown key, so an object with no recorded relation
    // yields no members.
    return relations_[parentClass + "/" + parentId + "/" + key];
  }

 private:
  // In the order that a source hands objects out: by createdAt, then objectId.
  std::vector<rapidjson::Document> objectsOf(const std::string& className) {
    std::vector<rapidjson::Document> objects;
    for (const std::string& json : classes_[className]) objects.emplace_back().Parse(json.c_str());
    // A missing or non-string member reads as an empty string, so such objects sort before any
    // object with a timestamp.
    const auto text = [](const rapidjson::Value& object, const char* name) {
      return object.HasMember(name) && object[name].IsString() ? std::string(object[name].GetString()) : "";
    };
    // stable_sort keeps insertion order for objects whose createdAt and objectId are both equal.
    std::stable_sort(objects.begin(), objects.end(), [&](const auto& a, const auto& b) {
      return std::pair(text(a, "createdAt"), text(a, "objectId")) <
             std::pair(text(b, "createdAt"), text(b, "objectId"));
    });
    return objects;
  }

  // Raw JSON text per class name, in insertion order.
  std::map<std::string, std::vector<std::string>> classes_;
  // Member ids per class/id/key string.
  std::map<std::string, std::vector<std::string>> relations_;
};

// Builds the JSON text of a Pointer with __type, className and objectId in that order; tests
// compare toJson output against this exact text.
inline std::string pointer(const std::string& className, const std::string& objectId) {
  return R"({"__type":"Pointer","className":")" + className + R"(","objectId":")" + objectId + R"("})";
}

// std::to_string writes six decimals, so geoPoint(0, 10) puts 0.000000 and 10.000000 into the
// text.
inline std::string geoPoint(double latitude, double longitude) {
  return R"({"__type":"GeoPoint","latitude":)" + std::to_string(latitude) + R"(,"longitude":)" +
         std::to_string(longitude) + "}";
}

// Posts p1..p4 (created in that order, a day apart), users u1..u3 and a course whose "students" relation
// holds u1 and u3.
inline void addSampleData(MemoryObjectSource& source) {
  // p1 and p2 hold the same meta members in different orders; p3 lacks tags, done and when; p4
  // lacks votes and place and points at u9, which is not in the data.
  source.add(
      "Post",
      R"({"objectId":"p1","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-05T00:00:00.000Z",
    "title":"Hello World","votes":3,"tags":["a","b"],"done":true,"author":)" +
          pointer("User", "u1") + R"(,"when":{"__type":"Date","iso":"2024-02-01T00:00:00.000Z"},
    "place":)" +
          geoPoint(0, 0) + R"(,"meta":{"x":1,"y":2}})");
  source.add(
      "Post",
      R"({"objectId":"p2","createdAt":"2024-01-02T00:00:00.000Z","updatedAt":"2024-01-02T00:00:00.000Z",
    "title":"hello there","votes":10,"tags":["b","c"],"done":false,"author":)" +
          pointer("User", "u2") + R"(,"when":{"__type":"Date","iso":"2024-03-01T00:00:00.000Z"},
    "place":)" +
          geoPoint(0, 10) + R"(,"meta":{"y":2,"x":1},"readers":[)" + pointer("User", "u1") + "," +
          pointer("User", "u3") + "]}");
  source.add(
      "Post",
      R"({"objectId":"p3","createdAt":"2024-01-03T00:00:00.000Z","updatedAt":"2024-01-03T00:00:00.000Z",
    "title":"\u00dcn\u00efcode\nline two","votes":-1,"author":)" +
          pointer("User", "u1") + R"(,"place":)" + geoPoint(50, 179) + "}");
  source.add(
      "Post",
      R"({"objectId":"p4","createdAt":"2024-01-04T00:00:00.000Z","updatedAt":"2024-01-04T00:00:00.000Z",
    "title":"a.b*c","author":)" +
          pointer("User", "u9") + "}");
  // u1 and u3 share age 30, so ordering by age needs a second key to separate them.
  source.add(
      "User",
      R"({"objectId":"u1","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z",
    "name":"ann","age":30,"lucky":3,"best":)" +
          pointer("Post", "p2") + "}");
  source.add(
      "User",
      R"({"objectId":"u2","createdAt":"2024-01-02T00:00:00.000Z","updatedAt":"2024-01-02T00:00:00.000Z",
    "name":"bob","age":20,"lucky":7})");
  source.add(
      "User",
      R"({"objectId":"u3","createdAt":"2024-01-03T00:00:00.000Z","updatedAt":"2024-01-03T00:00:00.000Z",
    "name":"cat","age":30,"lucky":10})");
  source.add(
      "Course",
      R"({"objectId":"c1","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z",
    "students":{"__type":"Relation","className":"User"}})");
  source.relate("Course", "c1", "students", {"u1", "u3"});
}

// Parse errors are not reported here; callers check HasParseError where it matters.
inline rapidjson::Document parse(const std::string& json) {
  rapidjson::Document document;
  document.Parse(json.c_str());
  return document;
}

// Writes compact JSON with members in stored order, so tests can compare it as text.
inline std::string toJson(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return buffer.GetString();
}

// The object ids of a reply's results, in order.
inline std::vector<std::string> resultIds(const rapidjson::Value& reply) {
  std::vector<std::string> ids;
  // Each result must carry a string objectId.
  for (const auto& object : reply["results"].GetArray()) ids.emplace_back(object["objectId"].GetString());
  return ids;
}

}  // namespace devserver::testing
