/*
 * Serialises a Value to a tagged binary form and reads it back. Writer appends, after the header,
 * one tag byte per value, followed by fixed 8-byte little-endian integers or length-prefixed
 * bytes, and recurses into arrays and dictionaries. Reader checks the header, decodes with a depth
 * limit, and requires that every byte is consumed. Any malformed input raises through damaged()
 * rather than returning a partial value.
 */
#include "platform/foundation/KeyedArchiver.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/foundation/Exception.h"

namespace platform {
namespace {

// Every archive starts with these five bytes, and readArchive rejects data that does not.
constexpr std::uint8_t kMagic[] = {'T', 'V', 'K', 'A', 1};
// Deeper nesting than any stored value has is taken for damage, before it could exhaust the stack.
constexpr int kMaximumDepth = 256;

// These numeric values are stored in archives, so inserting or reordering entries would change the
// meaning of existing data.
enum Tag : std::uint8_t {
  kNil = 0,
  kNull,
  kNumber,
  kString,
  kDate,
  kData,
  kArray,
  kDictionary,
};

class Writer {
 public:
  explicit Writer(Data& out) : out_(out) {}

  // Returns false when a geo point or object appears anywhere inside the value. The bytes already
  // appended are then discarded by archivedDataWithRootObject.
  bool write(const Value& value) {
    switch (value.type()) {
      case Value::Type::Nil:
        return tag(kNil);
      case Value::Type::Null:
        return tag(kNull);
      case Value::Type::Number:
        return number(*value.number());
      case Value::Type::String:
        // A string is stored as its tag, an 8-byte length and the raw bytes; data values use the
        // same layout.
        tag(kString);
        bytes(*value.string());
        return true;
      case Value::Type::Date:
        tag(kDate);
        // Signed microseconds are reinterpreted as unsigned and cast back when read, so a pre-1970
        // value of -1 round-trips through 0xFFFFFFFFFFFFFFFF.
        u64(static_cast<std::uint64_t>(value.date()->microsecondsSince1970()));
        return true;
      case Value::Type::Data:
        tag(kData);
        bytes(*value.data());
        return true;
      case Value::Type::Array:
        tag(kArray);
        // The element count comes first, and the reader relies on it to know when the container
        // ends.
        u64(value.array()->size());
        for (const auto& item : *value.array())
          if (!write(item)) return false;
        return true;
      case Value::Type::Dictionary:
        tag(kDictionary);
        u64(value.dictionary()->size());
        for (const auto& [key, item] : *value.dictionary()) {
          bytes(key);
          if (!write(item)) return false;
        }
        return true;
      case Value::Type::GeoPoint:
      case Value::Type::Object:
        return false;
    }
    return false;
  }

 private:
  bool tag(Tag t) {
    out_.push_back(t);
    return true;
  }
  void u64(std::uint64_t v) {
    // Writes the least significant byte first, so 258 becomes 02 01 00 00 00 00 00 00.
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  template <class Bytes>
  void bytes(const Bytes& b) {
    u64(b.size());
    out_.insert(out_.end(), b.begin(), b.end());
  }
  bool number(const Number& n) {
    tag(kNumber);
    // The kind byte lets the reader rebuild the same kind of Number. Floats are stored as the bits
    // of their widened double and narrowed again when read.
    out_.push_back(static_cast<std::uint8_t>(n.kind()));
    if (n.isFloatingPoint())
      u64(std::bit_cast<std::uint64_t>(n.doubleValue()));
    else if (n.isUnsigned())
      u64(n.unsignedLongLongValue());
    else
      u64(static_cast<std::uint64_t>(n.longLongValue()));
    return true;
  }

  Data& out_;
};

class Reader {
 public:
  explicit Reader(const Data& in) : in_(in) {}

  Value readArchive() {
    if (in_.size() < sizeof kMagic || std::memcmp(in_.data(), kMagic, sizeof kMagic) != 0) damaged();
    pos_ = sizeof kMagic;
    Value value = read(0);
    // Trailing bytes after the root value are treated as damage, not ignored.
    if (pos_ != in_.size()) damaged();
    return value;
  }

 private:
  [[noreturn]] static void damaged() {
    Exception::raise(Exception::kInvalidArgument, "The data is not a keyed archive, or it is damaged.");
  }

  Value read(int depth) {
    // A limit of 256 nested containers bounds recursion on damaged input.
    if (depth > kMaximumDepth) damaged();
    switch (byte()) {
      case kNil:
        return {};
      case kNull:
        return Value::null();
      case kNumber:
        return number();
      case kString:
        return Value(text());
      case kDate:
        return Value(Date(static_cast<std::int64_t>(u64())));
      case kData: {
        const auto size = length();
        // length() has already confirmed that the bytes remain, so this range stays inside in_.
        Data data(in_.begin() + static_cast<std::ptrdiff_t>(pos_),
                  in_.begin() + static_cast<std::ptrdiff_t>(pos_ + size));
        pos_ += size;
        return Value(std::move(data));
      }
      case kArray: {
        // The count is not checked up front, but every element consumes at least one byte, so an
        // inflated count runs out of input and raises.
        const auto count = u64();
        Array array;
        for (std::uint64_t i = 0; i < count; ++i) array.push_back(read(depth + 1));
        return Value(std::move(array));
      }
      case kDictionary: {
        const auto count = u64();
        Dictionary dictionary;
        for (std::uint64_t i = 0; i < count; ++i) {
          auto key = text();
          dictionary.set(std::move(key), read(depth + 1));
        }
        return Value(std::move(dictionary));
      }
      default:
        damaged();
    }
  }

  Value number() {
    // A kind byte that matches no case falls through the switch to damaged().
    const auto kind = static_cast<Number::Kind>(byte());
    const auto bits = u64();
    const auto s = static_cast<long long>(bits);
    switch (kind) {
      case Number::Kind::Bool:
        return Value(Number(s != 0));
      case Number::Kind::Char:
        return Value(Number(static_cast<signed char>(s)));
      case Number::Kind::UChar:
        return Value(Number(static_cast<unsigned char>(bits)));
      case Number::Kind::Short:
        return Value(Number(static_cast<short>(s)));
      case Number::Kind::UShort:
        return Value(Number(static_cast<unsigned short>(bits)));
      case Number::Kind::Int:
        return Value(Number(static_cast<int>(s)));
      case Number::Kind::UInt:
        return Value(Number(static_cast<unsigned int>(bits)));
      case Number::Kind::LongLong:
        return Value(Number(s));
      case Number::Kind::ULongLong:
        return Value(Number(static_cast<unsigned long long>(bits)));
      case Number::Kind::Float:
        return Value(Number(static_cast<float>(std::bit_cast<double>(bits))));
      case Number::Kind::Double:
        return Value(Number(std::bit_cast<double>(bits)));
    }
    damaged();
  }

  std::uint8_t byte() {
    if (pos_ >= in_.size()) damaged();
    return in_[pos_++];
  }
  std::uint64_t u64() {
    // pos_ never exceeds the size, so this subtraction cannot wrap.
    if (in_.size() - pos_ < 8) damaged();
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(in_[pos_++]) << (8 * i);
    return v;
  }
  // A length that the remaining bytes can hold.
  std::size_t length() {
    const auto size = u64();
    // The check compares against the remaining bytes instead of adding to pos_, so a huge stored
    // length such as 2^64-1 cannot overflow the test.
    if (size > in_.size() - pos_) damaged();
    return static_cast<std::size_t>(size);
  }
  std::string text() {
    const auto size = length();
    std::string s(reinterpret_cast<const char*>(in_.data()) + pos_, size);
    pos_ += size;
    return s;
  }

  const Data& in_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<Data> KeyedArchiver::archivedDataWithRootObject(const Value& value) {
  Data out(std::begin(kMagic), std::end(kMagic));
  if (!Writer(out).write(value)) return std::nullopt;
  return out;
}

Value KeyedArchiver::unarchiveObjectWithData(const Data& data) {
  return Reader(data).readArchive();
}

}  // namespace platform
