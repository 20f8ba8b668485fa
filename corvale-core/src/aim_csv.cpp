#include "aim_csv.hpp"

#include <cmath>
#include <limits>
#include <optional>

#include "base/numeric.hpp"
#include "base/text.hpp"
#include "csv_reader.hpp"
#include "csv_text.hpp"

namespace corvale_core {

namespace {

constexpr std::size_t kMaxMetadataText = 1024;
constexpr std::size_t kNoColumn = std::numeric_limits<std::size_t>::max();
// Rows at any logging rate reach within a second of the marker that closes their lap.
constexpr double kMarkerReachSeconds = 1.0;

std::string metadata_text(std::string_view value) { return std::string(cut_utf8(value, kMaxMetadataText)); }

// Appends the values after the key to a list, refusing a list past MAX_PARSE_LAPS.
template <typename T, typename Read>
std::expected<void, ParseError> append_list(std::vector<T>& list, const std::vector<std::string>& fields,
                                            Read read) {
  for (std::size_t position = 1; position < fields.size(); ++position) {
    auto value = read(trim_white_space(fields[position]));
    if (!value) continue;
    if (list.size() >= MAX_PARSE_LAPS) return std::unexpected(parse_limit_error(MAX_PARSE_LAPS, position));
    list.push_back(std::move(*value));
  }
  return {};
}

std::expected<void, ParseError> apply_metadata_line(ParsedMetadata& metadata,
                                                    const std::vector<std::string>& fields) {
  if (fields.empty()) return {};
  const std::string_view key = trim_white_space(fields[0]);
  const std::string_view value = fields.size() > 1 ? trim_white_space(fields[1]) : std::string_view{};
  if (key == "Format") {
    metadata.format = metadata_text(value);
  } else if (key == "Session") {
    metadata.session = metadata_text(value);
  } else if (key == "Vehicle") {
    metadata.vehicle = metadata_text(value);
  } else if (key == "Racer") {
    metadata.racer = metadata_text(value);
  } else if (key == "Championship") {
    if (!value.empty()) metadata.championship = metadata_text(value);
  } else if (key == "Comment") {
    if (!value.empty()) metadata.comment = metadata_text(value);
  } else if (key == "Date") {
    metadata.date = metadata_text(value);
  } else if (key == "Time") {
    metadata.time = metadata_text(value);
  } else if (key == "Sample Rate") {
    metadata.sample_rate = parse_integer<std::uint32_t>(value);
  } else if (key == "Duration") {
    metadata.duration = parse_decimal(value);
  } else if (key == "Segment Times") {
    return append_list(metadata.segment_times, fields,
                       [](std::string_view text) -> std::optional<std::string> {
                         if (text.empty()) return std::nullopt;
                         return metadata_text(text);
                       });
  } else if (key == "Beacon Markers") {
    return append_list(metadata.beacon_markers, fields, parse_decimal);
  }
  return {};
}

// One line with its line end; an empty text past the end of the input.
std::expected<std::string, ParseError> read_line(LineCursor& cursor) {
  std::string line;
  auto read = read_limited_line(cursor, line);
  if (!read) return std::unexpected(std::move(read.error()));
  return line;
}

// A column that feeds the rows' extra values.
struct ExtraColumn {
  std::size_t index;
  ChannelNames::Id id;
};

// The columns of line 15 as the data rows use them.
struct ColumnPlan {
  std::shared_ptr<ChannelNames> names = std::make_shared<ChannelNames>();
  std::vector<ExtraColumn> extras;  // in column order, GPS columns left out
  std::size_t time = kNoColumn;
  std::array<std::size_t, 5> gps{kNoColumn, kNoColumn, kNoColumn, kNoColumn, kNoColumn};
  // For each of the eight slots filled from the extra values: the ids tried in order.
  struct Named {
    ChannelSlot slot;
    std::optional<ChannelNames::Id> first;
    std::optional<ChannelNames::Id> fallback;
  };
  std::vector<Named> named;
};

constexpr std::array<ChannelSlot, 5> kGpsSlots{ChannelSlot::gps_lat, ChannelSlot::gps_lon,
                                               ChannelSlot::gps_speed, ChannelSlot::gps_heading,
                                               ChannelSlot::gps_altitude};
constexpr std::array<HeaderRule, 5> kGpsRules{HeaderRule::gps_latitude, HeaderRule::gps_longitude,
                                              HeaderRule::gps_speed, HeaderRule::gps_heading,
                                              HeaderRule::gps_altitude};

struct NamedSource {
  ChannelSlot slot;
  std::string_view first;
  std::string_view fallback;
};
constexpr std::array<NamedSource, 8> kNamedSources{{
    {ChannelSlot::rpm, "rpm", ""},
    {ChannelSlot::throttle, "throttle", ""},
    {ChannelSlot::brake, "brake", ""},
    {ChannelSlot::steering, "steering", "steering_angle"},
    {ChannelSlot::lat_g, "latacc", "lat_g"},
    {ChannelSlot::lon_g, "lonacc", "lon_g"},
    {ChannelSlot::water_temp, "water_temp", ""},
    {ChannelSlot::egt, "exhaust_temp", "egt"},
}};

// The channels of line 15 with their units, and the plan of the data columns.
std::expected<ColumnPlan, ParseError> plan_columns(const std::vector<std::string>& names,
                                                   const std::vector<std::string>& units,
                                                   std::vector<ParsedChannel>& channels,
                                                   std::uint64_t& name_bytes_per_row) {
  ColumnPlan plan;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view name = trim_white_space(names[i]);
    if (name.empty() || to_lower(name) == "time") continue;
    // Every column keeps a key of its own, so no column's values are lost to another's.
    std::string key = free_channel_key(name, [&](std::string_view k) { return plan.names->find(k).has_value(); });
    const std::string unit = i < units.size() ? std::string(trim_white_space(units[i])) : std::string{};
    name_bytes_per_row += key.size();
    const ChannelNames::Id id = plan.names->intern(key);
    if (!is_gps_column(names[i])) plan.extras.push_back({i, id});
    channels.push_back({std::move(key), std::string(name), unit});
  }
  const std::span<const std::string> headers(names);
  auto time = find_header_column(headers, HeaderRule::time);
  if (!time) return std::unexpected(ParseError::missing_column("Time"));
  plan.time = *time;
  for (std::size_t g = 0; g < kGpsRules.size(); ++g)
    plan.gps[g] = find_header_column(headers, kGpsRules[g]).value_or(kNoColumn);
  for (const NamedSource& source : kNamedSources) {
    plan.named.push_back({source.slot, plan.names->find(source.first),
                          source.fallback.empty() ? std::nullopt : plan.names->find(source.fallback)});
  }
  return plan;
}

// Adds the row of one data record to the table; false when its time does not read.
class RowBuilder {
 public:
  RowBuilder(const ColumnPlan& plan, Timestamp base)
      : plan_(plan), base_(base), values_(plan.names->size()), present_(plan.names->size(), 0) {}

  std::expected<bool, ParseError> build(const CsvRecord& record, ChannelTable& table) {
    auto time = parse_decimal(trim_white_space(record.field_or_empty(plan_.time)));
    if (!time) return false;
    std::array<std::optional<double>, kChannelSlotCount> slots{};
    for (std::size_t g = 0; g < kGpsSlots.size(); ++g) {
      if (plan_.gps[g] < record.size())
        slots[static_cast<std::size_t>(kGpsSlots[g])] = parse_number_cell(record[plan_.gps[g]]);
    }
    slots[static_cast<std::size_t>(ChannelSlot::speed)] =
        slots[static_cast<std::size_t>(ChannelSlot::gps_speed)];

    std::fill(present_.begin(), present_.end(), std::uint8_t{0});
    for (const ExtraColumn& column : plan_.extras) {
      if (column.index >= record.size()) continue;
      auto value = parse_number_cell(record[column.index]);
      if (!value) continue;
      if (++value_count_ > MAX_PARSE_SAMPLES)
        return std::unexpected(parse_limit_error(MAX_PARSE_SAMPLES, value_count_));
      values_[column.id] = *value;
      present_[column.id] = 1;
    }
    for (const ColumnPlan::Named& named : plan_.named) {
      if (named.first && present_[*named.first]) {
        slots[static_cast<std::size_t>(named.slot)] = values_[*named.first];
      } else if (named.fallback && present_[*named.fallback]) {
        slots[static_cast<std::size_t>(named.slot)] = values_[*named.fallback];
      }
    }

    const std::size_t row = table.add_row(*time, add_seconds_saturating(base_, *time));
    for (std::size_t s = 0; s < kChannelSlotCount; ++s) {
      if (slots[s]) table.set(row, static_cast<ChannelSlot>(s), *slots[s]);
    }
    for (std::size_t id = 0; id < present_.size(); ++id) {
      if (present_[id]) table.set_extra(row, static_cast<ChannelNames::Id>(id), values_[id]);
    }
    return true;
  }

 private:
  const ColumnPlan& plan_;
  Timestamp base_;
  std::vector<double> values_;
  std::vector<std::uint8_t> present_;
  std::uint64_t value_count_ = 0;
};

// About how many rows the data holds, judged by the width of its first record; room for them is
// reserved but only touched as rows come.
std::size_t expected_rows(const CsvRecord& first, std::size_t data_bytes) {
  std::size_t width = first.size();  // a delimiter or line end after every field
  for (std::size_t i = 0; i < first.size(); ++i) width += first[i].size();
  return std::min<std::size_t>(data_bytes / std::max<std::size_t>(width, 1) + 1, MAX_PARSE_POINTS);
}

std::int64_t span_ms(const LapRows& rows) {
  if (rows.size() < 2) return 0;
  return numeric::saturating_cast<std::int64_t>((rows.back().time - rows.front().time) * 1000.0);
}

}  // namespace

std::expected<bool, ParseError> is_aim_csv(std::span<const std::uint8_t> bytes) {
  LineCursor cursor(bytes);
  std::string line;
  auto read = read_limited_line(cursor, line);
  if (!read) {
    if (read.error().kind == ParseErrorKind::parse_limit) return false;
    return std::unexpected(std::move(read.error()));
  }
  return line.find("AiM CSV") != std::string::npos;
}

std::expected<ParsedMetadata, ParseError> read_aim_metadata(LineCursor& cursor) {
  ParsedMetadata metadata;
  for (int i = 0; i < kAimMetadataLines; ++i) {
    auto line = read_line(cursor);
    if (!line) return std::unexpected(std::move(line.error()));
    const std::string_view trimmed = trim_white_space(*line);
    if (trimmed.empty()) continue;
    // A line that gives no record, or no CSV, gives no fields and is passed over.
    if (auto applied = apply_metadata_line(metadata, split_csv_line(trimmed)); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
  }
  return metadata;
}

std::expected<ParsedSession, ParseError> parse_aim_csv(std::span<const std::uint8_t> bytes) {
  return parse_aim_csv(bytes, reading_base());
}

std::expected<ParsedSession, ParseError> parse_aim_csv(std::span<const std::uint8_t> bytes, Timestamp base) {
  LineCursor cursor(bytes);
  auto metadata = read_aim_metadata(cursor);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  std::array<std::string, 3> header_lines;
  for (std::string& line : header_lines) {
    auto read = read_line(cursor);
    if (!read) return std::unexpected(std::move(read.error()));
    line = std::move(*read);
  }
  const std::vector<std::string> names = split_csv_line(header_lines[0]);
  if (names.size() > MAX_PARSE_CHANNELS)
    return std::unexpected(parse_limit_error(MAX_PARSE_CHANNELS, names.size()));
  const std::vector<std::string> units = split_csv_line(header_lines[1]);

  ParsedSession session;
  CsvRowBudget budget{.header_fields = names.size()};
  auto plan = plan_columns(names, units, session.channels, budget.name_bytes_per_row);
  if (!plan) return std::unexpected(std::move(plan.error()));

  const std::size_t rest_bytes = cursor.rest().size();
  SliceSource rest(cursor.rest());
  LineLimitReader guarded(rest);
  CsvReader reader(guarded, {.trim = true});
  CsvRecord record;
  RowBuilder builder(*plan, base);
  ChannelTable rows(plan->names);
  for (;;) {
    auto read = read_counted_record(reader, record, budget);
    if (!read) return std::unexpected(std::move(read.error()));
    if (!*read) break;
    const bool first = rows.empty();
    auto added = builder.build(record, rows);
    if (!added) return std::unexpected(std::move(added.error()));
    if (first && *added) rows.reserve(expected_rows(record, rest_bytes));
  }
  rows.shrink_to_fit();

  auto laps = split_aim_laps(std::move(rows), metadata->beacon_markers, metadata->segment_times);
  if (!laps) return std::unexpected(std::move(laps.error()));
  if (auto fits = check_session_lap_limits(*laps); !fits) return std::unexpected(std::move(fits.error()));

  session.laps = std::move(*laps);
  session.session_name = metadata->session;
  if (metadata->date) session.session_date = parse_long_date(*metadata->date);
  session.metadata = std::move(*metadata);
  return session;
}

std::expected<std::vector<ParsedLap>, ParseError> split_aim_laps(ChannelTable rows,
                                                                 std::span<const double> beacon_markers,
                                                                 std::span<const std::string> segment_times) {
  std::vector<ParsedLap> laps;
  const auto table = std::make_shared<const ChannelTable>(std::move(rows));
  const std::size_t n = table->size();
  if (beacon_markers.empty() || n == 0) {
    ParsedLap lap;
    lap.rows = LapRows(table, 0, n);
    lap.lap_time_ms = span_ms(lap.rows);
    lap.number = 1;
    lap.is_best = true;
    laps.push_back(std::move(lap));
    return laps;
  }

  // Where each lap starts: a row at or after the next marker closes the lap before it, passing
  // one marker per row. A marker on the last row closes its lap there and opens none: the stretch
  // of that one row spans no time.
  std::vector<std::size_t> starts{0};
  std::size_t marker = 0;
  bool closed_on_last_row = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (marker < beacon_markers.size() && table->time(i) >= beacon_markers[marker]) {
      if (i + 1 == n) {
        closed_on_last_row = true;
      } else if (i > starts.back()) {
        starts.push_back(i);
      }
      ++marker;
    }
  }
  if (starts.size() > MAX_PARSE_LAPS)
    return std::unexpected(parse_limit_error(MAX_PARSE_LAPS, MAX_PARSE_LAPS.value + 1));

  // The last lap ends because the data ends when the marker that would close it lies past the
  // last row, or, with every marker passed, when it is the stretch after the last one.
  const bool data_ends_in_last_lap = marker < beacon_markers.size()
                                         ? table->time(n - 1) < beacon_markers[marker] - kMarkerReachSeconds
                                         : starts.size() > 1 && !closed_on_last_row;
  std::optional<std::size_t> best;
  laps.reserve(starts.size());
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t last = k + 1 < starts.size() ? starts[k + 1] : n;
    ParsedLap lap;
    lap.rows = LapRows(table, starts[k], last - starts[k]);
    std::optional<std::int64_t> lap_time;
    if (k < segment_times.size()) lap_time = parse_lap_time_text(segment_times[k]);
    lap.lap_time_ms = lap_time.value_or(span_ms(lap.rows));
    lap.number = static_cast<std::uint32_t>(k + 1);
    // A lap the data ends inside is whole by the logger's own time when the file gives one; timed
    // by its rows alone it measures the rows, not the lap, and is partial (never best).
    lap.partial = k + 1 == starts.size() && data_ends_in_last_lap && !lap_time;
    if (!lap.partial && lap.lap_time_ms > 0 && (!best || lap.lap_time_ms < laps[*best].lap_time_ms)) best = k;
    laps.push_back(std::move(lap));
  }
  if (best) laps[*best].is_best = true;
  return laps;
}

}  // namespace corvale_core
