#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// A date pattern fixed to GMT and the en_US locale, so that dates stored as text read back the same anywhere.
class SWDateFormatter {
 public:
  explicit SWDateFormatter(std::string_view pattern);
  ~SWDateFormatter();
  SWDateFormatter(const SWDateFormatter&) = delete;
  SWDateFormatter& operator=(const SWDateFormatter&) = delete;

  // Nil unless the whole text matches the pattern.
  std::optional<platform::Date> dateFromString(std::string_view text) const;
  std::string stringFromDate(platform::Date date) const;

 private:
  struct Formatter;
  // The formatter keeps parse state, and one formatter may serve several connections of a pool.
  mutable std::mutex mutex_;
  std::unique_ptr<Formatter> formatter_;
};
