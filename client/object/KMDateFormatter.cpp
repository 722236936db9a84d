/*
 * Converts between instants and the UTC text "YYYY-MM-DDTHH:MM:SS.mmmZ" by counting whole
 * milliseconds from the noon origin of the Julian calendar. Formatting shifts the Unix interval
 * onto that count, rounds it to a millisecond and splits it into civil fields. Parsing runs small
 * cursor helpers that consume a string_view from the front: a date, then an optional time,
 * fraction and zone. It then rebuilds the count and shifts it back by the zone offset. The shared
 * instance holds no state.
 */
#include "client/object/KMDateFormatter.h"

#include <cctype>
#include <cstdint>
#include <cstdio>

namespace {

using platform::Date;

// The calendar counts milliseconds since noon of the first Julian day; 1970 begins at this count.
constexpr std::int64_t kUnixEpochJulianMillis = 210866760000000LL;
// The first instant past the year 9999, where the calendar stops.
constexpr double kJulianMillisLimit = 464269060800000.0;

// The millisecond field covers the whole minute, seconds included: 59123 means 59 seconds and 123
// milliseconds, split by 1000 when formatted.
struct CivilTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int millisecond;  // of the minute
};

// The same floating steps as SQLite's own conversion, so that every instant lands on the same day.
CivilTime civilFromJulianMillis(std::int64_t julianMillis) {
  CivilTime t{};
  // Adding half a day moves the noon-based count onto midnight-based days: the 1970 origin
  // 210866760000000 plus 43200000, divided by 86400000, gives day 2440588, which the steps below
  // trace to c 6685, e 14, day 1, month 1, year 1970.
  const int z = static_cast<int>((julianMillis + 43200000) / 86400000);
  int a = static_cast<int>((z - 1867216.25) / 36524.25);
  a = z + 1 + a - (a / 4);
  const int b = a + 1524;
  const int c = static_cast<int>((b - 122.1) / 365.25);
  const int d = (36525 * (c & 32767)) / 100;
  const int e = static_cast<int>((b - d) / 30.6001);
  const int x1 = static_cast<int>(30.6001 * e);
  t.day = b - d - x1;
  t.month = e < 14 ? e - 1 : e - 13;
  t.year = t.month > 2 ? c - 4716 : c - 4715;
  // The same half-day shift gives the milliseconds since civil midnight, which are then cut into
  // hours, minutes and the rest.
  const int ofDay = static_cast<int>((julianMillis + 43200000) % 86400000);
  t.hour = ofDay / 3600000;
  t.minute = ofDay / 60000 % 60;
  t.millisecond = ofDay % 60000;
  return t;
}

// January and February count as months 13 and 14 of the year before, and b is the Gregorian
// correction. For 1970-01-01 this gives 2441696 + 428 + 1 - 13 - 1524.5 = 2440587.5 days, times
// 86400000 = 210866760000000, the Unix origin.
std::int64_t julianMillisFromCivil(int year, int month, int day) {
  if (month <= 2) {
    --year;
    month += 12;
  }
  const int a = year / 100;
  const int b = 2 - a + (a / 4);
  const int x1 = 36525 * (year + 4716) / 100;
  const int x2 = 306001 * (month + 1) / 10000;
  return static_cast<std::int64_t>((x1 + x2 + day + b - 1524.5) * 86400000);
}

// Reads exactly `count` digits into a number within [low, high].
bool readDigits(std::string_view& text, std::size_t count, int low, int high, int& out) {
  // On a short text, a non-digit or an out-of-range value it returns false and consumes nothing;
  // only on success does it advance the text and set out.
  if (text.size() < count) return false;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  if (value < low || value > high) return false;
  text.remove_prefix(count);
  out = value;
  return true;
}

bool readLiteral(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

void skipSpaces(std::string_view& text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
}

// A zone suffix: nothing, "Z", or "+HH:MM" / "-HH:MM"; gives its offset east of UTC in minutes.
bool readZone(std::string_view& text, int& minutesEast) {
  // Spaces around the zone are allowed; an empty rest means UTC, and anything left after the zone
  // fails the parse.
  minutesEast = 0;
  skipSpaces(text);
  if (text.empty()) return true;
  if (text.front() == 'Z' || text.front() == 'z') {
    text.remove_prefix(1);
  } else if (text.front() == '+' || text.front() == '-') {
    const int sign = text.front() == '-' ? -1 : 1;
    text.remove_prefix(1);
    int hours = 0;
    int minutes = 0;
    // Zone hours may run from 00 to 14 and need the colon form: "+05:30" gives 330 minutes east,
    // "-05:30" gives -330.
    if (!readDigits(text, 2, 0, 14, hours) || !readLiteral(text, ':') || !readDigits(text, 2, 0, 59, minutes))
      return false;
    minutesEast = sign * (hours * 60 + minutes);
  } else {
    return false;
  }
  skipSpaces(text);
  return text.empty();
}

}  // namespace

// Built once on first use by a function-local static and then handed out to every caller.
std::shared_ptr<KMDateFormatter> KMDateFormatter::sharedFormatter() {
  static const auto formatter = std::make_shared<KMDateFormatter>();
  return formatter;
}

std::optional<std::string> KMDateFormatter::preciseStringFromDate(const Date& date) const {
  // Rounds through the same double arithmetic as the database did, half-millisecond ties included.
  const double millis = date.timeIntervalSince1970() * 1000.0 + static_cast<double>(kUnixEpochJulianMillis);
  // Written as a negated test so that NaN fails it too; instants before the Julian origin or past
  // year 9999 give nothing.
  if (!(millis >= 0.0 && millis < kJulianMillisLimit)) return std::nullopt;
  // Adding 0.5 before truncation rounds a non-negative count to the nearest millisecond, ties
  // upward.
  const auto julianMillis = static_cast<std::int64_t>(millis + 0.5);
  // Rounding can lift a count just under the limit onto it, so the bound is tested again.
  if (julianMillis >= static_cast<std::int64_t>(kJulianMillisLimit)) return std::nullopt;
  const CivilTime t = civilFromJulianMillis(julianMillis);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day, t.hour,
                t.minute, t.millisecond / 1000, t.millisecond % 1000);
  return std::string(text);
}

std::optional<Date> KMDateFormatter::dateFromString(std::string_view text) const {
  // A leading '-' marks a negative year; the four year digits follow it.
  bool negativeYear = readLiteral(text, '-');
  int year = 0;
  int month = 0;
  int day = 0;
  if (!readDigits(text, 4, 0, 9999, year) || !readLiteral(text, '-') || !readDigits(text, 2, 1, 12, month) ||
      !readLiteral(text, '-') || !readDigits(text, 2, 1, 31, day))
    return std::nullopt;
  if (negativeYear) year = -year;
  // Date and time may be parted by any run of spaces and 'T's.
  while (!text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) || text.front() == 'T'))
    text.remove_prefix(1);

  int hour = 0;
  int minute = 0;
  int second = 0;
  double fraction = 0;
  int minutesEast = 0;
  // The time is optional, and a bare date stands for midnight UTC; a zone is read only after a
  // time.
  if (!text.empty()) {
    if (!readDigits(text, 2, 0, 24, hour) || !readLiteral(text, ':') || !readDigits(text, 2, 0, 59, minute))
      return std::nullopt;
    if (readLiteral(text, ':')) {
      if (!readDigits(text, 2, 0, 59, second)) return std::nullopt;
      // A fraction is taken only when a digit follows the dot, and it may have any number of
      // digits: ".1234" gives 0.1234 seconds, which rounds below to 123 ms.
      if (text.size() >= 2 && text[0] == '.' && std::isdigit(static_cast<unsigned char>(text[1]))) {
        text.remove_prefix(1);
        double digits = 0;
        double scale = 1;
        while (!text.empty() && std::isdigit(static_cast<unsigned char>(text.front()))) {
          digits = digits * 10.0 + (text.front() - '0');
          scale *= 10.0;
          text.remove_prefix(1);
        }
        fraction = digits / scale;
      }
    }
    if (!readZone(text, minutesEast)) return std::nullopt;
  }
  // Years before -4713 lie before the calendar's origin and are refused.
  if (year < -4713) return std::nullopt;

  const double seconds = second + fraction;
  std::int64_t julianMillis = julianMillisFromCivil(year, month, day) + hour * 3600000LL + minute * 60000LL +
                              static_cast<std::int64_t>(seconds * 1000 + 0.5);
  // Subtracting the offset turns local time into UTC: with "+05:30", 330 minutes' worth of
  // milliseconds comes off.
  julianMillis -= minutesEast * 60000LL;
  // Whole seconds by floor division, then the millisecond within the second.
  const std::int64_t sinceEpoch = julianMillis - kUnixEpochJulianMillis;
  return Date(sinceEpoch * 1000);
}
