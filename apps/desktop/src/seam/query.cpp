/*
 * Splits and decodes the raw query text of a request, then turns single values into typed results
 * or a ready 400 answer. for_each_pair does the splitting for parse_api_query, which keeps the
 * last value of a repeated name, and for has_duplicate_query_key, which works on the raw text
 * because the map no longer shows repeats. The number checks look their name up through
 * query_value, while the list, alignment and GPS checks take values the caller has already
 * fetched. Where a result holds an optional, an empty one means the value was absent; an
 * unexpected carries the refusal.
 */
#include "seam/query.hpp"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cmath>
#include <set>

#include <array>

namespace corvale_desktop::seam {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Calls `each(name, value)` for every non-empty piece of the raw query, undecoded.
template <class F>
void for_each_pair(std::string_view query, F&& each) {
  std::size_t at = 0;
  // The bound includes the size itself, so a query ending in "&" runs one more round with an empty
  // piece, which is skipped.
  while (at <= query.size()) {
    const auto amp = query.find('&', at);
    const auto end = amp == std::string_view::npos ? query.size() : amp;
    const std::string_view piece = query.substr(at, end - at);
    if (!piece.empty()) {
      const auto eq = piece.find('=');
      // The first "=" splits, so "a=b=c" gives the name "a" and the value "b=c". Without one, eq
      // is npos and the whole piece is the name.
      each(piece.substr(0, eq), eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    at = amp + 1;
  }
}

}  // namespace

SeamAnswer invalid_value(std::string_view name) {
  return answer_error(400, "Invalid query value for " + std::string(name) + ".");
}

namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  // Empty pieces are kept: "a,,b" gives three and an empty text gives one, so the callers decide
  // what an empty piece means.
  while (true) {
    const auto comma = text.find(',', at);
    out.push_back(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) break;
    at = comma + 1;
  }
  return out;
}

}  // namespace

std::string decode_query_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      // For "%4a" this is 4 * 16 + 10 = 74, the byte "J". The result is not decoded again, so
      // "%2B" yields a plus sign, not a blank.
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

ApiQuery parse_api_query(std::string_view query) {
  ApiQuery out;
  // Splitting comes before decoding, so an escaped "&" or "=" stays inside its value: "a=1%262"
  // gives "1&2".
  for_each_pair(query, [&](std::string_view name, std::string_view value) {
    out.insert_or_assign(decode_query_component(name), decode_query_component(value));
  });
  return out;
}

bool has_duplicate_query_key(std::string_view query, std::span<const std::string_view> names) {
  std::set<std::string, std::less<>> seen;
  bool repeated = false;
  for_each_pair(query, [&](std::string_view raw, std::string_view) {
    // Compared decoded, "id=1&%69d=2" repeats "id". Names outside the list may repeat freely.
    std::string name = decode_query_component(raw);
    if (std::find(names.begin(), names.end(), name) == names.end()) return;
    if (!seen.insert(std::move(name)).second) repeated = true;
  });
  return repeated;
}

// The view points into the string held by the map, so it must not outlive the query or a change to
// that entry.
std::optional<std::string_view> query_value(const ApiQuery& query, std::string_view name) {
  const auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

namespace {

// The double nearest to a decimal text (already found to be of the standard form) whose magnitude
// lies beyond the finite doubles or below the normal ones: an infinity of its sign, zero or a
// subnormal, as strtod rounds it. Read in the "C" locale, whatever this computer's.
double read_beyond_range(std::string_view text) {
  // Created on the first call and kept for the life of the process.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  const std::string terminated(text);
  return ::strtod_l(terminated.c_str(), nullptr, c_locale);
}

}  // namespace

std::expected<std::optional<double>, SeamAnswer> parse_query_number(const ApiQuery& query, std::string_view name) {
  const auto value = query_value(query, name);
  if (!value) return std::nullopt;
  std::string_view text = *value;
  // from_chars takes no leading "+"; a sign of its own is allowed once.
  const bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  // Stripping the plus of "+-5" would leave "-5", which from_chars accepts, so it is refused here.
  // In a raw query a plus sign has to be sent as "%2B"; a bare one decodes to a blank, which
  // from_chars does not skip.
  if (text.empty() || (plus && text.starts_with('-'))) return std::unexpected(invalid_value(name));
  double number = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() && error != std::errc::result_out_of_range) return std::unexpected(invalid_value(name));
  // The number must use up the whole text: "1.5x" stops at the "x" and is refused.
  if (end != text.data() + text.size()) return std::unexpected(invalid_value(name));
  // from_chars leaves number at 0.0 when the value is out of range, so "1e400" has to be read
  // again to become an infinity.
  if (error == std::errc::result_out_of_range) number = read_beyond_range(text);
  return number;
}

std::expected<std::optional<std::int32_t>, SeamAnswer> parse_optional_query_int(const ApiQuery& query,
                                                                               std::string_view name) {
  const auto value = query_value(query, name);
  if (!value) return std::nullopt;
  std::string_view text = *value;
  bool negative = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(invalid_value(name));
  }
  std::int64_t magnitude = 0;
  for (char c : text) {
    magnitude = magnitude * 10 + (c - '0');
    // Testing after each digit prevents overflow however long the text is. The limit is 2^31
    // because -2147483648 is a valid result; the positive 2147483648 passes here and is refused
    // once the sign is applied.
    if (magnitude > 2147483648LL) return std::unexpected(invalid_value(name));
  }
  const std::int64_t number = negative ? -magnitude : magnitude;
  if (number > INT32_MAX) return std::unexpected(invalid_value(name));
  return static_cast<std::int32_t>(number);
}

// The parts are parsed before they are counted, so a malformed value is refused by name even when
// other parts are missing.
std::expected<std::optional<PairGate>, SeamAnswer> check_gate_query(const ApiQuery& query) {
  std::array<std::optional<double>, 4> parts;
  constexpr std::array<std::string_view, 4> names = {"gate_lat", "gate_lon", "gate_heading", "gate_width"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto number = parse_query_number(query, names[i]);
    if (!number) return std::unexpected(number.error());
    parts[i] = *number;
  }
  const auto given = std::count_if(parts.begin(), parts.end(), [](const auto& p) { return p.has_value(); });
  if (given == 0) return std::nullopt;
  if (given < 4) return std::unexpected(answer_error(400, "A gate needs gate_lat, gate_lon, gate_heading, and gate_width."));
  return PairGate{*parts[0], *parts[1], *parts[2], *parts[3]};
}

std::expected<std::vector<corvale_core::Uuid>, SeamAnswer> check_unique_ids(std::optional<std::string_view> value,
                                                                            std::string_view label) {
  const std::string unique = "Provide 1-10 unique " + std::string(label);
  if (!value) return std::unexpected(answer_error(400, "Provide 1-10 " + std::string(label)));
  // Limits the work before splitting. Ten plain 36-character UUIDs with nine commas take 369
  // bytes, which leaves room for blanks.
  if (value->size() > 512) return std::unexpected(answer_error(400, unique));
  std::vector<corvale_core::Uuid> ids;
  for (std::string_view piece : split_commas(*value)) {
    auto id = corvale_core::parse_uuid(trim(piece));
    if (!id) return std::unexpected(answer_error(400, "Invalid " + std::string(label) + ": must be UUIDs"));
    ids.push_back(*id);
  }
  // Sorting a copy puts equal ids side by side for adjacent_find, while the returned list keeps
  // the order of the request.
  auto sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  if (ids.size() > 10 || std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    return std::unexpected(answer_error(400, unique));
  }
  return ids;
}

std::expected<std::optional<std::vector<std::string>>, SeamAnswer> check_comparison_channels(
    std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const auto refused = [] { return std::unexpected(answer_error(400, "Provide up to 64 unique channels")); };
  if (value->size() > 8192) return refused();
  std::vector<std::string> keys;
  for (std::string_view piece : split_commas(*value)) {
    piece = trim(piece);
    // Blank pieces do not count towards the limit, so "a,,b" and "a,b" give the same list.
    if (piece.empty()) continue;
    if (piece.size() > 128 || std::find(keys.begin(), keys.end(), piece) != keys.end()) return refused();
    keys.emplace_back(piece);
    if (keys.size() > 64) return refused();
  }
  return keys;
}

std::expected<std::string, SeamAnswer> check_align_by(std::optional<std::string_view> value) {
  if (!value) return std::string("distance");
  std::string lower(*value);
  // tolower is undefined for negative values other than EOF, and char may be signed, hence the
  // unsigned char.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower != "distance" && lower != "time") {
    return std::unexpected(answer_error(400, "align_by must be 'distance' or 'time'"));
  }
  return lower;
}

std::expected<GpsShiftRequest, SeamAnswer> check_gps_shift_body(std::optional<std::optional<double>> lat,
                                                                std::optional<std::optional<double>> lon) {
  // A mixed pair, such as a null latitude with a longitude of 0.005, fits neither branch and ends
  // in the last refusal.
  if (lat && lon && !*lat && !*lon) return GpsShiftClear{};
  if (lat && lon && *lat && *lon) {
    const double a = **lat;
    const double b = **lon;
    // This has to come before the range test: comparing NaN with 0.01 gives false, so NaN would
    // pass it. Exactly 0.01 is accepted.
    if (!std::isfinite(a) || !std::isfinite(b)) {
      return std::unexpected(answer_error(400, "a GPS shift must be a finite number of degrees"));
    }
    if (std::fabs(a) > 0.01 || std::fabs(b) > 0.01) {
      return std::unexpected(answer_error(400, "a GPS shift must be at most 0.01 degrees in each direction"));
    }
    return GpsShiftValue{a, b};
  }
  return std::unexpected(answer_error(
      400, "Send both gps_offset_lat and gps_offset_lon, or send both as null to clear the shift."));
}

}  // namespace corvale_desktop::seam
