/*
 * Wraps one ICU SimpleDateFormat behind a mutex, so parse and format calls from several threads
 * take turns on it. The format is built from the pattern with the en_US locale and the GMT time
 * zone, and it is set to strict parsing. Dates pass to and from ICU as UDate milliseconds.
 */
#include "sqlitewrapper/SWDateFormatter.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace {

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

struct SWDateFormatter::Formatter {
  explicit Formatter(std::string_view pattern) : format(unicode(pattern), icu::Locale("en", "US"), status) {
    format.adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
    format.setLenient(false);
  }
  // Declared before format, so status is already U_ZERO_ERROR when format's constructor writes to
  // it.
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat format;
};

SWDateFormatter::SWDateFormatter(std::string_view pattern)
    : formatter_(std::make_unique<Formatter>(pattern)) {}

SWDateFormatter::~SWDateFormatter() = default;

std::optional<platform::Date> SWDateFormatter::dateFromString(std::string_view text) const {
  const icu::UnicodeString input = unicode(text);
  icu::ParsePosition position(0);
  std::lock_guard lock(mutex_);
  const UDate milliseconds = formatter_->format.parse(input, position);
  // Rejects both a parse error and text left over after the match; for example, a valid date
  // followed by extra characters yields nullopt.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  // Saturates, as dates stored as seconds do, for a year beyond 64-bit microseconds.
  return platform::Date::fromSecondsSince1970(milliseconds / 1000.0);
}

std::string SWDateFormatter::stringFromDate(platform::Date date) const {
  icu::UnicodeString output;
  {
    std::lock_guard lock(mutex_);
    // Converts microseconds to ICU's milliseconds, so 1,500,000 microseconds becomes 1500.0.
    formatter_->format.format(static_cast<UDate>(date.microsecondsSince1970()) / 1000.0, output);
  }
  std::string text;
  output.toUTF8String(text);
  return text;
}
