/*
 * Checks KMDateFormatter against SQLite's strftime, used as an oracle for both formatting and
 * parsing. Instants are turned into millisecond ISO text and texts are read back to microseconds,
 * across hand-picked edge cases, year boundaries and seeded random samples. Further tests cover
 * texts that must be refused, one known round trip, and base64 encoding and decoding.
 * SQLiteReference opens an in-memory database once and reuses two prepared statements, resetting
 * them before every call.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <memory>
#include <random>

#include "client/object/KMBase64Encoder.h"
#include "client/object/KMDateFormatter.h"

namespace {

using platform::Date;

// SQLite's own answers, as the reference the formatter reproduces.
class SQLiteReference {
 public:
  SQLiteReference() {
    sqlite3_open(":memory:", &db_);
    // %f gives seconds with three fractional digits, and the bound number is read as seconds since
    // 1970.
    sqlite3_prepare_v2(db_, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?, 'unixepoch');", -1, &format_, nullptr);
    // The text is bound twice: %s gives whole seconds and %f gives seconds with their fraction.
    sqlite3_prepare_v2(db_, "SELECT strftime('%s', ?), strftime('%f', ?);", -1, &parse_, nullptr);
  }
  ~SQLiteReference() {
    sqlite3_finalize(format_);
    sqlite3_finalize(parse_);
    sqlite3_close(db_);
  }

  std::optional<std::string> format(double seconds) {
    // A reset is needed before rebinding a statement that has already been stepped.
    sqlite3_reset(format_);
    sqlite3_bind_double(format_, 1, seconds);
    // A NULL result means SQLite produced no text. It becomes nullopt, which the formatter must
    // match.
    if (sqlite3_step(format_) != SQLITE_ROW || sqlite3_column_type(format_, 0) == SQLITE_NULL)
      return std::nullopt;
    return reinterpret_cast<const char*>(sqlite3_column_text(format_, 0));
  }

  // Microseconds since 1970, or nothing when SQLite cannot read the text.
  std::optional<long long> parse(const std::string& text) {
    sqlite3_reset(parse_);
    sqlite3_clear_bindings(parse_);
    sqlite3_bind_text(parse_, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(parse_, 2, text.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(parse_) != SQLITE_ROW || sqlite3_column_type(parse_, 0) == SQLITE_NULL)
      return std::nullopt;
    const long long whole = sqlite3_column_int64(parse_, 0);
    const double withFraction = sqlite3_column_double(parse_, 1);
    // Only the fraction of %f adds milliseconds. For "2015-01-31T12:34:56.789Z", %s is 1422707696
    // and %f is 56.789, so 0.789 × 1000 gives 789, and the result is 1422707696 × 1000000 + 789 ×
    // 1000 = 1422707696789000.
    const long long millis = std::llround((withFraction - std::floor(withFraction)) * 1000);
    return whole * 1000000 + millis * 1000;
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* format_ = nullptr;
  sqlite3_stmt* parse_ = nullptr;
};

TEST(KMDateFormatterTest, FormatsEveryInstantAsSQLiteDoes) {
  SQLiteReference sqlite;
  const auto formatter = KMDateFormatter::sharedFormatter();
  // Hand-picked values around zero and on either side of half a millisecond (499, 500, 501 µs and
  // their negatives), where the rounding direction matters, plus large values near the ends of the
  // range.
  std::vector<long long> micros = {0,
                                   -1,
                                   1,
                                   499,
                                   500,
                                   501,
                                   1500,
                                   -500,
                                   -1500,
                                   1422707696789000LL,
                                   -86400000000LL,
                                   -62135596800000000LL,
                                   253402300799999000LL,
                                   253402300799999500LL,
                                   253402300800000000LL,
                                   -210866760000000000LL,
                                   946684799999500LL,
                                   946684799999499LL,
                                   1704067199999500LL,
                                   -1000LL * 86400 * 366 * 1000000};
  // Year boundaries from 1600 to 2400, with the half-millisecond around each.
  for (int year = 1600; year <= 2400; year += 7) {
    // Approximates days since 1970 with 365.24 days per year; for year 2000, 30 × 36524 / 100 =
    // 10957 days. The offsets then probe rounding at that midnight.
    const long long days = (year - 1970) * 36524LL / 100;
    for (long long offset : {-500LL, 0LL, 500LL, 499LL, 501LL})
      micros.push_back(days * 86400000000LL + offset);
  }
  // Fixed seeds make any failing value reproducible.
  std::mt19937_64 random(12345);
  std::uniform_int_distribution<long long> anyInstant(-62135596800000000LL, 253402300799999999LL);
  std::uniform_int_distribution<long long> nearNow(0, 4102444800000000LL);
  for (int i = 0; i < 20000; ++i) micros.push_back(anyInstant(random));
  // Rounding down to a multiple of 500 µs means about half the samples fall exactly on a half
  // millisecond.
  for (int i = 0; i < 20000; ++i) micros.push_back(nearNow(random) / 500 * 500);

  for (const long long value : micros) {
    const Date date(value);
    // Both sides are optional, so the formatter must also give no text wherever SQLite gives none.
    ASSERT_EQ(formatter->preciseStringFromDate(date), sqlite.format(date.timeIntervalSince1970()))
        << "micros " << value;
  }
}

TEST(KMDateFormatterTest, ReadsDateTextsAsSQLiteDoes) {
  SQLiteReference sqlite;
  const auto formatter = KMDateFormatter::sharedFormatter();
  // Besides the canonical form, these include texts without seconds, date only, a space separator,
  // extra fraction digits, zone offsets, February 31 and hour 24. Every one must be readable by
  // both SQLite and the formatter, with equal results.
  std::vector<std::string> texts = {"2015-01-31T12:34:56.789Z",   "2015-01-31T12:34:56Z",
                                    "2015-01-31T12:34Z",          "2015-01-31",
                                    "2015-01-31 12:34:56.7",      "2015-01-31T12:34:56.7895Z",
                                    "2015-01-31T12:34:56.78949Z", "1969-12-31T23:59:59.999Z",
                                    "0001-01-01T00:00:00.000Z",   "9999-12-31T23:59:59.999Z",
                                    "2015-02-31T00:00:00Z",       "2015-01-31T12:34:56.789+02:30",
                                    "2015-01-31T12:34:56-05:00",  "2015-01-31TT12:34:56Z",
                                    "2015-01-31T24:00:00Z",       "1900-02-29T00:00:00Z",
                                    "2000-02-29T00:00:00.001Z"};
  std::mt19937_64 random(99);
  std::uniform_int_distribution<long long> anyInstant(-62135596800000000LL, 253402300799999999LL);
  for (int i = 0; i < 5000; ++i) {
    // Texts the formatter wrote itself must parse back as SQLite reads them.
    if (const auto text = formatter->preciseStringFromDate(Date(anyInstant(random)))) texts.push_back(*text);
  }
  for (const auto& text : texts) {
    const auto expected = sqlite.parse(text);
    const auto parsed = formatter->dateFromString(text);
    ASSERT_TRUE(expected) << text;
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->microsecondsSince1970(), *expected) << text;
  }
}

TEST(KMDateFormatterTest, RefusesTextsThatAreNotDates) {
  SQLiteReference sqlite;
  const auto formatter = KMDateFormatter::sharedFormatter();
  // Each text must be refused by both the formatter and SQLite.
  for (const std::string text :
       {"", "garbage", "2015-13-01T00:00:00Z", "2015-01-32T00:00:00Z", "2015-1-1", "2015-01-31T12:34:56.789Q",
        "2015-01-31T25:00:00Z", "2015-01-31T12:60:00Z"}) {
    EXPECT_FALSE(formatter->dateFromString(text)) << text;
    EXPECT_FALSE(sqlite.parse(text)) << text;
  }
}

TEST(KMDateFormatterTest, RoundTripsAKnownInstant) {
  const auto formatter = KMDateFormatter::sharedFormatter();
  const Date date = Date::fromSecondsSince1970(1422707696.789);
  EXPECT_EQ(formatter->preciseStringFromDate(date), "2015-01-31T12:34:56.789Z");
  EXPECT_EQ(formatter->dateFromString("2015-01-31T12:34:56.789Z"), date);
}

TEST(KMBase64EncoderTest, EncodesWithPaddingAndSkipsForeignCharactersWhenReading) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Inputs of 1, 2 and 4 bytes need "==" or "=" padding; 3 bytes need none.
  for (const Case& c :
       std::vector<Case>{{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}}) {
    const platform::Data data(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(KMBase64Encoder::base64StringFromData(data), c.text);
    EXPECT_EQ(KMBase64Encoder::dataFromBase64String(c.text), data) << c.text;
  }
  const std::string foob = "foob";
  // When reading, characters outside the alphabet (newline, space, '*') are skipped, and missing
  // padding is accepted.
  EXPECT_EQ(KMBase64Encoder::dataFromBase64String("Zm9v\nY g*="), platform::Data(foob.begin(), foob.end()));
  EXPECT_EQ(KMBase64Encoder::dataFromBase64String("Zm9vYg"), platform::Data(foob.begin(), foob.end()));
}

}  // namespace
