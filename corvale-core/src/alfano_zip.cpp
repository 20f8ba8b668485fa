/*
 * Turns an Alfano export into a ParsedSession, with size, lap and row limits applied along the
 * way. parse_alfano_zip picks the summary CSV, reads its metadata line and lap times, then reads
 * the lap files in number order and pairs them with the summary rows by position. Three things
 * carry over from lap to lap: the inflated byte total, the row total and the elapsed time that
 * places each lap after the ones before it. The channel names must be interned before the first
 * lap is read, because the rows refer to them by fixed ids. Failures travel up as ParseError,
 * while unusable cells and summary rows are skipped.
 */
#include "alfano_zip.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "base/numeric.hpp"
#include "base/text.hpp"
#include "csv_reader.hpp"
#include "csv_text.hpp"
#include "regex_pattern.hpp"
#include "text_lines.hpp"
#include "zip_kind.hpp"

namespace corvale_core {

namespace {

constexpr std::uint64_t kSamplesPerSecond = 10;
// Lap files with fewer rows than this are left out of the session, though their summary time still
// counts towards the elapsed time.
constexpr std::size_t kShortestAlfanoLapRows = 5;
constexpr std::size_t kMostSectors = 6;
// Raw cell values that stand for no reading. They are compared before any scaling.
constexpr std::array<std::uint64_t, 3> kMissingReadings{65'524, 65'534, 65'535};

// The captured digits become the lap number that find_lap_files sorts by.
constexpr std::string_view kLapFilePattern = R"((?i)^LAP_(\d+)_.*\.csv$)";
// Names of CSV members that cannot be the summary. The first CSV that does not match is taken as
// the summary, so any further kind of side file has to be added here.
constexpr std::string_view kKnownMemberPattern =
    R"((?i)^(LAP_\d+_.*\.csv|lap_theorique\.csv|projection_orthogonale.*\.csv|temps_moteur\.csv)$)";

struct SummaryLap {
  std::int64_t lap_time_ms = 0;
  // Holds positive times only, so it can be shorter than the number of sector cells in the row.
  std::vector<std::int64_t> sector_times_ms;
};

struct LapFile {
  // The member's index in the archive, used to read it; the position in the sorted list is what
  // pairs it with a summary row.
  std::uint64_t index = 0;
  std::uint32_t number = 0;
  std::string name;
};

// The extra channels of the rows, in the order their ids are handed out.
enum ExtraChannel : ChannelNames::Id { kRpm, kSpeed, kWaterTemp, kExhaustTemp, kLatG, kLonG, kExtraCount };

struct ChannelInfo {
  std::string_view key;
  std::string_view original_name;
  std::string_view unit;
};
// Must stay in the order of ExtraChannel: the keys are interned from first to last, and
// read_lap_rows then uses the enum values as their ids.
constexpr std::array<ChannelInfo, kExtraCount> kChannels{{
    {"rpm", "RPM", "RPM"},
    {"speed", "Speed GPS", "km/h"},
    {"water_temp", "T1", "\u00B0C"},
    {"exhaust_temp", "T2", "\u00B0C"},
    {"lat_g", "Gf. X", "g"},
    {"lon_g", "Gf. Y", "g"},
}};

// The columns of a lap file, in the order of `kColumnTitles`.
enum Column {
  kColRpm,
  kColSpeed,
  kColHeading,
  kColT1,
  kColT2,
  kColLat,
  kColLon,
  kColAltitude,
  kColGx,
  kColGy,
  kColumnCount
};
// Kept in lower case here, though the comparison ignores ASCII case on both sides. A title's
// position is its Column value, so the two lists change together.
constexpr std::array<std::string_view, kColumnCount> kColumnTitles{
    "rpm", "speed gps", "orientation", "t1", "t2", "lat.", "lon.", "altitude", "gf. x", "gf. y"};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal takes its length from a alone and would
  // otherwise read past a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// The driver text: field 6 without a final "_A" and the digits after it.
std::string driver_text(const std::vector<std::string_view>& fields) {
  if (fields.size() < 6) return {};
  const std::string_view text = trim_white_space(fields[5]);
  const std::size_t at = text.rfind("_A");
  // Only the last "_A" is considered. "kart7_A123" and "kart7_A" both give "kart7", while
  // "kart7_A12b" stays whole because a letter follows the digits.
  if (at == std::string_view::npos) return std::string(text);
  const std::string_view after = text.substr(at + 2);
  const bool digits = std::all_of(after.begin(), after.end(), [](char c) { return c >= '0' && c <= '9'; });
  return std::string(digits ? text.substr(0, at) : text);
}

// The value of a cell that holds a reading.
std::optional<double> valid_cell(const std::vector<std::string_view>& fields,
                                 std::optional<std::size_t> column) {
  // Covers both a column that the header lacks and a row that ends before it.
  if (!column || *column >= fields.size()) return std::nullopt;
  const std::string_view cell = trim_white_space(fields[*column]);
  if (cell.empty()) return std::nullopt;
  auto value = parse_decimal(cell);
  if (!value) return std::nullopt;
  // Compares the raw number, so the callers' scaling must come after this function: a cell of
  // 65535 is dropped here instead of turning into a speed of 6553.5.
  const auto whole = numeric::saturating_cast<std::uint64_t>(*value);
  if (std::find(kMissingReadings.begin(), kMissingReadings.end(), whole) != kMissingReadings.end())
    return std::nullopt;
  return value;
}

// A magnitude above 360 cannot be plain degrees and is taken as millionths: 45123456 becomes
// 45.123456, while 9.5 stays as it is.
double degrees(double value) { return std::abs(value) > 360.0 ? value / 1'000'000.0 : value; }
// The raw value 1000 is zero g and 1000 steps make one g, so 1500 gives 0.5 and 0 gives -1.
double acceleration(double value) { return (value - 1000.0) / 1000.0; }

// Hands out the lines of one member in turn. A result is an error, an empty optional at the end of
// the data, or a line, which is why callers test it twice. It works on the caller's bytes, which
// must outlive it.
class LineReader {
 public:
  explicit LineReader(std::span<const std::uint8_t> bytes) : cursor_(bytes) {}
  auto next() { return read_limited_line_trimmed(cursor_); }

 private:
  LineCursor cursor_;
};

// Continues from wherever the reader stands, so the metadata and title lines must already be
// consumed. Rows without a positive lap time are dropped and leave no gap, which matters because
// laps are matched to these rows by position.
std::expected<std::vector<SummaryLap>, ParseError> read_summary_rows(LineReader& lines) {
  std::vector<SummaryLap> rows;
  for (;;) {
    auto line = lines.next();
    if (!line) return std::unexpected(std::move(line.error()));
    if (!*line) return rows;
    auto text = decode_line_text(**line, "summary lap");
    if (!text) return std::unexpected(std::move(text.error()));
    const std::string_view trimmed = trim_white_space(*text);
    if (trimmed.empty()) continue;
    const auto fields = split_at(trimmed, ',');
    if (fields.size() < 2) continue;
    auto lap_time = parse_integer<std::int64_t>(trim_white_space(fields[1]));
    if (!lap_time || *lap_time < 1) continue;
    SummaryLap row{.lap_time_ms = *lap_time};
    // Cells 2 to 7 hold the sectors. The row "1,62345,20100,0,42245" gives a lap time of 62345 and
    // the sectors 20100 and 42245.
    for (std::size_t f = 2; f < fields.size() && f < 2 + kMostSectors; ++f) {
      auto sector = parse_integer<std::int64_t>(trim_white_space(fields[f]));
      if (sector && *sector > 0) row.sector_times_ms.push_back(*sector);
    }
    // Tested before the append, so the list never grows beyond the limit.
    if (rows.size() >= MAX_PARSE_LAPS)
      return std::unexpected(parse_limit_error(MAX_PARSE_LAPS, MAX_PARSE_LAPS.value + 1));
    rows.push_back(std::move(row));
  }
}

// The instant `seconds` after the start, at millisecond resolution; none past the timestamp range.
std::optional<Timestamp> row_timestamp(UtcMillis start, double seconds) {
  const auto ms = numeric::saturating_cast<std::int64_t>(seconds * 1000.0);
  std::int64_t total_ms = 0;
  std::int64_t ns = 0;
  // Both steps can overflow: the sum in milliseconds and the change to nanoseconds, whose 64-bit
  // count ends in the year 2262.
  if (__builtin_add_overflow(start.time_since_epoch().count(), ms, &total_ms) ||
      __builtin_mul_overflow(total_ms, std::int64_t{1'000'000}, &ns)) {
    return std::nullopt;
  }
  return Timestamp{std::chrono::nanoseconds{ns}};
}

// Reads the rows of one lap file; `row_total` counts the rows of all lap files.
std::expected<ChannelTable, ParseError> read_lap_rows(LineReader& lines,
                                                                 const std::shared_ptr<ChannelNames>& names,
                                                                 UtcMillis start, double elapsed_s,
                                                                 std::uint64_t& row_total) {
  auto header = lines.next();
  if (!header) return std::unexpected(std::move(header.error()));
  // A file without even a header line is an error, whereas one with only a header gives an empty
  // table, which the caller then skips as too short.
  if (!*header) return std::unexpected(ParseError::invalid_format("Empty lap CSV"));
  auto header_text = decode_line_text(**header, "lap header");
  if (!header_text) return std::unexpected(std::move(header_text.error()));
  std::array<std::optional<std::size_t>, kColumnCount> columns{};
  const auto titles = split_at(*header_text, ',');
  for (std::size_t c = 0; c < kColumnCount; ++c) {
    // The first matching title wins when one appears twice. A title that is not found leaves its
    // column empty, and valid_cell then reports no reading for every row.
    for (std::size_t i = 0; i < titles.size() && !columns[c]; ++i) {
      if (equals_ignoring_ascii_case(trim_white_space(titles[i]), kColumnTitles[c])) columns[c] = i;
    }
  }

  ChannelTable rows(names);
  for (std::uint64_t j = 0;;) {
    auto line = lines.next();
    if (!line) return std::unexpected(std::move(line.error()));
    if (!*line) {
      rows.shrink_to_fit();
      return rows;
    }
    auto text = decode_line_text(**line, "lap row");
    if (!text) return std::unexpected(std::move(text.error()));
    const std::string_view trimmed = trim_white_space(*text);
    if (trimmed.empty()) continue;
    // The total runs across all lap files, so the limit applies to the session and not to one
    // file. Blank lines do not count, but the rows of laps later dropped as too short do.
    if (++row_total > MAX_PARSE_POINTS)
      return std::unexpected(parse_limit_error(MAX_PARSE_POINTS, row_total));
    const auto fields = split_at(trimmed, ',');
    auto cell = [&](Column c) { return valid_cell(fields, columns[c]); };

    // The time comes from the row's position, not from a cell. With 62.345 s elapsed, row 25 lies
    // at 25 / 10 + 62.345 = 64.845 s. The cast keeps the tenths, which integer division would
    // lose.
    const double time = static_cast<double>(j++) / kSamplesPerSecond + elapsed_s;
    // Worked out before add_row, so a row outside the time range is never added.
    auto timestamp = row_timestamp(start, time);
    if (!timestamp)
      return std::unexpected(
          ParseError::invalid_format("Alfano lap rows lie outside the supported time range"));
    const std::size_t row = rows.add_row(time, *timestamp);
    const auto lat = cell(kColLat);
    const auto lon = cell(kColLon);
    const auto speed = cell(kColSpeed);
    const auto heading = cell(kColHeading);
    const auto altitude = cell(kColAltitude);
    const auto rpm = cell(kColRpm);
    const auto t1 = cell(kColT1);
    const auto t2 = cell(kColT2);
    const auto gx = cell(kColGx);
    const auto gy = cell(kColGy);
    // Canonical slots first, in slot order, then the extra values in id order.
    if (lat) rows.set(row, ChannelSlot::gps_lat, degrees(*lat));
    if (lon) rows.set(row, ChannelSlot::gps_lon, degrees(*lon));
    // The file holds tenths for speed, altitude and both temperatures and hundredths for heading:
    // 853 means 85.3 and 27050 means 270.5. A missing reading leaves its slot unset instead of
    // writing 0.
    if (speed) rows.set(row, ChannelSlot::gps_speed, *speed / 10.0);
    if (heading) rows.set(row, ChannelSlot::gps_heading, *heading / 100.0);
    if (altitude) rows.set(row, ChannelSlot::gps_altitude, *altitude / 10.0);
    if (speed) rows.set(row, ChannelSlot::speed, *speed / 10.0);
    if (rpm) rows.set(row, ChannelSlot::rpm, *rpm);
    if (gx) rows.set(row, ChannelSlot::lat_g, acceleration(*gx));
    if (gy) rows.set(row, ChannelSlot::lon_g, acceleration(*gy));
    if (t1) rows.set(row, ChannelSlot::water_temp, *t1 / 10.0);
    if (t2) rows.set(row, ChannelSlot::egt, *t2 / 10.0);
    // The same readings go in again under the interned names, with the same scaling as above, so a
    // change to one scale has to be made in both places.
    if (rpm) rows.set_extra(row, ChannelNames::Id{kRpm}, *rpm);
    if (speed) rows.set_extra(row, ChannelNames::Id{kSpeed}, *speed / 10.0);
    if (t1) rows.set_extra(row, ChannelNames::Id{kWaterTemp}, *t1 / 10.0);
    if (t2) rows.set_extra(row, ChannelNames::Id{kExhaustTemp}, *t2 / 10.0);
    if (gx) rows.set_extra(row, ChannelNames::Id{kLatG}, acceleration(*gx));
    if (gy) rows.set_extra(row, ChannelNames::Id{kLonG}, acceleration(*gy));
  }
}

std::expected<std::vector<LapFile>, ParseError> find_lap_files(const std::vector<ZipMember>& members) {
  const RegexPattern lap_file(kLapFilePattern);
  std::vector<LapFile> files;
  for (const ZipMember& member : members) {
    // Matches the base name only, so lap files inside folders are found too.
    auto group = lap_file.first_group(zip_base_name(member.name));
    if (!group) continue;
    auto number = parse_integer<std::uint32_t>(*group);
    // The digits can still be too large for 32 bits; such a file is passed over.
    if (!number) continue;
    if (files.size() >= MAX_PARSE_LAPS)
      return std::unexpected(parse_limit_error(MAX_PARSE_LAPS, MAX_PARSE_LAPS.value + 1));
    files.push_back({member.index, *number, member.name});
  }
  // Sorting by number puts lap 10 after lap 9, where a sort by name would not. Files with equal
  // numbers keep their archive order.
  std::stable_sort(files.begin(), files.end(),
                   [](const LapFile& a, const LapFile& b) { return a.number < b.number; });
  return files;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, ParseError> read_zip_member_limited(const ZipArchive& archive,
                                                                             std::uint64_t index,
                                                                             std::string_view name,
                                                                             std::uint64_t& total) {
  // Clamped at 0 so that the unsigned subtraction cannot wrap.
  const std::uint64_t remaining = total < MAX_ZIP_TOTAL_INFLATED ? MAX_ZIP_TOTAL_INFLATED - total : 0;
  const std::uint64_t cap = std::min<std::uint64_t>(remaining, MAX_ZIP_ENTRY_INFLATED);
  // Asks for one byte more than allowed, which tells a member that just fits from one that is too
  // large. With limits of 100 per member and 250 in total and 200 already used, the cap is 50, and
  // a result of 51 bytes fails.
  auto bytes = archive.read_entry(index, cap + 1);
  if (!bytes)
    return std::unexpected(ParseError::zip("Cannot read " + std::string(name) + ": " + bytes.error()));
  if (bytes->size() <= cap) {
    // The total grows only when the member is accepted.
    total += bytes->size();
    return std::move(*bytes);
  }
  // Names the limit that was in force: the member limit if the remaining budget was at least that
  // large, otherwise the total.
  if (remaining >= MAX_ZIP_ENTRY_INFLATED)
    return std::unexpected(parse_limit_error(MAX_ZIP_ENTRY_INFLATED, bytes->size()));
  return std::unexpected(parse_limit_error(MAX_ZIP_TOTAL_INFLATED, total + bytes->size()));
}

std::expected<std::string_view, ParseError> decode_line_text(std::span<const std::uint8_t> line,
                                                             std::string_view context) {
  if (auto fault = find_utf8_fault(line)) {
    return std::unexpected(
        ParseError::invalid_format("Reading " + std::string(context) + ": " + describe(*fault)));
  }
  // The view points into the caller's bytes, so it must not outlive them.
  return std::string_view(reinterpret_cast<const char*>(line.data()), line.size());
}

std::expected<CalendarDate, ParseError> parse_alfano_date(std::string_view text) {
  const auto pieces = split_at(text, '-');
  if (pieces.size() != 3)
    return std::unexpected(ParseError::invalid_format("Invalid Alfano date format: " + std::string(text)));
  auto day = parse_integer<std::uint8_t>(pieces[0]);
  if (!day) return std::unexpected(ParseError::invalid_format("Invalid day: " + std::string(pieces[0])));
  auto month = parse_integer<std::uint8_t>(pieces[1]);
  if (!month) return std::unexpected(ParseError::invalid_format("Invalid month: " + std::string(pieces[1])));
  auto year = parse_integer<std::int32_t>(pieces[2]);
  if (!year) return std::unexpected(ParseError::invalid_format("Invalid year: " + std::string(pieces[2])));
  // Checked ahead of date.ok() so that a bad month gets its own message.
  if (*month < 1 || *month > 12) {
    return std::unexpected(ParseError::invalid_format("Invalid month number: " + std::to_string(*month)));
  }
  if (*year < -9999 || *year > 9999)
    return std::unexpected(ParseError::invalid_format("Invalid date: year was not in range"));
  const CalendarDate date{std::chrono::year{*year}, std::chrono::month{*month}, std::chrono::day{*day}};
  // Catches days that the month does not have, such as 31-04-2024 or 29-02-2023, and day 0.
  if (!date.ok()) return std::unexpected(ParseError::invalid_format("Invalid date: day was not in range"));
  return date;
}

std::expected<UtcMillis, ParseError> parse_alfano_start(std::string_view date_text,
                                                        std::string_view time_text) {
  auto date = parse_alfano_date(date_text);
  if (!date) return std::unexpected(std::move(date.error()));
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  // Without a colon the start is midnight. "14:35:20" gives 14:35, as everything from a second
  // colon on is ignored.
  if (const std::size_t colon = time_text.find(':'); colon != std::string_view::npos) {
    const std::string_view rest = time_text.substr(colon + 1);
    hour = parse_integer<std::uint8_t>(time_text.substr(0, colon)).value_or(0);
    minute = parse_integer<std::uint8_t>(rest.substr(0, rest.find(':'))).value_or(0);
  }
  if (hour > 23) return std::unexpected(ParseError::invalid_format("Invalid time: hour was not in range"));
  if (minute > 59)
    return std::unexpected(ParseError::invalid_format("Invalid time: minute was not in range"));
  return UtcMillis{std::chrono::sys_days{*date} + std::chrono::hours{hour} + std::chrono::minutes{minute}};
}

std::expected<ParsedSession, ParseError> parse_alfano_zip(std::span<const std::uint8_t> bytes) {
  auto archive = open_limited_zip(bytes);
  if (!archive) return std::unexpected(std::move(archive.error()));
  const std::vector<ZipMember> members = list_zip_members(*archive);

  const RegexPattern known_member(kKnownMemberPattern);
  const auto summary = std::find_if(members.begin(), members.end(), [&](const ZipMember& member) {
    const std::string_view base = zip_base_name(member.name);
    return to_lower(base).ends_with(".csv") && !known_member.matches(base);
  });
  if (summary == members.end())
    return std::unexpected(ParseError::invalid_format("No summary CSV found in zip"));

  // One running total for the summary and all lap files, so the inflated size of the whole export
  // is bounded.
  std::uint64_t inflated = 0;
  auto summary_bytes = read_zip_member_limited(*archive, summary->index, summary->name, inflated);
  if (!summary_bytes) return std::unexpected(std::move(summary_bytes.error()));
  LineReader summary_lines(*summary_bytes);
  auto first = summary_lines.next();
  if (!first) return std::unexpected(std::move(first.error()));
  if (!*first) return std::unexpected(ParseError::invalid_format("Empty summary CSV"));
  auto first_text = decode_line_text(**first, "summary");
  if (!first_text) return std::unexpected(std::move(first_text.error()));
  const auto fields = split_at(*first_text, ',');
  // The track is field 5 and required; the driver in field 6 may be absent, which gives an empty
  // text.
  if (fields.size() < 5)
    return std::unexpected(ParseError::invalid_format("Summary CSV has too few metadata fields"));
  const std::string date_text(trim_white_space(fields[0]));
  const std::string time_text(trim_white_space(fields[1]));
  const std::string track(trim_white_space(fields[4]));
  const std::string driver = driver_text(fields);
  // Consumes the line of column titles. Only a read error stops here; a summary that ends at this
  // point simply has no lap rows.
  if (auto titles = summary_lines.next(); !titles) return std::unexpected(std::move(titles.error()));
  auto summary_rows = read_summary_rows(summary_lines);
  if (!summary_rows) return std::unexpected(std::move(summary_rows.error()));
  auto start = parse_alfano_start(date_text, time_text);
  if (!start) return std::unexpected(std::move(start.error()));

  auto lap_files = find_lap_files(members);
  if (!lap_files) return std::unexpected(std::move(lap_files.error()));
  if (lap_files->empty()) return std::unexpected(ParseError::invalid_format("No lap CSV files found in zip"));

  auto names = std::make_shared<ChannelNames>();
  // Interned in table order before any row is read, which gives each key the id that ExtraChannel
  // expects.
  for (const ChannelInfo& channel : kChannels) names->intern(channel.key);
  std::vector<ParsedLap> laps;
  double elapsed_s = 0.0;
  std::uint64_t row_total = 0;
  for (std::size_t i = 0; i < lap_files->size(); ++i) {
    const LapFile& file = (*lap_files)[i];
    auto lap_bytes = read_zip_member_limited(*archive, file.index, file.name, inflated);
    if (!lap_bytes) return std::unexpected(std::move(lap_bytes.error()));
    LineReader lines(*lap_bytes);
    auto rows = read_lap_rows(lines, names, *start, elapsed_s, row_total);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // Paired by position after sorting, not by the number in the file name. A lap without a
    // summary row gets time 0, which never counts as the best.
    const SummaryLap* summary_row = i < summary_rows->size() ? &(*summary_rows)[i] : nullptr;
    const std::int64_t lap_time = summary_row != nullptr ? summary_row->lap_time_ms : 0;
    // Advanced before the short-lap test, so a dropped lap still takes up its time. With laps of
    // 60 s, 2 s and 61 s and too few rows in the second, the third starts at 62 s and is numbered
    // 2.
    elapsed_s += static_cast<double>(lap_time) / 1000.0;
    if (rows->size() < kShortestAlfanoLapRows) continue;
    ParsedLap lap;
    lap.rows = LapRows(std::move(*rows));
    lap.number = static_cast<std::uint32_t>(laps.size() + 1);
    lap.lap_time_ms = lap_time;
    if (summary_row != nullptr && !summary_row->sector_times_ms.empty())
      lap.sector_times_ms = summary_row->sector_times_ms;
    laps.push_back(std::move(lap));
  }
  if (laps.empty()) return std::unexpected(ParseError::invalid_format("No valid laps found in Alfano zip"));
  if (auto fits = check_session_lap_limits(laps); !fits) return std::unexpected(std::move(fits.error()));

  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    // The strict comparison keeps the earliest of equally fast laps.
    if (laps[i].lap_time_ms > 0 && (!best || laps[i].lap_time_ms < laps[*best].lap_time_ms)) best = i;
  }
  if (best) laps[*best].is_best = true;

  ParsedSession session;
  for (const ChannelInfo& channel : kChannels) {
    // A channel is listed as soon as one lap holds a value for it.
    const bool present = std::any_of(laps.begin(), laps.end(), [&](const ParsedLap& lap) {
      return rows_have_extra_channel(std::span(&lap.rows, 1), channel.key);
    });
    if (present)
      session.channels.push_back(
          {std::string(channel.key), std::string(channel.original_name), std::string(channel.unit)});
  }
  ParsedMetadata metadata;
  metadata.format = "Alfano 7";
  metadata.session = driver;
  metadata.racer = driver;
  metadata.date = date_text;
  metadata.time = time_text;
  metadata.sample_rate = static_cast<std::uint32_t>(kSamplesPerSecond);
  session.metadata = std::move(metadata);
  session.laps = std::move(laps);
  session.session_name = driver;
  if (!track.empty()) session.track_name = track;
  // value() cannot fail here, because parse_alfano_start has already parsed the same text.
  session.session_date = parse_alfano_date(date_text).value();
  return session;
}

}  // namespace corvale_core
