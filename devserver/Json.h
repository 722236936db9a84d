// JSON helpers shared by the backend: parsing, writing, copying and the wire form of times.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devserver::json {

std::optional<rapidjson::Document> parse(std::string_view text);
// Throws std::runtime_error for what JSON cannot hold (an infinite or undefined number, text that is not
// UTF-8): a value is written whole or not at all.
std::string write(const rapidjson::Value& value);
rapidjson::Document copy(const rapidjson::Value& value);
rapidjson::Document object();
rapidjson::Document array();

const rapidjson::Value* member(const rapidjson::Value& object, std::string_view name);
std::optional<std::string> stringMember(const rapidjson::Value& object, std::string_view name);
void set(rapidjson::Document& object, std::string_view name, const rapidjson::Value& value);
void set(rapidjson::Document& object, std::string_view name, std::string_view text);
void remove(rapidjson::Value& object, std::string_view name);

bool isUtf8(std::string_view text);
// The text with every byte that is not part of a UTF-8 character replaced by U+FFFD, for messages that
// quote what a client sent.
std::string printable(std::string_view text);

// Milliseconds since 1970 in the YYYY-MM-DDTHH:MM:SS.mmmZ form.
std::string isoTime(int64_t millis);
int64_t nowMillis();

}  // namespace devserver::json
