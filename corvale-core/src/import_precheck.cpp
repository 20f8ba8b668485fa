/*
 * Routes a file's raw bytes by kind to a reader that builds an ImportFingerprint. Chunked logger
 * data is checked for its magic and then summarized, with compressed data inflated first. CSV text
 * is tested for the AiM layout, which decides between two column-based readers. Both of those find
 * their latitude and longitude columns in the header and take the position from the first row that
 * has a usable pair. Failures leave probe_import_bytes as text whose prefix names the stage that
 * failed, while an unknown kind yields an empty optional rather than a failure.
 */
#include "import_precheck.hpp"

#include <cmath>

#include "aim_csv.hpp"
#include "base/text.hpp"
#include "csv_text.hpp"
#include "text_lines.hpp"
#include "xrk_parser.hpp"
#include "xrz_inflate.hpp"

namespace corvale_core {

namespace {

constexpr std::size_t kMinChunkedBytes = 12;
constexpr std::string_view kChunkedMagic = "<hCNF";
// Counts lines read, not positions tried, so blank and short rows use it up too. An AiM file with
// no usable position in its first 1024 data lines gets a fingerprint without one.
constexpr std::size_t kPositionLines = 1024;

std::optional<std::pair<double, double>> valid_position(std::string_view lat_text, std::string_view lon_text) {
  auto lat = parse_decimal(trim_white_space(lat_text));
  auto lon = parse_decimal(trim_white_space(lon_text));
  // Only a pair that is zero in both parts is rejected as no position; latitude 0.0 with longitude
  // 9.28 still counts.
  if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon) || (*lat == 0.0 && *lon == 0.0)) return std::nullopt;
  return std::pair{*lat, *lon};
}

// The summary of chunked XRK bytes; failures carry the prefix of the file kind.
std::expected<std::optional<ImportFingerprint>, std::string> summarize_chunked(std::span<const std::uint8_t> bytes,
                                                                              std::string_view failure_prefix) {
  // The size test has to come first: std::equal reads five bytes from the start of the span
  // without checking its length.
  const bool chunked = bytes.size() >= kMinChunkedBytes &&
                       std::equal(kChunkedMagic.begin(), kChunkedMagic.end(), bytes.begin());
  if (!chunked) {
    return std::unexpected(std::string(failure_prefix) +
                           to_string(ParseError::invalid_format("Invalid XRK file: not a chunked file")));
  }
  auto summary = summarize_xrk_bytes(bytes);
  if (!summary) return std::unexpected(std::string(failure_prefix) + to_string(summary.error()));
  return std::optional<ImportFingerprint>(std::move(*summary));
}

// The logged date and time of day are taken as UTC with no zone shift. For example, 14:05:09
// becomes midnight of the date plus 50,709 seconds. If either part is absent or unreadable, there
// is no start time at all rather than a date alone.
std::optional<UtcMillis> aim_start_time(const ParsedMetadata& metadata) {
  if (!metadata.date || !metadata.time) return std::nullopt;
  auto date = parse_long_date(*metadata.date);
  auto time = read_xrk_time_of_day(*metadata.time);
  if (!date || !time || time->hours > 23 || time->minutes > 59) return std::nullopt;
  return UtcMillis{std::chrono::sys_days{*date} + std::chrono::hours{time->hours} +
                   std::chrono::minutes{time->minutes} + std::chrono::seconds{time->seconds}};
}

// Returns the leftmost column whose name contains both words, so "GPS Latitude" matches "gps" and
// "latitude". Only the column name is lowered, so the words must be passed in lower case.
std::optional<std::size_t> first_column(const std::vector<std::string>& names, std::string_view a, std::string_view b) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string lower = to_lower(trim_white_space(names[i]));
    if (lower.find(a) != std::string::npos && lower.find(b) != std::string::npos) return i;
  }
  return std::nullopt;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

ParseError map_summary_csv_error(const CsvError& error, std::string_view context) {
  // The size reported is the limit plus one, the smallest length that breaks it, not the measured
  // length of the line.
  if (error.kind == CsvError::Kind::io && error.io.line_too_long) {
    return parse_limit_error(MAX_LINE_BYTES, MAX_LINE_BYTES.value + 1);
  }
  return ParseError::invalid_format(std::string(context) + ": " + to_string(error));
}

std::expected<ImportFingerprint, ParseError> fingerprint_aim_csv(std::span<const std::uint8_t> bytes) {
  // One cursor serves the whole function, so the order of reads is the file's layout: metadata,
  // column names, two more header lines, then data.
  LineCursor cursor(bytes);
  auto metadata = read_aim_metadata(cursor);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  ImportFingerprint fingerprint;
  // A racer field of white space alone leaves the driver unset; any other text is kept untrimmed.
  if (metadata->racer && !trim_white_space(*metadata->racer).empty()) fingerprint.driver = metadata->racer;
  fingerprint.start_time_utc = aim_start_time(*metadata);
  fingerprint.lap_count = static_cast<std::uint32_t>(metadata->beacon_markers.size());

  std::string names_line;
  if (auto read = read_limited_line(cursor, names_line); !read) return std::unexpected(std::move(read.error()));
  const std::vector<std::string> names = split_csv_line(names_line);
  const auto lat = first_column(names, "gps", "latitude");
  const auto lon = first_column(names, "gps", "longitude");
  // The two lines between the column names and the data are read only to move the cursor. A line
  // over the limit still refuses the file, even one without GPS columns, because this runs before
  // the column check. Other read failures are passed over here but end the data loop below.
  for (int skipped = 0; skipped < 2; ++skipped) {
    std::string ignored;
    auto read = read_limited_line(cursor, ignored);
    if (!read && read.error().kind == ParseErrorKind::parse_limit) return std::unexpected(std::move(read.error()));
  }
  if (!lat || !lon) return fingerprint;
  for (std::size_t n = 0; n < kPositionLines; ++n) {
    std::string line;
    auto read = read_limited_line(cursor, line);
    if (!read) return std::unexpected(std::move(read.error()));
    // A count of 0 means the input has ended, which is why it is tested apart from a blank line,
    // which is merely skipped.
    if (*read == 0) break;
    if (trim_white_space(line).empty()) continue;
    const std::vector<std::string> fields = split_csv_line(line);
    // A row may hold fewer fields than the header; skipping it keeps both indexes in range.
    if (*lat >= fields.size() || *lon >= fields.size()) continue;
    if (auto position = valid_position(fields[*lat], fields[*lon])) {
      fingerprint.first_position = position;
      break;
    }
  }
  return fingerprint;
}

std::expected<ImportFingerprint, ParseError> fingerprint_generic_csv(std::span<const std::uint8_t> bytes) {
  SliceSource source(bytes);
  // The line limit sits between the bytes and the CSV parser, so an overlong line surfaces as an
  // io failure of the reader, the case map_summary_csv_error singles out.
  LineLimitReader guarded(source);
  CsvReader reader(guarded);
  CsvRecord record;
  ImportFingerprint fingerprint;
  auto header = reader.read_record(record);
  if (!header) return std::unexpected(map_summary_csv_error(header.error(), "CSV header error"));
  if (!*header) return fingerprint;
  std::optional<std::size_t> lat;
  std::optional<std::size_t> lon;
  for (std::size_t i = 0; i < record.size(); ++i) {
    const std::string name = ascii_lower(trim_white_space(record[i]));
    // Names must match exactly after trimming and lowering, and the first match wins: in
    // "lat,lon,gps_latitude" latitude stays at column 0. The two searches are independent, so
    // "lat" can pair with "longitude".
    if (!lat && is_one_of(name, {"lat", "gps_lat", "latitude", "gps_latitude"})) lat = i;
    if (!lon && is_one_of(name, {"gps_lon", "lon", "gps_longitude", "longitude"})) lon = i;
  }
  if (!lat || !lon) return fingerprint;
  // The record that held the header is overwritten here, so the columns must be settled before the
  // loop. There is no row cap: without a usable position the file is read to its end, and a
  // malformed row on the way is a failure. Rows after the first usable position are not read.
  for (;;) {
    auto read = reader.read_record(record);
    if (!read) return std::unexpected(map_summary_csv_error(read.error(), "CSV row error"));
    if (!*read) break;
    if (*lat >= record.size() || *lon >= record.size()) continue;
    if (auto position = valid_position(record[*lat], record[*lon])) {
      fingerprint.first_position = position;
      break;
    }
  }
  return fingerprint;
}

std::expected<std::optional<ImportFingerprint>, std::string> probe_import_bytes(std::span<const std::uint8_t> bytes,
                                                                               std::string_view kind) {
  if (kind == "xrk" || kind == "drk") return summarize_chunked(bytes, "xrk fingerprint failed: ");
  if (kind == "xrz") {
    // The local owns the inflated bytes that summarize_chunked views, so it has to outlive that
    // call.
    auto inflated = inflate_xrz_stream(bytes);
    if (!inflated) return std::unexpected("xrz inflate failed: " + to_string(inflated.error()));
    return summarize_chunked(*inflated, "xrz fingerprint failed: ");
  }
  if (kind == "csv") {
    auto aim = is_aim_csv(bytes);
    // A failed layout test counts as "not AiM", and the generic reader then decides whether the
    // file is readable.
    if (aim && *aim) {
      auto fingerprint = fingerprint_aim_csv(bytes);
      if (!fingerprint) return std::unexpected("AiM CSV fingerprint failed: " + to_string(fingerprint.error()));
      return std::optional<ImportFingerprint>(std::move(*fingerprint));
    }
    auto fingerprint = fingerprint_generic_csv(bytes);
    if (!fingerprint) return std::unexpected("generic CSV fingerprint failed: " + to_string(fingerprint.error()));
    return std::optional<ImportFingerprint>(std::move(*fingerprint));
  }
  return std::optional<ImportFingerprint>{};
}

}  // namespace corvale_core
