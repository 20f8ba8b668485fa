/*
 * Measures how long recordings and sessions overlap, compares driver names word by word, and lists
 * candidates in order. Each item becomes a row by placing its window relative to the reference's
 * start, and sorting then works on finished rows, so it sees overlaps already rounded to
 * milliseconds. Nothing is kept between calls.
 */
#include "video_library.hpp"

#include <unicode/utf8.h>

#include <chrono>
#include <cmath>

#include "base/numeric.hpp"
#include "base/text.hpp"

namespace corvale_core::video_library {

namespace {

// A length as it counts in every overlap: finite and above 0, else 0.
double counted_length(double length_s) { return std::isfinite(length_s) && length_s > 0.0 ? length_s : 0.0; }

// a − b in seconds, the whole seconds and the nanoseconds of the difference added.
double seconds_between(const DateTime& a, const DateTime& b) {
  // Whole seconds are subtracted before the conversion to double, so that large time values do not
  // cost the fraction its precision. For 10 s + 200,000,000 ns minus 8 s + 700,000,000 ns this
  // gives 2 − 0.5 = 1.5 s.
  const auto whole = (a.utc - b.utc).count();
  // Both are widened to a signed type because the difference can be negative.
  const auto nanos = static_cast<std::int64_t>(a.nanos) - static_cast<std::int64_t>(b.nanos);
  return static_cast<double>(whole) + static_cast<double>(nanos) / 1e9;
}

// The overlap of a window of `item_length` starting `offset` seconds after a reference window of
// `reference_length`: min(b, offset + a) − max(offset, 0), never below 0 and never NaN.
double overlap_at(double offset, double item_length, double reference_length) {
  const double a = counted_length(item_length);
  const double b = counted_length(reference_length);
  const double end = offset + a;
  // An item of 100 s that starts 50 s into a reference of 120 s would end at 150, so the upper end
  // is 120, the lower one 50 and the overlap 70 s.
  const double upper = std::isnan(end) || b <= end ? b : end;
  const double lower = std::isnan(offset) || offset <= 0.0 ? 0.0 : offset;
  const double overlap = upper - lower;
  return overlap > 0.0 ? overlap : 0.0;
}

double round_to_millis(double seconds) { return numeric::round_half_away(seconds * 1000.0) / 1000.0; }

// The rank reads the rounded overlap, so windows that share less than half a millisecond count as
// not overlapping.
int rank_of(const OverlapRow& row) {
  if (!row.offset_s) return 2;
  return row.overlap_s > 0.0 ? 0 : 1;
}

// Whether `a` lists before `b`; a strict weak order for a stable sort.
bool lists_before(const OverlapRow& a, const OverlapRow& b) {
  const int rank_a = rank_of(a);
  const int rank_b = rank_of(b);
  if (rank_a != rank_b) return rank_a < rank_b;
  // Rows without a start are equal among themselves. Returning here also keeps the last comparison
  // from reading an absent offset.
  if (rank_a == 2) return false;
  if (a.same_driver != b.same_driver) return a.same_driver;
  if (const int c = numeric::total_order_compare(a.overlap_s, b.overlap_s); c != 0) return c > 0;
  return numeric::total_order_less(std::abs(*a.offset_s), std::abs(*b.offset_s));
}

}  // namespace

double overlap_seconds(const TimeWindow& item, const TimeWindow& reference) {
  return overlap_at(seconds_between(item.start, reference.start), item.length_s, reference.length_s);
}

std::vector<std::string> lower_case_words(std::string_view text) {
  std::vector<std::string> words;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  const auto word = [&](std::int64_t from, std::int64_t to) {
    return to_lower(text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
  };
  // −1 means that no word is open; otherwise this is the byte where the current word began.
  std::int64_t word_start = -1;
  for (std::int64_t at = 0; at < length;) {
    const std::int64_t here = at;
    UChar32 c = 0;
    // The macro moves `at` past the character, so `here` is kept as the place where a word ends if
    // this one is white space.
    U8_NEXT(bytes, at, length, c);  // an ill-formed sequence gives c < 0 and belongs to a word
    const bool space = c >= 0 && is_white_space(static_cast<char32_t>(c));
    if (space && word_start >= 0) {
      words.push_back(word(word_start, here));
      word_start = -1;
    } else if (!space && word_start < 0) {
      word_start = here;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (word_start >= 0) words.push_back(word(word_start, length));
  return words;
}

bool driver_names_match(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return false;
  const auto x = lower_case_words(*a);
  const auto y = lower_case_words(*b);
  if (x.empty() || y.empty()) return false;
  // The shorter count bounds the range, because this form of std::equal reads as many words from
  // `y` without checking its end.
  return std::equal(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(std::min(x.size(), y.size())),
                    y.begin());
}

std::vector<OverlapRow> overlap_rows(std::span<const OverlapItem> items, const OverlapReference& reference) {
  std::vector<OverlapRow> rows;
  rows.reserve(items.size());
  for (const OverlapItem& item : items) {
    OverlapRow row;
    row.label = item.label;
    row.same_driver = driver_names_match(reference.driver, item.driver);
    row.carried = item.carried;
    if (item.start) {
      const double offset = seconds_between(*item.start, reference.start);
      row.offset_s = offset;
      row.overlap_s = round_to_millis(overlap_at(offset, item.length_s, reference.length_s));
      row.length_s = counted_length(item.length_s);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<OverlapRow> sort_collected_overlaps(std::span<const OverlapItem> items,
                                                const OverlapReference& reference) {
  auto rows = overlap_rows(items, reference);
  std::ranges::stable_sort(rows, lists_before);
  return rows;
}

}  // namespace corvale_core::video_library
