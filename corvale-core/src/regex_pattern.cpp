/*
 * Compiles a byte pattern once with PCRE2 and runs it against each subject from its first byte.
 * The compiled code is held as an untyped pointer that the deleter casts back before freeing. Both
 * match methods create their own match data per call, so one call leaves nothing behind for the
 * next.
 */
#include "regex_pattern.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <stdexcept>
#include <string>

namespace corvale_core {

namespace {

pcre2_code* as_code(void* code) { return static_cast<pcre2_code*>(code); }

struct MatchData {
  // Sized from the compiled pattern, so the offset vector has room for each of its capture groups.
  explicit MatchData(const pcre2_code* code) : data(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (data == nullptr) throw std::bad_alloc();
  }
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;

  pcre2_match_data* data;
};

}  // namespace

void RegexPattern::Free::operator()(void* code) const { pcre2_code_free(as_code(code)); }

RegexPattern::RegexPattern(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // Without PCRE2_DOLLAR_ENDONLY "$" would also match before a final line feed.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
  if (code == nullptr) {
    std::array<PCRE2_UCHAR, 256> message{};
    pcre2_get_error_message(error, message.data(), message.size());
    throw std::invalid_argument("regular expression " + std::string(pattern) + " does not compile at " +
                                std::to_string(offset) + ": " +
                                reinterpret_cast<const char*>(message.data()));
  }
  code_.reset(code);
}

bool RegexPattern::matches(std::string_view subject) const {
  MatchData match(as_code(code_.get()));
  // PCRE2 reports errors as negative values too, so a failed match run reads as no match.
  return pcre2_match(as_code(code_.get()), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                     match.data, nullptr) >= 0;
}

std::optional<std::string_view> RegexPattern::first_group(std::string_view subject) const {
  MatchData match(as_code(code_.get()));
  const int found = pcre2_match(as_code(code_.get()), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                subject.size(), 0, 0, match.data, nullptr);
  // The result is the highest group set plus one: 1 means that only the whole match was set, and a
  // negative value means no match.
  if (found < 2) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.data);
  // A later group can match without the first: "(a)|(b)" on "b" returns 3 with group 1 unset.
  if (ovector[2] == PCRE2_UNSET) return std::nullopt;
  // The view points into the subject's bytes, so it must not outlive them.
  return subject.substr(ovector[2], ovector[3] - ovector[2]);
}

}  // namespace corvale_core
