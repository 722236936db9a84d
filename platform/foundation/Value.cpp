/*
 * Implements the dynamic value model declared in Value.h: Number conversions and comparisons, Date
 * arithmetic, copy-on-write edits of Array and Dictionary, and the Value variant's conversions,
 * printing, equality and hashing. Array and Dictionary edits go through mutableValue() on their
 * shared storage, so reads never detach a shared copy, and several edits check first so a no-op
 * change doesn't either. Dictionary keeps entries in a vector and adds a key-to-position map only
 * above kIndexedSize entries; every insert and removal keeps that map in step. Printing recurses
 * through describe(), which nests arrays and dictionaries four spaces per level.
 */
#include "platform/foundation/Value.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

namespace platform {
namespace {

// Overload set built from lambdas, so std::visit in description() and hash() can take one lambda
// per variant alternative; the deduction guide below lets Overloaded{...} be written without
// template arguments.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Folds one hash into a running seed using shifts of the seed, so the result depends on the order
// in which parts are combined.
std::size_t combineHash(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Shortest text that reads back as the same number, in the precision of its own kind.
template <class F>
std::string shortestDouble(F value) {
  // NaN and infinities return fixed spellings before to_chars, and any sign on a NaN is dropped.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // to_chars without a format gives the shortest round-trip form for F; instantiated with float,
  // 0.1f prints as "0.1" rather than the longer double expansion of the same bits.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A floating number out of the integer range saturates, as the devices' conversion did, where a plain cast
// would be undefined; NaN reads as 0.
long long saturatedLongLong(double value) {
  if (std::isnan(value)) return 0;
  // 0x1p63 is 2^63, one past the long long maximum, so 1e19 saturates to the maximum; -2^63 itself
  // still converts exactly, and the cast below truncates toward zero (-2.7 gives -2).
  if (value >= 0x1p63) return std::numeric_limits<long long>::max();
  if (value < -0x1p63) return std::numeric_limits<long long>::min();
  return static_cast<long long>(value);
}

std::string indent(int depth) {
  // Four spaces per nesting level; callers start at depth 0 and only add, so depth is never
  // negative.
  return std::string(static_cast<std::size_t>(depth) * 4, ' ');
}

std::string describe(const Value& value, int depth);

// Elements sit one level deeper than the parentheses, separated by commas with none after the
// last: [1, [2]] at depth 0 prints "(\n    1,\n    (\n        2\n    )\n)".
std::string describeArray(const Array& array, int depth) {
  if (array.empty()) return "(\n" + indent(depth) + ")";
  std::string text = "(\n";
  for (std::size_t i = 0; i < array.size(); ++i) {
    text += indent(depth + 1) + describe(array[i], depth + 1);
    text += i + 1 < array.size() ? ",\n" : "\n";
  }
  return text + indent(depth) + ")";
}

// Entries print in insertion order as "key = value;" with keys unquoted; an empty dictionary gives
// "{\n}".
std::string describeDictionary(const Dictionary& dictionary, int depth) {
  std::string text = "{\n";
  for (const auto& [key, value] : dictionary) {
    text += indent(depth + 1) + key + " = " + describe(value, depth + 1) + ";\n";
  }
  return text + indent(depth) + "}";
}

// Containers are dispatched here rather than through description(), which would restart them at
// depth 0 and lose the nesting indent.
std::string describe(const Value& value, int depth) {
  if (const auto* array = value.array()) return describeArray(*array, depth);
  if (const auto* dictionary = value.dictionary()) return describeDictionary(*dictionary, depth);
  return value.description();
}

}  // namespace

// Number

char Number::typeCode() const {
  // Indexed by the Kind enumerator's position, so this table must follow the order of the Kind
  // declaration exactly.
  static constexpr char codes[] = {'B', 'c', 'C', 's', 'S', 'i', 'I', 'q', 'Q', 'f', 'd'};
  return codes[static_cast<int>(kind_)];
}

bool Number::isUnsigned() const {
  return kind_ == Kind::UChar || kind_ == Kind::UShort || kind_ == Kind::UInt || kind_ == Kind::ULongLong;
}

bool Number::boolValue() const {
  // Each kind reads only the union member its constructor wrote: floating kinds use double_,
  // unsigned kinds unsigned_, all others including Bool signed_.
  if (isFloatingPoint()) return double_ != 0;
  return isUnsigned() ? unsigned_ != 0 : signed_ != 0;
}

long long Number::longLongValue() const {
  if (isFloatingPoint()) return saturatedLongLong(double_);
  // An unsigned value above the long long maximum wraps through this cast; 2^64-1 reads as -1.
  return isUnsigned() ? static_cast<long long>(unsigned_) : signed_;
}

unsigned long long Number::unsignedLongLongValue() const {
  // A negative floating number wraps through long long, as the integer kinds do.
  if (isFloatingPoint() && double_ >= 0x1p63)
    return double_ >= 0x1p64 ? std::numeric_limits<unsigned long long>::max()
                             : static_cast<unsigned long long>(double_);
  // Below 2^63, including NaN, the value goes through saturatedLongLong: -1.0 gives -1, which then
  // becomes 2^64-1, and NaN gives 0.
  if (isFloatingPoint()) return static_cast<unsigned long long>(saturatedLongLong(double_));
  return isUnsigned() ? unsigned_ : static_cast<unsigned long long>(signed_);
}

double Number::doubleValue() const {
  if (isFloatingPoint()) return double_;
  return isUnsigned() ? static_cast<double>(unsigned_) : static_cast<double>(signed_);
}

std::string Number::stringValue() const {
  // A Float kind is narrowed back to float before printing so it gets its own shortest text; a
  // Bool prints through signed_ as "1" or "0".
  if (kind_ == Kind::Float) return shortestDouble(static_cast<float>(double_));
  if (kind_ == Kind::Double) return shortestDouble(double_);
  return isUnsigned() ? std::to_string(unsigned_) : std::to_string(signed_);
}

std::partial_ordering Number::compare(const Number& other) const {
  // Any floating side sends both through double, where NaN compares unordered and large integers
  // may round: the integer 2^53+1 compares equal to the double 2^53.
  if (isFloatingPoint() || other.isFloatingPoint()) return doubleValue() <=> other.doubleValue();
  // Integers compare exactly, also across the signed/unsigned divide.
  const bool negative = !isUnsigned() && signed_ < 0;
  const bool otherNegative = !other.isUnsigned() && other.signed_ < 0;
  if (negative != otherNegative)
    return negative ? std::partial_ordering::less : std::partial_ordering::greater;
  // Both negative means both are signed kinds, so signed_ is valid on each side; both non-negative
  // values fit unsigned long long exactly.
  if (negative) return signed_ <=> other.signed_;
  return unsignedLongLongValue() <=> other.unsignedLongLongValue();
}

std::size_t Number::hash() const {
  const double d = doubleValue();
  // Equal numbers of different kinds must hash alike, so integral values hash as integers.
  if (d == std::floor(d) && std::abs(d) < 9.2e18) return std::hash<long long>{}(static_cast<long long>(d));
  return std::hash<double>{}(d);
}

// Date

Date Date::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Truncates the system clock to whole microseconds since the epoch.
  return Date(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

Date Date::fromSecondsSince1970(double seconds) {
  // Beyond 64-bit microseconds a date saturates at the bound instead of wrapping to the other end of time;
  // NaN has no side to saturate to and reads as the epoch.
  const double micros = std::round(seconds * 1e6);
  if (std::isnan(micros)) return Date();
  if (micros >= 0x1p63) return Date(std::numeric_limits<std::int64_t>::max());
  if (micros < -0x1p63) return Date(std::numeric_limits<std::int64_t>::min());
  // 1.5 seconds becomes 1500000 microseconds; 1e-7 seconds rounds to 0.
  return Date(static_cast<std::int64_t>(micros));
}

Date Date::addingSeconds(double seconds) const {
  // The offset is rounded to whole microseconds before adding, so adding 0.4e-6 seconds leaves the
  // date unchanged.
  return Date(micros_ + std::llround(seconds * 1e6));
}

// Array

Array::Array(std::initializer_list<Value> values) : items_(Storage(values)) {}
Array::Array(Storage values) : items_(std::move(values)) {}

void Array::push_back(Value value) {
  // mutableValue() is where a body shared with a copy is detached, so other copies keep their
  // elements.
  items_.mutableValue().push_back(std::move(value));
}
void Array::set(std::size_t index, Value value) {
  // at() throws std::out_of_range for an index at or past the end instead of growing the array.
  items_.mutableValue().at(index) = std::move(value);
}
void Array::insert(std::size_t index, Value value) {
  auto& items = items_.mutableValue();
  // An index past the end is clamped, so insert(10, v) on three items appends.
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(std::min(index, items.size())), std::move(value));
}
void Array::erase(std::size_t index) {
  auto& items = items_.mutableValue();
  // An out-of-range index is ignored rather than thrown.
  if (index < items.size()) items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
}
void Array::clear() {
  // The empty check skips mutableValue(), so clearing an empty array never detaches shared
  // storage.
  if (!empty()) items_.mutableValue().clear();
}

bool Array::contains(const Value& value) const {
  return std::find(begin(), end(), value) != end();
}

bool Array::operator==(const Array& other) const {
  // Two copies still sharing one body are equal without comparing elements.
  return items_.sharesWith(other.items_) || values() == other.values();
}

// Dictionary

Dictionary::Dictionary(std::initializer_list<Entry> entries) {
  // Goes through set(), so a later duplicate key overwrites the earlier value in its first
  // position and a nil value leaves the key out.
  for (const auto& [key, value] : entries) set(key, value);
}

std::size_t Dictionary::positionOf(const Table& table, std::string_view key) {
  // The index exists only above kIndexedSize entries; smaller tables are scanned in order, and
  // since keys are unique the first match is the only one.
  if (!table.index.empty()) {
    const auto found = table.index.find(key);
    return found == table.index.end() ? kAbsent : found->second;
  }
  for (std::size_t i = 0; i < table.entries.size(); ++i) {
    if (table.entries[i].first == key) return i;
  }
  return kAbsent;
}

const Value* Dictionary::find(std::string_view key) const {
  const Table& table = table_.get();
  const std::size_t position = positionOf(table, key);
  return position == kAbsent ? nullptr : &table.entries[position].second;
}

const Value& Dictionary::operator[](std::string_view key) const {
  const Value* value = find(key);
  return value ? *value : nilValue();
}

std::vector<std::string> Dictionary::keys() const {
  std::vector<std::string> keys;
  keys.reserve(size());
  for (const auto& entry : entries()) keys.push_back(entry.first);
  return keys;
}

void Dictionary::set(std::string key, Value value) {
  if (value.isNil()) {
    remove(key);
    return;
  }
  Table& table = table_.mutableValue();
  // An existing key keeps its position, so replacing a value never changes insertion order.
  if (const std::size_t position = positionOf(table, key); position != kAbsent) {
    table.entries[position].second = std::move(value);
    return;
  }
  table.entries.emplace_back(std::move(key), std::move(value));
  // Once indexed, a new entry adds only its own position; otherwise the 17th entry triggers the
  // first full build.
  if (!table.index.empty()) {
    table.index.emplace(table.entries.back().first, table.entries.size() - 1);
  } else if (table.entries.size() > kIndexedSize) {
    reindex(table);
  }
}

bool Dictionary::remove(std::string_view key) {
  // Checking first keeps a missing key from detaching shared storage.
  if (!contains(key)) return false;
  Table& table = table_.mutableValue();
  // Erasing shifts later positions down, so any index is rebuilt rather than patched.
  std::erase_if(table.entries, [&](const Entry& entry) { return entry.first == key; });
  if (!table.index.empty()) reindex(table);
  return true;
}

void Dictionary::clear() {
  // Swaps in a fresh empty table instead of clearing a shared one, so copies keep their entries.
  if (!empty()) table_ = SharedStorage<Table>();
}

void Dictionary::reindex(Table& table) {
  table.index.clear();
  // Shrinking to kIndexedSize or fewer entries drops the index, sending lookups back to scanning.
  if (table.entries.size() <= kIndexedSize) return;
  table.index.reserve(table.entries.size());
  for (std::size_t i = 0; i < table.entries.size(); ++i) table.index.emplace(table.entries[i].first, i);
}

bool Dictionary::operator==(const Dictionary& other) const {
  if (table_.sharesWith(other.table_)) return true;
  // Keys are unique, so equal sizes plus every key found with an equal value proves equality
  // regardless of order.
  if (size() != other.size()) return false;
  return std::all_of(begin(), end(), [&](const Entry& entry) {
    const Value* theirs = other.find(entry.first);
    return theirs && *theirs == entry.second;
  });
}

// Value

std::shared_ptr<Object> Value::object() const {
  const auto* object = std::get_if<std::shared_ptr<Object>>(&v_);
  // The Value constructor stores only non-null object pointers, so nullptr here means the value
  // holds no object.
  return object ? *object : nullptr;
}

bool Value::boolValue() const {
  if (const auto* n = number()) return n->boolValue();
  // A string is true when it starts with Y, y, T, t or a digit 1 to 9: "yes" and "10" are true;
  // "0", "-5", " 1" and "" are false.
  if (const auto* s = string())
    return !s->empty() && (s->front() == 'Y' || s->front() == 'y' || s->front() == 'T' || s->front() == 't' ||
                           (s->front() >= '1' && s->front() <= '9'));
  return false;
}

long long Value::integerValue() const {
  if (const auto* n = number()) return n->longLongValue();
  // strtoll reads leading digits and stops at the first other character: "12abc" gives 12, "abc"
  // gives 0.
  if (const auto* s = string()) return std::strtoll(s->c_str(), nullptr, 10);
  return 0;
}

double Value::doubleValue() const {
  if (const auto* n = number()) return n->doubleValue();
  if (const auto* s = string()) return std::strtod(s->c_str(), nullptr);
  return 0;
}

std::string Value::description() const {
  // monostate is nil and prints "(null)", while a stored Null prints "<null>"; a date prints its
  // seconds through to_string with six decimals, and data only its length.
  return std::visit(Overloaded{
                        [](std::monostate) -> std::string { return "(null)"; },
                        [](Null) -> std::string { return "<null>"; },
                        [](const Number& n) { return n.stringValue(); },
                        [](const std::string& s) { return s; },
                        [](const Date& d) { return std::to_string(d.timeIntervalSince1970()); },
                        [](const Data& d) { return "{length = " + std::to_string(d.size()) + "}"; },
                        [&](const Array& a) { return describeArray(a, 0); },
                        [&](const Dictionary& d) { return describeDictionary(d, 0); },
                        [](const GeoPoint& g) {
                          return "<GeoPoint: latitude: " + shortestDouble(g.latitude) +
                                 ", longitude: " + shortestDouble(g.longitude) + ">";
                        },
                        [](const std::shared_ptr<Object>& o) { return o->description(); },
                    },
                    v_);
}

bool Value::operator==(const Value& other) const {
  // Different alternatives never compare equal, so Number 0 and the string "0" differ.
  if (v_.index() != other.v_.index()) return false;
  if (const auto* mine = std::get_if<std::shared_ptr<Object>>(&v_)) {
    const auto& theirs = std::get<std::shared_ptr<Object>>(other.v_);
    // Objects match when they are the same instance or isEqual accepts them; other kinds use their
    // alternative's own ==, so Number(1) equals Number(1.0).
    return *mine == theirs || (*mine)->isEqual(*theirs);
  }
  return v_ == other.v_;
}

std::size_t Value::hash() const {
  const std::size_t seed = v_.index();
  // The alternative's index seeds the hash; data, arrays and dictionaries hash by size only, which
  // stays consistent with their equality, including the order-blind dictionary comparison.
  return std::visit(Overloaded{
                        [&](std::monostate) { return seed; },
                        [&](Null) { return seed; },
                        [&](const Number& n) { return combineHash(seed, n.hash()); },
                        [&](const std::string& s) { return combineHash(seed, std::hash<std::string>{}(s)); },
                        [&](const Date& d) {
                          return combineHash(seed, std::hash<std::int64_t>{}(d.microsecondsSince1970()));
                        },
                        [&](const Data& d) { return combineHash(seed, d.size()); },
                        [&](const Array& a) { return combineHash(seed, a.size()); },
                        [&](const Dictionary& d) { return combineHash(seed, d.size()); },
                        [&](const GeoPoint& g) {
                          return combineHash(std::hash<double>{}(g.latitude),
                                             std::hash<double>{}(g.longitude));
                        },
                        [&](const std::shared_ptr<Object>& o) { return combineHash(seed, o->hash()); },
                    },
                    v_);
}

const Value& nilValue() {
  // Function-local static, so the reference Dictionary::operator[] returns for a missing key stays
  // valid for the whole program.
  static const Value nil;
  return nil;
}

}  // namespace platform
