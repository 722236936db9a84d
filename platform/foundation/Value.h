#pragma once

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/SharedStorage.h"

namespace platform {

class Value;

// The stored and sent null, as distinct from an absent value (nil).
struct Null {
  bool operator==(const Null&) const = default;
};

// A number that remembers the kind it was made with: additions and wire forms depend on it.
class Number {
 public:
  enum class Kind : std::uint8_t {
    Bool,
    Char,
    UChar,
    Short,
    UShort,
    Int,
    UInt,
    LongLong,
    ULongLong,
    Float,
    Double
  };

  Number() : Number(0) {}
  Number(bool v) : kind_(Kind::Bool), signed_(v) {}
  Number(char v) : kind_(Kind::Char), signed_(static_cast<signed char>(v)) {}
  Number(signed char v) : kind_(Kind::Char), signed_(v) {}
  Number(unsigned char v) : kind_(Kind::UChar), unsigned_(v) {}
  Number(short v) : kind_(Kind::Short), signed_(v) {}
  Number(unsigned short v) : kind_(Kind::UShort), unsigned_(v) {}
  Number(int v) : kind_(Kind::Int), signed_(v) {}
  Number(unsigned int v) : kind_(Kind::UInt), unsigned_(v) {}
  Number(long v) : kind_(Kind::LongLong), signed_(v) {}
  Number(unsigned long v) : kind_(Kind::ULongLong), unsigned_(v) {}
  Number(long long v) : kind_(Kind::LongLong), signed_(v) {}
  Number(unsigned long long v) : kind_(Kind::ULongLong), unsigned_(v) {}
  Number(float v) : kind_(Kind::Float), double_(v) {}
  Number(double v) : kind_(Kind::Double), double_(v) {}

  Kind kind() const { return kind_; }
  // The one-letter type code of the platform ("B", "c", "C", "s", "S", "i", "I", "q", "Q", "f", "d").
  char typeCode() const;
  bool isBoolean() const { return kind_ == Kind::Bool; }
  bool isFloatingPoint() const { return kind_ == Kind::Float || kind_ == Kind::Double; }
  bool isUnsigned() const;

  bool boolValue() const;
  int intValue() const { return static_cast<int>(longLongValue()); }
  unsigned int unsignedIntValue() const { return static_cast<unsigned int>(unsignedLongLongValue()); }
  long long longLongValue() const;
  unsigned long long unsignedLongLongValue() const;
  float floatValue() const { return static_cast<float>(doubleValue()); }
  double doubleValue() const;

  // Booleans print as "1"/"0"; floating numbers in their shortest exact form.
  std::string stringValue() const;

  // Numeric comparison whatever the kinds: true == 1 == 1.0.
  std::partial_ordering compare(const Number& other) const;
  bool operator==(const Number& other) const { return compare(other) == std::partial_ordering::equivalent; }
  std::size_t hash() const;

 private:
  Kind kind_;
  union {
    long long signed_;
    unsigned long long unsigned_;
    double double_;
  };
};

// A moment as microseconds since 1970 (UTC).
class Date {
 public:
  constexpr Date() = default;
  constexpr explicit Date(std::int64_t microsecondsSince1970) : micros_(microsecondsSince1970) {}
  static Date now();
  static Date fromSecondsSince1970(double seconds);

  std::int64_t microsecondsSince1970() const { return micros_; }
  double timeIntervalSince1970() const { return static_cast<double>(micros_) / 1e6; }
  Date addingSeconds(double seconds) const;

  auto operator<=>(const Date&) const = default;

 private:
  std::int64_t micros_ = 0;
};

using Data = std::vector<std::uint8_t>;

struct GeoPoint {
  double latitude = 0;
  double longitude = 0;
  bool operator==(const GeoPoint&) const = default;
};

// An ordered list of values; copies share storage until one of them is changed.
class Array {
 public:
  using Storage = std::vector<Value>;

  Array() = default;
  Array(std::initializer_list<Value> values);
  explicit Array(Storage values);

  std::size_t size() const;
  bool empty() const;
  const Value& operator[](std::size_t index) const;
  const Value& at(std::size_t index) const;
  Storage::const_iterator begin() const;
  Storage::const_iterator end() const;
  const Storage& values() const { return items_.get(); }

  void push_back(Value value);
  void set(std::size_t index, Value value);
  void insert(std::size_t index, Value value);
  void erase(std::size_t index);
  void clear();
  bool contains(const Value& value) const;

  bool operator==(const Array& other) const;

 private:
  SharedStorage<Storage> items_;
};

// A dictionary with string keys that keeps insertion order (visible in JSON output and as the first key);
// equality ignores order. Copies share storage until one of them is changed.
class Dictionary {
 public:
  using Entry = std::pair<std::string, Value>;
  using Storage = std::vector<Entry>;

  Dictionary() = default;
  Dictionary(std::initializer_list<Entry> entries);

  std::size_t size() const;
  bool empty() const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value under the key, or nullptr when absent.
  const Value* find(std::string_view key) const;
  // The value under the key, or nil when absent.
  const Value& operator[](std::string_view key) const;
  Storage::const_iterator begin() const;
  Storage::const_iterator end() const;
  std::vector<std::string> keys() const;

  // Setting nil removes the key, as a dictionary cannot hold an absent value.
  void set(std::string key, Value value);
  bool remove(std::string_view key);
  void clear();

  bool operator==(const Dictionary& other) const;

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
  };
  struct Table {
    Storage entries;
    // Positions by key, kept only once a dictionary has grown past the size where a scan is cheaper.
    std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index;
  };
  static constexpr std::size_t kIndexedSize = 16;
  static constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);

  static std::size_t positionOf(const Table& table, std::string_view key);

  const Storage& entries() const { return table_.get().entries; }
  static void reindex(Table& table);
  SharedStorage<Table> table_;
};

// The one dynamic value of the system: nil, null, number, string, date, data, array, dictionary, geo point
// or a reference to an object.
class Value {
 public:
  enum class Type : std::uint8_t {
    Nil,
    Null,
    Number,
    String,
    Date,
    Data,
    Array,
    Dictionary,
    GeoPoint,
    Object
  };

  Value() = default;
  Value(Null) : v_(Null{}) {}
  template <class N, class = std::enable_if_t<std::is_arithmetic_v<N>>>
  Value(N number) : v_(Number(number)) {}
  Value(Number number) : v_(number) {}
  Value(const char* text) : v_(std::string(text)) {}
  Value(std::string text) : v_(std::move(text)) {}
  Value(std::string_view text) : v_(std::string(text)) {}
  Value(Date date) : v_(date) {}
  Value(Data data) : v_(std::move(data)) {}
  Value(Array array) : v_(std::move(array)) {}
  Value(Dictionary dictionary) : v_(std::move(dictionary)) {}
  Value(GeoPoint point) : v_(point) {}
  template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
  Value(std::shared_ptr<T> object) {
    if (object) v_ = std::shared_ptr<Object>(std::move(object));
  }

  static Value null() { return Value(Null{}); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNil() const { return type() == Type::Nil; }
  bool isNull() const { return type() == Type::Null; }
  bool isNumber() const { return type() == Type::Number; }
  bool isString() const { return type() == Type::String; }
  bool isArray() const { return type() == Type::Array; }
  bool isDictionary() const { return type() == Type::Dictionary; }
  bool isObject() const { return type() == Type::Object; }
  explicit operator bool() const { return !isNil(); }

  // The held alternative, or nullptr when the value holds another kind.
  template <class T>
  const T* get() const {
    return std::get_if<T>(&v_);
  }
  const Number* number() const { return get<Number>(); }
  const std::string* string() const { return get<std::string>(); }
  const Array* array() const { return get<Array>(); }
  const Dictionary* dictionary() const { return get<Dictionary>(); }
  const Date* date() const { return get<Date>(); }
  const Data* data() const { return get<Data>(); }
  const GeoPoint* geoPoint() const { return get<GeoPoint>(); }
  std::shared_ptr<Object> object() const;
  template <class T>
  std::shared_ptr<T> object() const {
    return std::dynamic_pointer_cast<T>(object());
  }

  // Conversions as the platform's values answered them: a non-number is false / 0.
  bool boolValue() const;
  long long integerValue() const;
  double doubleValue() const;

  // The text a "%@" would print.
  std::string description() const;

  bool operator==(const Value& other) const;
  std::size_t hash() const;

 private:
  std::variant<std::monostate, Null, Number, std::string, Date, Data, Array, Dictionary, GeoPoint,
               std::shared_ptr<Object>>
      v_;
};

// Container bodies that need the complete Value.
inline std::size_t Array::size() const {
  return values().size();
}
inline bool Array::empty() const {
  return values().empty();
}
inline const Value& Array::operator[](std::size_t index) const {
  return values()[index];
}
inline const Value& Array::at(std::size_t index) const {
  return values().at(index);
}
inline Array::Storage::const_iterator Array::begin() const {
  return values().begin();
}
inline Array::Storage::const_iterator Array::end() const {
  return values().end();
}
inline std::size_t Dictionary::size() const {
  return entries().size();
}
inline bool Dictionary::empty() const {
  return entries().empty();
}
inline Dictionary::Storage::const_iterator Dictionary::begin() const {
  return entries().begin();
}
inline Dictionary::Storage::const_iterator Dictionary::end() const {
  return entries().end();
}

// A shared nil, for accessors that return a reference to a value that may be absent.
const Value& nilValue();

}  // namespace platform

template <>
struct std::hash<platform::Value> {
  std::size_t operator()(const platform::Value& value) const { return value.hash(); }
};
