/*
 * Converts between JSON text and Value. Parsing feeds rapidjson's iterative reader into
 * ValueBuilder, which keeps every unfinished container on its own stack and hands each finished
 * one to its parent. Writing walks the Value recursively into a compact rapidjson Writer and
 * raises on any type JSON cannot hold. Booleans, integer signedness and the order of dictionary
 * keys survive in both directions.
 */
#include "platform/foundation/JSON.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/foundation/Exception.h"

namespace platform {
namespace {

// Builds the value as the reader walks the text; containers under construction wait on a stack, so deep
// nesting costs heap, not call stack.
class ValueBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ValueBuilder> {
 public:
  // Each callback returns true to let the reader continue; a false return stops Parse with an
  // error.
  bool Null() { return add(Value::null()); }
  bool Bool(bool b) { return add(b); }
  bool Int(int i) { return add(static_cast<long long>(i)); }
  bool Uint(unsigned u) { return add(static_cast<long long>(u)); }
  bool Int64(int64_t i) { return add(static_cast<long long>(i)); }
  // Integers above the signed 64-bit maximum stay unsigned, so 18446744073709551615 does not wrap
  // to -1.
  bool Uint64(uint64_t u) {
    if (u <= static_cast<uint64_t>(std::numeric_limits<long long>::max()))
      return add(static_cast<long long>(u));
    return add(static_cast<unsigned long long>(u));
  }
  bool Double(double d) { return add(d); }
  // The string is copied using its explicit length, so embedded NUL characters are kept.
  bool String(const char* text, rapidjson::SizeType length, bool) { return add(std::string(text, length)); }
  // Keys arrive only inside an object, so the stack is never empty here; the pending key is paired
  // with the next value added to that dictionary.
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    stack_.back().key.assign(text, length);
    return true;
  }
  bool StartObject() { return open(false); }
  bool EndObject(rapidjson::SizeType) { return close(); }
  bool StartArray() { return open(true); }
  bool EndArray(rapidjson::SizeType) { return close(); }

  Value takeResult() { return std::move(result_); }
  bool tooDeep() const { return tooDeep_; }

 private:
  // Held outside a Value while open, so that each container has one owner and grows without copying.
  struct Open {
    bool isArray;
    Array array;
    Dictionary dictionary;
    std::string key;
  };

  bool open(bool isArray) {
    // Checked before pushing, so with a limit of 512 the 513th nested opening fails. Setting
    // tooDeep_ lets parse report nesting instead of rapidjson's generic handler error.
    if (stack_.size() >= JSON::kMaximumDepth) {
      tooDeep_ = true;
      return false;
    }
    stack_.push_back({isArray, {}, {}, {}});
    return true;
  }

  // Pops the innermost container and adds it to its parent, or makes it the result when it was the
  // outermost one.
  bool close() {
    Open done = std::move(stack_.back());
    stack_.pop_back();
    return done.isArray ? add(std::move(done.array)) : add(std::move(done.dictionary));
  }

  bool add(Value value) {
    if (stack_.empty()) {
      result_ = std::move(value);
      return true;
    }
    Open& open = stack_.back();
    if (open.isArray) {
      open.array.push_back(std::move(value));
    } else {
      open.dictionary.set(std::move(open.key), std::move(value));
    }
    return true;
  }

  std::vector<Open> stack_;
  Value result_;
  bool tooDeep_ = false;
};

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Marked noreturn so that writeValue's error cases need no return after the call.
[[noreturn]] void raiseInvalid(std::string_view what) {
  Exception::raise(Exception::kInvalidArgument, "Invalid type in JSON write (" + std::string(what) + ")");
}

template <class Floating>
void writeFloating(Writer& writer, Floating number) {
  // JSON has no literal for NaN or infinity, so both are rejected before any text is written.
  if (std::isnan(number))
    Exception::raise(Exception::kInvalidArgument, "Invalid number value (NaN) in JSON write");
  if (std::isinf(number))
    Exception::raise(Exception::kInvalidArgument, "Invalid number value (infinite) in JSON write");
  char buffer[32];
  // to_chars writes the shortest text that reads back to the same value in the given type, so the
  // float 0.1f writes as 0.1 rather than as its widened double digits. RawValue inserts that text
  // unchanged.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  writer.RawValue(buffer, static_cast<std::size_t>(result.ptr - buffer), rapidjson::kNumberType);
}

void writeNumber(Writer& writer, const Number& number) {
  // Booleans are tested first so that true is written as true, not as 1.
  if (number.isBoolean()) {
    writer.Bool(number.boolValue());
  } else if (number.kind() == Number::Kind::Float) {
    writeFloating(writer, number.floatValue());
  } else if (number.kind() == Number::Kind::Double) {
    writeFloating(writer, number.doubleValue());
  } else if (number.isUnsigned()) {
    writer.Uint64(number.unsignedLongLongValue());
  } else {
    writer.Int64(number.longLongValue());
  }
}

void writeValue(Writer& writer, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      writer.Null();
      return;
    case Value::Type::Number:
      writeNumber(writer, *value.number());
      return;
    case Value::Type::String:
      writer.String(value.string()->data(), static_cast<rapidjson::SizeType>(value.string()->size()));
      return;
    case Value::Type::Array:
      writer.StartArray();
      for (const Value& element : *value.array()) writeValue(writer, element);
      writer.EndArray();
      return;
    case Value::Type::Dictionary:
      writer.StartObject();
      // The dictionary is iterated in its stored order, which keeps the key order of the source
      // text.
      for (const auto& [key, element] : *value.dictionary()) {
        writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        writeValue(writer, element);
      }
      writer.EndObject();
      return;
    case Value::Type::Nil:
      raiseInvalid("nil");
    case Value::Type::Date:
      raiseInvalid("Date");
    case Value::Type::Data:
      raiseInvalid("Data");
    case Value::Type::GeoPoint:
      raiseInvalid("GeoPoint");
    case Value::Type::Object:
      raiseInvalid(value.object()->className());
  }
}

}  // namespace

Value JSON::parse(std::string_view text, Error* error) {
  rapidjson::MemoryStream memory(text.data(), text.size());
  rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(memory);
  ValueBuilder builder;
  rapidjson::Reader reader;
  // The iterative flag keeps parsing off the call stack. Full precision parses doubles exactly,
  // and encoding validation rejects invalid UTF-8.
  constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag |
                              rapidjson::kParseValidateEncodingFlag;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(input, builder);
  if (result) return builder.takeResult();
  // The error message names the cause and the character offset where the reader stopped.
  if (error) {
    const std::string what = builder.tooDeep()
                                 ? "Nesting deeper than " + std::to_string(kMaximumDepth) + " levels"
                                 : std::string(rapidjson::GetParseError_En(result.Code()));
    const std::string reason = what + " around character " + std::to_string(result.Offset()) + ".";
    *error = Error(kErrorDomain, kErrorCodeMalformed, Dictionary{{"NSDebugDescription", reason}});
  }
  // Failure returns a default, nil Value whether or not an Error was supplied.
  return Value();
}

std::string JSON::write(const Value& value) {
  rapidjson::StringBuffer buffer;
  Writer writer(buffer);
  // An exception raised while writing propagates and discards the partly filled buffer.
  writeValue(writer, value);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace platform
