/*
 * Wraps rapidjson and ICU so the backend parses, writes, copies and edits JSON in one way. Parsing
 * refuses bad UTF-8 and over-deep nesting, and writing throws rather than emitting part of a
 * value. Helpers that add to a Document copy names and values into that Document's own allocator.
 * set() removes a same-named member first, so each name appears once. Times travel as UTC text
 * built from milliseconds read off the wall clock.
 */
#include "Json.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "query/ValueCompare.h"

namespace devserver::json {

namespace {

// Deeper input is refused: every later walk over a value (validation, copies, writing) recurses, and the
// client's own values never nest more than a few levels.
constexpr int kMaxDepth = 100;

// Copies the name into the allocator, so the member name outlives the caller's string_view.
rapidjson::Value key(std::string_view name, rapidjson::Document::AllocatorType& allocator) {
  return rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator);
}
}  // namespace

std::optional<rapidjson::Document> parse(std::string_view text) {
  // The iterative parser keeps hostile nesting off the call stack; text that is not UTF-8 would make every
  // later reply holding it unreadable.
  constexpr unsigned kFlags = rapidjson::kParseFullPrecisionFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseValidateEncodingFlag;
  rapidjson::Document document;
  document.Parse<kFlags>(text.data(), text.size());
  // Depth is checked only after a successful parse; nestingDepth is given kMaxDepth as its second
  // argument, and a result above it rejects the text just like a syntax error.
  if (document.HasParseError() || nestingDepth(document, kMaxDepth) > kMaxDepth) return std::nullopt;
  return document;
}

std::string write(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator,
                    rapidjson::kWriteValidateEncodingFlag>
      writer(buffer);
  // On failure the buffer may already hold part of the value; it is dropped along with the
  // exception.
  if (!value.Accept(writer)) throw std::runtime_error("a value cannot be written as JSON");
  return std::string(buffer.GetString(), buffer.GetSize());
}

bool isUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  // ICU indexes with int32_t, so longer text is reported as not UTF-8.
  if (text.size() > static_cast<size_t>(INT32_MAX)) return false;
  for (int32_t index = 0; index < length;) {
    UChar32 c = 0;
    // U8_NEXT moves index past one character, or past one ill-formed sequence with c set negative.
    U8_NEXT(bytes, index, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::string printable(std::string_view text) {
  if (isUtf8(text)) return std::string(text);
  std::string result;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  // Text beyond INT32_MAX bytes is cut off rather than scanned.
  const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  for (int32_t index = 0; index < length;) {
    const int32_t start = index;
    UChar32 c = 0;
    U8_NEXT(bytes, index, length, c);
    // Each ill-formed sequence that U8_NEXT steps over becomes one replacement character;
    // well-formed characters are copied as their original bytes.
    if (c < 0) {
      result += "\xEF\xBF\xBD";
    } else {
      result.append(text.data() + start, static_cast<size_t>(index - start));
    }
  }
  return result;
}

rapidjson::Document copy(const rapidjson::Value& value) {
  rapidjson::Document document;
  document.CopyFrom(value, document.GetAllocator());
  return document;
}

rapidjson::Document object() {
  rapidjson::Document document;
  document.SetObject();
  return document;
}

rapidjson::Document array() {
  rapidjson::Document document;
  document.SetArray();
  return document;
}

const rapidjson::Value* member(const rapidjson::Value& object, std::string_view name) {
  if (!object.IsObject()) return nullptr;
  const auto it = object.FindMember(
      rapidjson::Value(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size()))));
  return it == object.MemberEnd() ? nullptr : &it->value;
}

std::optional<std::string> stringMember(const rapidjson::Value& object, std::string_view name) {
  const auto* value = member(object, name);
  if (value == nullptr || !value->IsString()) return std::nullopt;
  return std::string(value->GetString(), value->GetStringLength());
}

void set(rapidjson::Document& object, std::string_view name, const rapidjson::Value& value) {
  auto& allocator = object.GetAllocator();
  // The value is copied before the old member is removed, so a value that lives inside the member
  // being replaced is still whole when copied. RemoveMember may move the last member into the
  // freed slot, so replacing a name can reorder the object.
  rapidjson::Value copied(value, allocator);
  remove(object, name);
  object.AddMember(key(name, allocator), copied, allocator);
}

void set(rapidjson::Document& object, std::string_view name, std::string_view text) {
  rapidjson::Value value(text.data(), static_cast<rapidjson::SizeType>(text.size()), object.GetAllocator());
  remove(object, name);
  object.AddMember(key(name, object.GetAllocator()), value, object.GetAllocator());
}

void remove(rapidjson::Value& object, std::string_view name) {
  if (!object.IsObject()) return;
  object.RemoveMember(
      rapidjson::Value(rapidjson::StringRef(name.data(), static_cast<rapidjson::SizeType>(name.size()))));
}

// Splits millis into whole seconds for gmtime_r and the remainder for the fraction: 1500 gives
// 1970-01-01T00:00:01.500Z.
std::string isoTime(int64_t millis) {
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis % 1000));
  return text;
}

int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace devserver::json
