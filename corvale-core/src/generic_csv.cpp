/*
 * Turns a headed CSV table into a session in one pass over its records. The header is first
 * resolved into column roles, then each record with a readable time becomes a row in the table of
 * its current lap number. If the file has no lap column, the single table is cut afterwards by
 * position or by pauses; otherwise each table is a lap as it stands. The lap tables share one set
 * of extra channel names, which must be filled from the header before the first row is added.
 * Exceeding a limit fails the whole read, while an unreadable cell only leaves its value out.
 */
#include "generic_csv.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>

#include "base/numeric.hpp"
#include "base/text.hpp"
#include "csv_reader.hpp"
#include "csv_text.hpp"
#include "text_lines.hpp"

namespace corvale_core {

namespace {

struct Alias {
  std::string_view text;
  CsvRole role;
};

// Texts are compared whole with lower-cased, trimmed header fields, so an entry with a capital
// letter or outer space could never match. Each text stands here once, which gives a column at
// most one role. Note that "long" is a g channel while "gps_long" and "longitude" are positions.
constexpr Alias kAliases[] = {
    {"t", CsvRole::time},
    {"time", CsvRole::time},
    {"time_s", CsvRole::time},
    {"time_ms", CsvRole::time},
    {"elapsed", CsvRole::time},
    {"timestamp", CsvRole::time},
    {"lap", CsvRole::lap},
    {"lap_no", CsvRole::lap},
    {"lap_num", CsvRole::lap},
    {"lapnumber", CsvRole::lap},
    {"lap_number", CsvRole::lap},
    {"laptime", CsvRole::lap_time},
    {"lap_time", CsvRole::lap_time},
    {"lap_time_s", CsvRole::lap_time},
    {"lap_time_ms", CsvRole::lap_time},
    {"speed", CsvRole::speed},
    {"velocity", CsvRole::speed},
    {"speed_kmh", CsvRole::speed},
    {"speed_mph", CsvRole::speed},
    {"gps_speed", CsvRole::speed},
    {"rpm", CsvRole::rpm},
    {"revs", CsvRole::rpm},
    {"enginerpm", CsvRole::rpm},
    {"engine_rpm", CsvRole::rpm},
    {"tps", CsvRole::throttle},
    {"throttle", CsvRole::throttle},
    {"throttle_%", CsvRole::throttle},
    {"throttle_pos", CsvRole::throttle},
    {"throttle_pct", CsvRole::throttle},
    {"brake", CsvRole::brake},
    {"brake_%", CsvRole::brake},
    {"brake_pos", CsvRole::brake},
    {"brake_pct", CsvRole::brake},
    {"brake_pressure", CsvRole::brake},
    {"steer", CsvRole::steering},
    {"steering", CsvRole::steering},
    {"steer_angle", CsvRole::steering},
    {"steering_angle", CsvRole::steering},
    {"latg", CsvRole::lat_g},
    {"glat", CsvRole::lat_g},
    {"lat_g", CsvRole::lat_g},
    {"g_lat", CsvRole::lat_g},
    {"lateral_g", CsvRole::lat_g},
    {"long", CsvRole::lon_g},
    {"glon", CsvRole::lon_g},
    {"lon_g", CsvRole::lon_g},
    {"g_lon", CsvRole::lon_g},
    {"long_g", CsvRole::lon_g},
    {"water", CsvRole::water_temp},
    {"coolant", CsvRole::water_temp},
    {"watertemp", CsvRole::water_temp},
    {"water_temp", CsvRole::water_temp},
    {"coolant_temp", CsvRole::water_temp},
    {"egt", CsvRole::egt},
    {"exhaust_temp", CsvRole::egt},
    {"exhaust_gas_temp", CsvRole::egt},
    {"cht", CsvRole::cht},
    {"headtemp", CsvRole::cht},
    {"head_temp", CsvRole::cht},
    {"cylinder_head_temp", CsvRole::cht},
    {"oil", CsvRole::oil_temp},
    {"oiltemp", CsvRole::oil_temp},
    {"oil_temp", CsvRole::oil_temp},
    {"lat", CsvRole::gps_lat},
    {"gps_lat", CsvRole::gps_lat},
    {"latitude", CsvRole::gps_lat},
    {"gps_latitude", CsvRole::gps_lat},
    {"lon", CsvRole::gps_lon},
    {"gps_lon", CsvRole::gps_lon},
    {"gps_long", CsvRole::gps_lon},
    {"longitude", CsvRole::gps_lon},
    {"gps_longitude", CsvRole::gps_lon},
};

// The row slots fed by the value roles, in slot order; speed feeds two slots.
struct ValueRole {
  CsvRole role;
  ChannelSlot slot;
};

// The order matters to listed_channels, which takes the first slot of a role as the channel's key:
// a speed column is listed under gps_speed although its values fill both slots.
constexpr ValueRole kValueRoles[] = {
    {CsvRole::gps_lat, ChannelSlot::gps_lat},
    {CsvRole::gps_lon, ChannelSlot::gps_lon},
    {CsvRole::speed, ChannelSlot::gps_speed},
    {CsvRole::speed, ChannelSlot::speed},
    {CsvRole::rpm, ChannelSlot::rpm},
    {CsvRole::throttle, ChannelSlot::throttle},
    {CsvRole::brake, ChannelSlot::brake},
    {CsvRole::steering, ChannelSlot::steering},
    {CsvRole::lat_g, ChannelSlot::lat_g},
    {CsvRole::lon_g, ChannelSlot::lon_g},
    {CsvRole::water_temp, ChannelSlot::water_temp},
    {CsvRole::egt, ChannelSlot::egt},
    {CsvRole::cht, ChannelSlot::cht},
    {CsvRole::oil_temp, ChannelSlot::oil_temp},
};

// Radius around the first position within which a row counts as a pass, in degrees; about 11 m
// along a meridian.
constexpr double kStartZoneDeg = 0.0001;
// Rows the running piece must hold before a pass may close it.
constexpr std::size_t kShortestLapRows = 100;
// Rows left after the last pass that are fewer than this join the piece before them.
constexpr std::size_t kShortestTailRows = 50;
constexpr std::int64_t kPauseSeconds = 30;

// b - a in nanoseconds, saturated at the ends of the 64-bit range.
std::chrono::nanoseconds elapsed(Timestamp a, Timestamp b) {
  std::int64_t difference = 0;
  // On overflow the difference itself is unusable, so comparing the two instants decides which end
  // of the range to take.
  if (__builtin_sub_overflow(b.time_since_epoch().count(), a.time_since_epoch().count(), &difference)) {
    difference = b > a ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return std::chrono::nanoseconds{difference};
}

// Collects the pieces of a stretch under the lap limit. Pieces are consecutive runs of the
// stretch's table.
class PieceList {
 public:
  explicit PieceList(std::shared_ptr<const ChannelTable> table) : table_(std::move(table)) {}

  // Ends the running piece before row `end` and starts the next one there, so pieces neither
  // overlap nor leave gaps. Numbers count from 1. The limit is tested before the piece is added,
  // so the list never grows past it.
  std::expected<void, ParseError> close(std::size_t end) {
    if (pieces_.size() >= MAX_PARSE_LAPS)
      return std::unexpected(parse_limit_error(MAX_PARSE_LAPS, MAX_PARSE_LAPS.value + 1));
    pieces_.push_back({static_cast<std::int32_t>(pieces_.size() + 1), LapRows(table_, start_, end - start_), false});
    start_ = end;
    return {};
  }
  // Adds the rows from the running start to the end to the last piece.
  void extend_last(std::size_t end) {
    // Needs at least one closed piece, as back() on an empty vector is undefined.
    LapRows& last = pieces_.back().rows;
    last = LapRows(table_, last.first(), end - last.first());
    start_ = end;
  }
  std::size_t running(std::size_t row) const { return row - start_; }
  std::vector<LapPiece>& pieces() { return pieces_; }

 private:
  std::shared_ptr<const ChannelTable> table_;
  std::size_t start_ = 0;
  std::vector<LapPiece> pieces_;
};

// Walks the rows once and closes a piece at a row near the reference position. The latch makes one
// crossing count once: it shuts when a piece is closed and opens again only at a row with a fix
// outside the zone.
std::expected<std::vector<LapPiece>, ParseError> cut_at_position(std::shared_ptr<const ChannelTable> table,
                                                                 double ref_lat, double ref_lon) {
  PieceList list(table);
  const ChannelColumn& lats = table->column(ChannelSlot::gps_lat);
  const ChannelColumn& lons = table->column(ChannelSlot::gps_lon);
  const std::size_t n = table->size();
  bool latch_open = true;
  for (std::size_t row = 0; row < n; ++row) {
    const auto lat = lats.at(row);
    const auto lon = lons.at(row);
    // A row lacking either coordinate leaves the latch as it is and simply stays in the running
    // piece.
    if (lat && lon) {
      const bool near = std::hypot(*lat - ref_lat, *lon - ref_lon) < kStartZoneDeg;
      if (near && latch_open) {
        // A near row that comes too early does not shut the latch, so the same pass can still cut
        // later: with near rows at running counts 98, 99 and 100, the piece closes at 100.
        if (list.running(row) >= kShortestLapRows) {
          if (auto closed = list.close(row); !closed) return std::unexpected(std::move(closed.error()));
          latch_open = false;
        }
      } else {
        latch_open = !near;
      }
    }
  }
  auto& pieces = list.pieces();
  const std::size_t tail = list.running(n);
  // Only an empty table gets here with no tail, because a pass closes before its own row and that
  // row already belongs to the next piece.
  if (tail == 0) return std::move(pieces);
  // With 250 rows, a single pass at row 120 leaves 130 rows, which become a partial piece; a
  // single pass at row 220 leaves 30, which stretch piece 1 to all 250. Without any pass the whole
  // stretch is one piece, however short, and is not partial.
  if (tail >= kShortestTailRows || pieces.empty()) {
    // Read before close() adds the tail, after which the list is never empty.
    const bool after_a_pass = !pieces.empty();
    if (auto closed = list.close(n); !closed) return std::unexpected(std::move(closed.error()));
    pieces.back().partial = after_a_pass;
    return std::move(pieces);
  }
  list.extend_last(n);
  return std::move(pieces);
}

std::expected<std::vector<LapPiece>, ParseError> cut_at_pauses(std::shared_ptr<const ChannelTable> table) {
  PieceList list(table);
  const std::size_t n = table->size();
  for (std::size_t row = 1; row < n; ++row) {
    // The gap is truncated to whole seconds before the comparison, so 30.9 s does not cut and 31 s
    // does. The row after the pause opens the next piece. Time running backwards gives a negative
    // gap and no cut.
    const auto gap =
        std::chrono::duration_cast<std::chrono::seconds>(elapsed(table->timestamp(row - 1), table->timestamp(row)));
    if (gap.count() > kPauseSeconds) {
      if (auto closed = list.close(row); !closed) return std::unexpected(std::move(closed.error()));
    }
  }
  // The rows after the last pause always need closing; the test keeps an empty table from yielding
  // an empty piece.
  if (n > 0) {
    if (auto closed = list.close(n); !closed) return std::unexpected(std::move(closed.error()));
  }
  return std::move(list.pieces());
}

// Measures from the first row to the last, not to the start of the next lap. A lone row has no
// span and gives 0, which build_csv_laps does not accept as a best lap.
std::int64_t clock_span_ms(const LapRows& rows) {
  if (rows.size() < 2) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             elapsed(rows.front().timestamp, rows.back().timestamp))
      .count();
}

// The time of one data record: seconds since the base and the instant; none when it does not read.
std::optional<std::pair<double, Timestamp>> record_time(const CsvRecord& record, const CsvColumnRoles& roles,
                                                        Timestamp base) {
  // Dereferenced without a test: the caller must have made sure that the time role has a column,
  // as parse_generic_csv does.
  const auto time_column = *roles[CsvRole::time];
  auto timestamp = parse_time_cell(record.field_or_empty(time_column), base);
  if (!timestamp) return std::nullopt;
  const auto since = elapsed(base, *timestamp);
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
  // Whole seconds and the nanosecond rest are converted apart, since a long nanosecond count can
  // exceed what a double holds exactly. 1.25 s becomes 1 + 250000000 / 1e9.
  return std::pair{static_cast<double>(whole.count()) + static_cast<double>((since - whole).count()) / 1e9, *timestamp};
}

// A column that keeps its values as an extra channel of its own.
struct ExtraColumn {
  std::size_t index;
  ChannelNames::Id id;
};

// The displaced columns as extra channels of the rows' names: no column's values are lost to the
// column that took its role. Each key is free among the filled slots' keys and the earlier ones.
std::vector<ExtraColumn> displaced_columns(std::span<const std::string> header, const CsvColumnRoles& roles,
                                           ChannelNames& names) {
  // Starts with the keys of the slots that have a column and grows with each extra key, so two
  // displaced columns with the same header text still get different keys.
  std::set<std::string, std::less<>> taken;
  for (const ValueRole& value_role : kValueRoles) {
    if (roles[value_role.role]) taken.emplace(to_text(value_role.slot));
  }
  std::vector<ExtraColumn> extras;
  for (std::size_t column : roles.displaced) {
    std::string key = free_channel_key(header[column], [&](std::string_view k) { return taken.contains(k); });
    extras.push_back({column, names.intern(key)});
    taken.insert(std::move(key));
  }
  return extras;
}

// The channels the session lists: one per recognised value column, in the file's column order,
// under the key of the column's first slot (a displaced column under its own extra key) and the
// column's own name. Without them the stored values of a column would never be offered (a session
// shows only the channels it lists).
std::vector<ParsedChannel> listed_channels(std::span<const std::string> header, const CsvColumnRoles& roles,
                                           std::span<const ExtraColumn> extras, const ChannelNames& names) {
  std::vector<std::pair<std::size_t, std::string>> columns;
  for (const ValueRole& value_role : kValueRoles) {
    const auto column = roles[value_role.role];
    // Skips roles without a column and the second slot of speed, whose column is already in the
    // list.
    if (!column || std::ranges::any_of(columns, [&](const auto& c) { return c.first == *column; })) continue;
    columns.emplace_back(*column, std::string(to_text(value_role.slot)));
  }
  for (const ExtraColumn& extra : extras) columns.emplace_back(extra.index, std::string(names.name(extra.id)));
  // Column positions are unique here, so they alone decide the order.
  std::ranges::sort(columns);
  std::vector<ParsedChannel> channels;
  for (auto& [column, key] : columns) channels.push_back({std::move(key), header[column], ""});
  return channels;
}

// Adds the row of one data record to the table.
void add_row(const CsvRecord& record, const CsvColumnRoles& roles, std::span<const ExtraColumn> extras,
             std::pair<double, Timestamp> time, ChannelTable& table) {
  // The row exists before its cells are read, so a record with a time but no usable values still
  // counts as a row.
  const std::size_t row = table.add_row(time.first, time.second);
  for (const ValueRole& value_role : kValueRoles) {
    const auto column = roles[value_role.role];
    // A record may be shorter than the header. A missing or unreadable cell leaves the slot unset
    // rather than zero.
    if (!column || *column >= record.size()) continue;
    if (auto value = parse_number_cell(record[*column])) table.set(row, value_role.slot, *value);
  }
  for (const ExtraColumn& extra : extras) {
    if (extra.index >= record.size()) continue;
    if (auto value = parse_number_cell(record[extra.index])) table.set_extra(row, extra.id, *value);
  }
}

}  // namespace

CsvColumnRoles resolve_csv_columns(std::span<const std::string> header) {
  CsvColumnRoles roles;
  for (std::size_t i = 0; i < header.size(); ++i) {
    const std::string lower = to_lower(header[i]);
    const std::string_view name = trim_white_space(lower);
    for (const Alias& alias : kAliases) {
      if (alias.text != name) continue;
      auto& column = roles.columns[static_cast<std::size_t>(alias.role)];
      // Relies on the order of CsvRole: time, lap and lap_time come before speed, and an earlier
      // column of those is dropped without being listed. For "time,speed,rpm,gps_speed" speed ends
      // at column 3 and column 1 is displaced.
      if (column && alias.role >= CsvRole::speed) roles.displaced.push_back(*column);
      column = i;
    }
  }
  // Columns are displaced in the order of their successors, not their own:
  // "speed,rpm,revs,velocity" displaces 1 and then 0.
  std::sort(roles.displaced.begin(), roles.displaced.end());
  return roles;
}

std::optional<std::int32_t> parse_lap_number_cell(std::string_view text) {
  text = trim_white_space(text);
  // An empty cell or a lone dash means no number, on which parse_generic_csv stays with the lap it
  // has.
  if (text.empty() || text == "-") return std::nullopt;
  // Every integer text also reads as a decimal number.
  auto number = parse_decimal(text);
  if (!number) return std::nullopt;
  // "2.9" gives 2, and "99999999999" gives 2147483647 instead of overflowing.
  return numeric::saturating_cast<std::int32_t>(*number);
}

std::expected<std::vector<LapPiece>, ParseError> cut_stretch_into_laps(ChannelTable rows) {
  auto table = std::make_shared<const ChannelTable>(std::move(rows));
  const ChannelColumn& lons = table->column(ChannelSlot::gps_lon);
  std::optional<std::pair<double, double>> first_fix;
  // The first row with both coordinates becomes the reference; after it the remaining visits
  // return at once. A latitude without a longitude is passed over.
  table->column(ChannelSlot::gps_lat).for_each(0, table->size(), [&](std::size_t row, double lat) {
    if (first_fix) return;
    if (auto lon = lons.at(row)) first_fix = {lat, *lon};
  });
  if (first_fix) return cut_at_position(std::move(table), first_fix->first, first_fix->second);
  return cut_at_pauses(std::move(table));
}

std::vector<ParsedLap> build_csv_laps(std::map<std::int32_t, LapRows> groups,
                                      const std::map<std::int32_t, std::int64_t>& lap_times,
                                      const std::set<std::int32_t>& partial) {
  std::vector<ParsedLap> laps;
  laps.reserve(groups.size());
  std::optional<std::size_t> best;
  // The map yields ascending lap numbers, and the strict comparison below keeps the earlier of two
  // equal times. Times of 62000, 61000 (partial) and 61500 ms make the third lap best.
  for (auto& [number, rows] : groups) {
    ParsedLap lap;
    const auto stored = lap_times.find(number);
    // A stored time takes precedence over the clock span, even when the two differ.
    lap.lap_time_ms = stored != lap_times.end() ? stored->second : clock_span_ms(rows);
    lap.rows = std::move(rows);
    lap.number = static_cast<std::uint32_t>(number);
    lap.partial = partial.contains(number);
    if (!lap.partial && lap.lap_time_ms > 0 && (!best || lap.lap_time_ms < laps[*best].lap_time_ms)) {
      // The index this lap is about to get, as it is appended further down.
      best = laps.size();
    }
    laps.push_back(std::move(lap));
  }
  if (best) laps[*best].is_best = true;
  return laps;
}

std::expected<ParsedSession, ParseError> parse_generic_csv(std::span<const std::uint8_t> bytes) {
  return parse_generic_csv(bytes, reading_base());
}

std::expected<ParsedSession, ParseError> parse_generic_csv(std::span<const std::uint8_t> bytes,
                                                           Timestamp base) {
  SliceSource source(bytes);
  // The bytes pass through the line limit before the CSV reader sees them.
  LineLimitReader guarded(source);
  CsvReader reader(guarded, {.trim = true});
  CsvRecord record;
  auto header_read = reader.read_record(record);
  if (!header_read) return std::unexpected(map_csv_error(header_read.error()));
  // Kept as separate strings because `record` is reused for each data row. An empty file gives an
  // empty header and so ends in the missing time column error below.
  const std::vector<std::string> header = *header_read ? record.to_strings() : std::vector<std::string>{};
  if (header.size() > MAX_PARSE_CHANNELS)
    return std::unexpected(parse_limit_error(MAX_PARSE_CHANNELS, header.size()));
  const CsvColumnRoles roles = resolve_csv_columns(header);
  if (!roles[CsvRole::time]) return std::unexpected(ParseError::missing_column("time"));
  // One name set for all lap tables, so an extra channel's id means the same channel in each of
  // them.
  const auto names = std::make_shared<ChannelNames>();
  const std::vector<ExtraColumn> extras = displaced_columns(header, roles, *names);

  // Rows before the first usable lap number belong to lap 1, as do all rows when there is no lap
  // column.
  std::int32_t current_lap = 1;
  // Rows go to the table of their lap number.
  std::map<std::int32_t, ChannelTable> groups;
  std::map<std::int32_t, std::int64_t> lap_times;
  CsvRowBudget budget{.header_fields = header.size()};
  // Remembers the table of the previous row to spare a lookup per record. The pointer stays valid
  // while laps are added, since inserting into a std::map does not move its elements.
  ChannelTable* group = nullptr;
  std::int32_t group_lap = 0;
  for (;;) {
    auto read = read_counted_record(reader, record, budget);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) break;
    const auto time = record_time(record, roles, base);
    // Skipped before its lap and lap time cells are read, so a record without a time changes
    // nothing.
    if (!time) continue;
    if (const auto column = roles[CsvRole::lap]; column && *column < record.size()) {
      // Unreadable, zero and negative numbers keep the lap before them: cells "1", "", "2", "0"
      // put the rows into laps 1, 1, 2 and 2. A number seen earlier leads back to its existing
      // table.
      if (auto lap = parse_lap_number_cell(record[*column]); lap && *lap > 0) current_lap = *lap;
    }
    if (group == nullptr || group_lap != current_lap) {
      auto found = groups.find(current_lap);
      if (found == groups.end()) {
        if (groups.size() >= MAX_PARSE_LAPS) {
          return std::unexpected(parse_limit_error(MAX_PARSE_LAPS, MAX_PARSE_LAPS.value + 1));
        }
        found = groups.emplace(current_lap, ChannelTable(names)).first;
      }
      group = &found->second;
      group_lap = current_lap;
    }
    if (const auto column = roles[CsvRole::lap_time]; column && *column < record.size()) {
      // Each readable value replaces the one before, so the last one in a lap counts.
      if (auto lap_time = parse_lap_time_text(record[*column])) lap_times[current_lap] = *lap_time;
    }
    add_row(record, roles, extras, *time, *group);
  }

  std::map<std::int32_t, LapRows> laps;
  std::set<std::int32_t> partial;
  // A file with no usable row has no group at all and takes the other branch, which then yields no
  // laps. After a cut, the piece numbers replace the single lap number.
  if (groups.size() == 1 && !roles[CsvRole::lap]) {
    auto pieces = cut_stretch_into_laps(std::move(groups.begin()->second));
    if (!pieces) return std::unexpected(std::move(pieces.error()));
    for (LapPiece& piece : *pieces) {
      if (piece.partial) partial.insert(piece.number);
      laps.emplace(piece.number, std::move(piece.rows));
    }
  } else {
    for (auto& [number, table] : groups) laps.emplace(number, LapRows(std::move(table)));
  }
  groups.clear();

  ParsedSession session;
  session.channels = listed_channels(header, roles, extras, *names);
  session.laps = build_csv_laps(std::move(laps), lap_times, partial);
  // Checked on the finished laps, whichever way they were formed.
  if (auto fits = check_session_lap_limits(session.laps); !fits)
    return std::unexpected(std::move(fits.error()));
  return session;
}

}  // namespace corvale_core
