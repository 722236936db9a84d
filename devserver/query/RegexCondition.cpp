#include "RegexCondition.h"

#include <unicode/regex.h>

#include <chrono>
#include <memory>
#include <string>

#include "QueryFailure.h"

namespace devserver {

namespace {

// Bounds the work of one match (in ICU's steps of roughly a millisecond) so that a pattern with catastrophic
// backtracking fails the query instead of holding the server.
constexpr int32_t kMatchTimeLimit = 300;

uint32_t regexFlags(std::string_view options) {
  uint32_t flags = 0;
  for (const char option : options) {
    switch (option) {
      case 'i':
        flags |= UREGEX_CASE_INSENSITIVE;
        break;
      case 'm':
        flags |= UREGEX_MULTILINE;
        break;
      case 'x':
        flags |= UREGEX_COMMENTS;
        break;
      case 's':
        flags |= UREGEX_DOTALL;
        break;
      default:
        throw QueryFailure("unknown $options flag: " + std::string(1, option));
    }
  }
  return flags;
}

// The matcher keeps references to its pattern and its input, so all three live and die together, the matcher
// first.
struct CompiledRegex {
  std::unique_ptr<icu::RegexPattern> pattern;
  icu::UnicodeString input;
  std::unique_ptr<icu::RegexMatcher> matcher;
};

std::shared_ptr<CompiledRegex> compile(std::string_view pattern, std::string_view options) {
  auto regex = std::make_shared<CompiledRegex>();
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  const auto text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
  regex->pattern.reset(icu::RegexPattern::compile(text, regexFlags(options), parseError, status));
  if (U_SUCCESS(status)) regex->matcher.reset(regex->pattern->matcher(status));
  if (U_SUCCESS(status)) regex->matcher->setTimeLimit(kMatchTimeLimit, status);
  if (U_FAILURE(status)) throw QueryFailure("invalid $regex: " + std::string(u_errorName(status)));
  return regex;
}

}  // namespace

ValueTest compileRegex(std::string_view pattern, std::string_view options, QueryBudget& budget) {
  std::shared_ptr<CompiledRegex> regex = compile(pattern, options);
  return [regex, &budget](const TypedValue& value) {
    if (value.value == nullptr || !value.value->IsString()) return false;
    regex->input = icu::UnicodeString::fromUTF8(
        icu::StringPiece(value.value->GetString(), static_cast<int32_t>(value.value->GetStringLength())));
    UErrorCode status = U_ZERO_ERROR;
    regex->matcher->reset(regex->input);
    const auto start = std::chrono::steady_clock::now();
    const bool found = regex->matcher->find(status);
    if (status == U_REGEX_TIME_OUT) throw QueryFailure("$regex took too long to match");
    budget.addRegexTime(std::chrono::steady_clock::now() - start);
    return found && U_SUCCESS(status);
  };
}

}  // namespace devserver
