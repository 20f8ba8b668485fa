#include "session_telemetry.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "base/parallel.hpp"
#include "chart_selection.hpp"
#include "parser.hpp"

namespace corvale_core::session_telemetry {

using telemetry_rows::earlier;
using telemetry_rows::seconds_to_datetime;

namespace {

constexpr std::size_t kChartBuckets = 1'500;
constexpr std::size_t kChartPointBudget = 25'000;
constexpr double kNegligibleShift = 0.000000001;

// The smallest first "time" value over the laps; a NaN never wins; none when it is not finite.
std::optional<double> earliest_first_time(std::span<const LapSeriesRefs> laps) {
  double earliest = std::numeric_limits<double>::infinity();
  for (const LapSeriesRefs& lap : laps) {
    const SeriesRef* time = lap.find(kTimeChannelKey);
    if (time != nullptr && !time->empty() && time->front() < earliest) earliest = time->front();
  }
  if (!std::isfinite(earliest)) return std::nullopt;
  return earliest;
}

// Every n-th sample of all laps together in time order, within the window; per lap, ascending.
std::vector<chart_selection::SamplePositions> every_nth_sample(
    std::span<const LapSeriesRefs> laps, std::int32_t downsample,
    const std::optional<std::pair<DateTime, DateTime>>& window) {
  std::vector<SessionSample> samples;
  for (std::size_t l = 0; l < laps.size(); ++l) {
    const SeriesRef* time = laps[l].find(kTimeChannelKey);
    // A lap whose times do not match its samples has no rows.
    if (time == nullptr || time->size() != laps[l].sample_count) continue;
    for (std::size_t j = 0; j < time->size(); ++j) {
      const DateTime t = seconds_to_datetime((*time)[j]);
      if (window && (earlier(t, window->first) || earlier(window->second, t))) continue;
      samples.push_back({t, l, j});
    }
  }
  telemetry_rows::sort_by_time(samples);

  const std::size_t step = downsample > 1 ? static_cast<std::size_t>(downsample) : 1;
  std::vector<chart_selection::SamplePositions> positions(laps.size());
  for (std::size_t i = 0; i < samples.size(); i += step) {
    positions[samples[i].lap].push_back(samples[i].position);
  }
  for (auto& list : positions) std::ranges::sort(list);
  return positions;
}

// Which samples of which laps the session telemetry carries, per lap in ascending positions, and
// the session start.
struct SampleSelection {
  std::vector<chart_selection::SamplePositions> positions;
  std::optional<DateTime> session_start;
};

// The chart selection's time range: the window from the earliest first time on, or every time.
chart_selection::ChartTimeWindow chart_window_of(std::optional<double> earliest, std::optional<TimeWindow> window) {
  if (!window || !earliest) return {};
  return {true, *earliest + window->from_s, *earliest + window->to_s};
}

SampleSelection select_samples(std::span<const LapSeriesRefs> laps, std::optional<std::int32_t> downsample,
                               std::optional<TimeWindow> window, chart_selection::ChartScanAhead* ahead = nullptr,
                               std::vector<chart_selection::SamplePositions>* chosen = nullptr) {
  SampleSelection out;
  const std::optional<double> earliest = earliest_first_time(laps);
  if (earliest) out.session_start = seconds_to_datetime(*earliest);
  const bool windowed = window.has_value() && earliest.has_value();
  if (downsample) {
    std::optional<std::pair<DateTime, DateTime>> bounds;
    if (windowed) {
      bounds.emplace(seconds_to_datetime(*earliest + window->from_s),
                     seconds_to_datetime(*earliest + window->to_s));
    }
    out.positions = every_nth_sample(laps, *downsample, bounds);
  } else if (chosen != nullptr && !chosen->empty()) {
    out.positions = *chosen;
  } else {
    out.positions = chart_selection::select_chart_samples_from_refs(
        laps, chart_window_of(earliest, window), kChartBuckets, std::nullopt, kChartPointBudget, ahead);
    if (chosen != nullptr) *chosen = out.positions;
  }
  return out;
}

// The selected samples that have a row (a lap whose "time" series matches its sample count, a
// position below it), in time order; equal times keep lap order, then position order.
std::vector<SessionSample> session_time_line(std::span<const LapSeriesRefs> laps,
                                             std::span<const chart_selection::SamplePositions> positions) {
  std::size_t total = 0;
  for (const auto& list : positions) total += list.size();
  std::vector<SessionSample> samples;
  samples.reserve(total);
  for (std::size_t j = 0; j < positions.size() && j < laps.size(); ++j) {
    const SeriesRef* time = laps[j].find(kTimeChannelKey);
    const std::size_t count = time == nullptr ? 0 : time->size();
    if (positions[j].empty() || count != laps[j].sample_count) continue;
    std::size_t row = 0;
    for (const std::size_t position : positions[j]) {
      if (position < count) samples.push_back({seconds_to_datetime((*time)[position]), j, position, row++});
    }
  }
  telemetry_rows::sort_by_time(samples);
  return samples;
}

// Adds data row i of a lap to the spans: a span opens at the first row and wherever the lap
// number changes from the row before; `opened` makes the new span.
template <typename Opened>
void add_row_to_spans(std::vector<SessionLapSpan>& spans, std::size_t i, std::uint32_t lap_number, Opened opened) {
  if (!spans.empty() && spans.back().lap_number == lap_number) {
    spans.back().end_index = i;
    return;
  }
  SessionLapSpan span = opened();
  span.start_index = span.end_index = i;
  spans.push_back(std::move(span));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Session telemetry

SessionTelemetryRows build_session_telemetry_rows(std::span<const ChannelSeriesMap> laps,
                                                  const LapRoles& roles,
                                                  const ChannelKeySet& session_channels,
                                                  std::optional<std::int32_t> downsample,
                                                  std::optional<TimeWindow> window) {
  SampleSelection selection = select_samples(lap_series_refs(laps), downsample, window);
  SessionTelemetryRows out{.rows = {}, .session_start = selection.session_start};
  const std::vector<chart_selection::SamplePositions>& positions = selection.positions;
  std::size_t total = 0;
  for (const auto& list : positions) total += list.size();
  out.rows.reserve(total);
  for (std::size_t j = 0; j < positions.size() && j < laps.size(); ++j) {
    if (positions[j].empty()) continue;
    session_telemetry_row(laps[j], telemetry_rows::lap_telemetry_rows_at(laps[j], positions[j]), roles,
                          session_channels, out.rows);
  }
  telemetry_rows::sort_by_time(out.rows);
  return out;
}

void session_telemetry_row(const ChannelSeriesMap& lap, std::vector<TelemetryRow> rows, const LapRoles& roles,
                           const ChannelKeySet& session_channels, std::vector<SessionTelemetryRow>& out) {
  const telemetry_rows::LapInfo info = telemetry_rows::lap_info_of(roles, lap.lap_id);
  const telemetry_rows::RowChannelMask allowed = telemetry_rows::allowed_row_channels(session_channels);
  for (TelemetryRow& row : rows) {
    out.push_back(SessionTelemetryRow{
        .gps_lat = row.gps_lat,
        .gps_lon = row.gps_lon,
        .gps_speed = row.gps_speed,
        .lap_type = info.lap_type,
        .time = row.time,
        .channels = telemetry_rows::row_channels_object(std::move(row.extra), row.channels, allowed),
        .lap_id = row.lap_id,
        .lap_number = info.lap_number});
  }
}

SessionTelemetry assemble_session_telemetry(std::vector<SessionTelemetryRow> rows,
                                            const std::optional<DateTime>& session_start,
                                            std::optional<std::string> session_time,
                                            std::optional<std::string> driver_short_name) {
  SessionTelemetry answer{.session_time = std::move(session_time),
                          .driver_short_name = std::move(driver_short_name),
                          .laps = {},
                          .data = {}};
  if (rows.empty()) return answer;

  const DateTime base = session_start.value_or(rows.front().time);
  answer.data.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SessionTelemetryRow& row = rows[i];
    SessionTelemetryPoint point{.elapsed_s = telemetry_rows::seconds_between(base, row.time),
                                .lap_number = row.lap_number,
                                .gps_lat = row.gps_lat,
                                .gps_lon = row.gps_lon,
                                .channels = std::move(row.channels).value_or(ChannelValues{})};
    if (row.gps_speed) point.channels.set("gps_speed", *row.gps_speed);
    answer.data.push_back(std::move(point));
    add_row_to_spans(answer.laps, i, row.lap_number,
                     [&] { return SessionLapSpan{row.lap_number, std::move(row.lap_type), row.lap_id, 0, 0}; });
  }
  return answer;
}

// ---------------------------------------------------------------------------------------------
// Session telemetry in columns

namespace {

// One member of a lap's data row "channels" objects: the channel's key and series; a value is
// written where the series holds one (not NaN), and for the lap's other channels and its row
// channels only where that value is finite. "gps_speed" keeps an infinite value (written null).
struct PointChannel {
  std::string_view key;
  const SeriesRef* series = nullptr;
  bool finite_only = true;
};

// The members of one lap's data row "channels" objects, in the objects' key order.
std::vector<PointChannel> session_point_channels(const LapSeriesRefs& lap,
                                                 const telemetry_rows::RowChannelMask& allowed) {
  std::vector<PointChannel> out;
  for (const auto& [key, series] : lap.channels) {
    if (!telemetry_rows::is_named_channel(key)) out.push_back({key, &series, true});
  }
  for (std::size_t c = 0; c < telemetry_rows::kRowChannelCount; ++c) {
    const std::string_view key = telemetry_rows::row_channel_key(c);
    if (const SeriesRef* series = lap.find(key); allowed[c] && series != nullptr) {
      out.push_back({key, series, true});
    }
  }
  if (const SeriesRef* speed = lap.find("gps_speed")) out.push_back({"gps_speed", speed, false});
  std::ranges::sort(out, {}, &PointChannel::key);
  return out;
}

// One lap's gathered rows before their values: the keys and room for every row.
struct LapGather {
  std::vector<PointChannel> channels;  // after the two coordinates, in key order
  const SeriesRef* gps_lat = nullptr;
  const SeriesRef* gps_lon = nullptr;
};

// The value of a series at each row's position, in row order: NaN past its end and without the
// series.
template <typename Visit>
void for_each_row_value(const SeriesRef* series, std::span<const std::size_t> at, Visit visit) {
  if (series == nullptr) {
    for (std::size_t row = 0; row < at.size(); ++row) visit(row, NAN);
    return;
  }
  series->visit([&](const auto* values) {
    for (std::size_t row = 0; row < at.size(); ++row) {
      visit(row, at[row] < series->size() ? static_cast<double>(values[at[row]]) : NAN);
    }
  });
}

// Which positions of a run's span are its rows: bit b of word w stands for position
// `first + 64 * w + b`, and `row_of` holds the row of each position of the span that is one.
struct RunRows {
  std::size_t first = 0;
  std::size_t end = 0;  // one past the last row's position
  std::vector<std::uint64_t> words;
  UnsetVector<std::uint32_t> row_of;

  // The rows at `at`, positions that rise strictly.
  explicit RunRows(std::span<const std::size_t> at)
      : first(at.front()), end(at.back() + 1), words((end - first + 63) / 64, 0), row_of(end - first) {
    for (std::size_t row = 0; row < at.size(); ++row) {
      const std::size_t offset = at[row] - first;
      words[offset / 64] |= std::uint64_t{1} << (offset % 64);
      row_of[offset] = static_cast<std::uint32_t>(row);
    }
  }
};

// The rows of `rows` at which the series holds a value that is written (not NaN, and finite where
// `finite_only` asks for it), word by word as `rows.words` holds the rows: only the series' values
// within the run's span are read, 64 at a time.
void find_written_rows(const SeriesRef& series, bool finite_only, const RunRows& rows,
                       std::uint64_t* written) {
  const std::size_t end = std::min(rows.end, series.size());
  series.visit([&](const auto* values) {
    for (std::size_t w = 0; rows.first + 64 * w < end; ++w) {
      const std::size_t at = rows.first + 64 * w;
      const std::size_t count = std::min<std::size_t>(64, end - at);
      written[w] = (finite_only ? present_bits<true>(values + at, count) : present_bits(values + at, count)) &
                   rows.words[w];
    }
  });
}

// Calls f(offset) for the offset from the run's first position of every bit set in `words`, in
// ascending order.
template <typename F>
void for_each_bit(std::span<const std::uint64_t> words, F f) {
  for (std::size_t w = 0; w < words.size(); ++w) {
    for (std::uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
      f(64 * w + static_cast<std::size_t>(std::countr_zero(bits)));
    }
  }
}

// The members of a run of rows at the positions `at` (rising strictly), placed row by row in key
// order: each channel's rows with a member found first, word by word, and each row's members
// counted; then each channel's values put in their rows' room.
GatheredMembers gather_members(std::span<const PointChannel> channels, std::span<const std::size_t> at) {
  const std::size_t rows = at.size();
  GatheredMembers run;
  run.begin.assign(rows, 0);
  run.end.resize(rows);
  if (rows == 0) return run;
  const RunRows run_rows(at);
  const std::size_t words = run_rows.words.size();
  thread_local std::vector<std::uint64_t> written;
  written.assign(channels.size() * words, 0);
  const auto written_of = [&](std::size_t c) { return std::span(written).subspan(c * words, words); };
  for (std::size_t c = 0; c < channels.size(); ++c) {
    find_written_rows(*channels[c].series, channels[c].finite_only, run_rows, written_of(c).data());
    for_each_bit(written_of(c), [&](std::size_t offset) { ++run.begin[run_rows.row_of[offset]]; });
  }
  std::size_t room = 0;
  for (std::size_t row = 0; row < rows; ++row) {
    const std::size_t members = run.begin[row];
    run.begin[row] = room;
    run.end[row] = room;
    room += members;
  }
  run.keys.resize(room);
  run.values.resize(room);
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const auto key = static_cast<std::uint32_t>(c);
    channels[c].series->visit([&](const auto* values) {
      for_each_bit(written_of(c), [&](std::size_t offset) {
        const std::size_t place = run.end[run_rows.row_of[offset]]++;
        run.keys[place] = key;
        run.values[place] = static_cast<double>(values[run_rows.first + offset]);
      });
    });
  }
  return run;
}

// Each lap's values at the positions of its samples (in position order), in runs of rows spread
// over the threads.
std::vector<LapColumns> gather_columns(std::span<const LapSeriesRefs> laps,
                                       std::span<const telemetry_rows::LapInfo> info,
                                       const telemetry_rows::RowChannelMask& allowed,
                                       std::span<const std::vector<std::size_t>> positions) {
  std::vector<LapColumns> out(laps.size());
  std::vector<LapGather> gathers(laps.size());
  struct Run {
    std::size_t lap;
    std::size_t index;
  };
  std::vector<Run> runs;
  for (std::size_t j = 0; j < laps.size(); ++j) {
    LapGather& gather = gathers[j];
    gather.channels = session_point_channels(laps[j], allowed);
    gather.gps_lat = laps[j].find("gps_lat");
    gather.gps_lon = laps[j].find("gps_lon");
    out[j].lap_number = info[j].lap_number;
    out[j].keys.reserve(gather.channels.size());
    for (const PointChannel& channel : gather.channels) out[j].keys.emplace_back(channel.key);
    out[j].coordinates.resize(2 * positions[j].size());
    out[j].runs.resize((positions[j].size() + LapColumns::kRowsPerRun - 1) / LapColumns::kRowsPerRun);
    for (std::size_t r = 0; r < out[j].runs.size(); ++r) runs.push_back({j, r});
  }
  parallel::for_each_part(runs.size(), [&](std::size_t p) {
    const Run& run = runs[p];
    const LapGather& gather = gathers[run.lap];
    LapColumns& columns = out[run.lap];
    const std::size_t first = run.index * LapColumns::kRowsPerRun;
    const std::span<const std::size_t> at = std::span(positions[run.lap]).subspan(
        first, std::min(LapColumns::kRowsPerRun, positions[run.lap].size() - first));
    double* coordinates = columns.coordinates.data() + 2 * first;
    for_each_row_value(gather.gps_lat, at,
                       [&](std::size_t row, double value) { coordinates[2 * row] = value; });
    for_each_row_value(gather.gps_lon, at,
                       [&](std::size_t row, double value) { coordinates[2 * row + 1] = value; });
    columns.runs[run.index] = gather_members(gather.channels, at);
  }, parallel::wide_threads());
  return out;
}

SessionTelemetryColumns columns_of(std::span<const LapSeriesRefs> laps, const LapRoles& roles,
                                   const ChannelKeySet& session_channels, std::optional<std::int32_t> downsample,
                                   std::optional<TimeWindow> window, std::optional<std::string> session_time,
                                   std::optional<std::string> driver_short_name,
                                   chart_selection::ChartScanAhead* ahead = nullptr,
                                   std::vector<chart_selection::SamplePositions>* chosen = nullptr) {
  SessionTelemetryColumns out;
  out.session_time = std::move(session_time);
  out.driver_short_name = std::move(driver_short_name);
  const SampleSelection selection = select_samples(laps, downsample, window, ahead, chosen);
  out.samples = session_time_line(laps, selection.positions);
  if (out.samples.empty()) return out;

  // Each lap's rows in position order, as the time line numbers them.
  std::vector<std::vector<std::size_t>> positions(laps.size());
  for (const SessionSample& sample : out.samples) {
    if (positions[sample.lap].size() <= sample.row) positions[sample.lap].resize(sample.row + 1);
    positions[sample.lap][sample.row] = sample.position;
  }
  std::vector<telemetry_rows::LapInfo> info;
  for (const LapSeriesRefs& lap : laps) info.push_back(telemetry_rows::lap_info_of(roles, lap.lap_id));
  out.laps = gather_columns(laps, info, telemetry_rows::allowed_row_channels(session_channels), positions);
  out.base = selection.session_start.value_or(out.samples.front().time);
  for (std::size_t i = 0; i < out.samples.size(); ++i) {
    const std::size_t lap = out.samples[i].lap;
    add_row_to_spans(out.spans, i, info[lap].lap_number,
                     [&] { return SessionLapSpan{info[lap].lap_number, info[lap].lap_type, laps[lap].lap_id, 0, 0}; });
  }
  return out;
}

}  // namespace

SessionTelemetryColumns session_telemetry_columns(std::span<const ChannelSeriesMap> laps, const LapRoles& roles,
                                                  const ChannelKeySet& session_channels,
                                                  std::optional<std::int32_t> downsample,
                                                  std::optional<TimeWindow> window,
                                                  std::optional<std::string> session_time,
                                                  std::optional<std::string> driver_short_name) {
  return columns_of(lap_series_refs(laps), roles, session_channels, downsample, window, std::move(session_time),
                    std::move(driver_short_name));
}

SessionTelemetryColumns session_telemetry_columns(std::span<const StoredLapSeries> laps, const LapRoles& roles,
                                                  const ChannelKeySet& session_channels,
                                                  std::optional<std::int32_t> downsample,
                                                  std::optional<TimeWindow> window,
                                                  std::optional<std::string> session_time,
                                                  std::optional<std::string> driver_short_name,
                                                  chart_selection::ChartScanAhead* chart_scan,
                                                  std::vector<chart_selection::SamplePositions>* chosen) {
  return columns_of(lap_series_refs(laps), roles, session_channels, downsample, window, std::move(session_time),
                    std::move(driver_short_name), chart_scan, chosen);
}

std::vector<chart_selection::SamplePositions> chart_samples_of(std::span<const StoredLapSeries> laps,
                                                               std::optional<TimeWindow> window,
                                                               chart_selection::ChartScanAhead* chart_scan) {
  return select_samples(lap_series_refs(laps), std::nullopt, window, chart_scan).positions;
}

std::unique_ptr<chart_selection::ChartScanAhead> begin_chart_scan(std::vector<LapSeriesRefs> times,
                                                                  std::optional<std::int32_t> downsample,
                                                                  std::optional<TimeWindow> window) {
  if (downsample) return nullptr;
  const chart_selection::ChartTimeWindow chart_window = chart_window_of(earliest_first_time(times), window);
  return chart_selection::ChartScanAhead::begin(std::move(times), chart_window, kChartBuckets);
}

// ---------------------------------------------------------------------------------------------
// Session detail laps

std::vector<SectorTimeEntry> sector_time_entries(const json::JsonArray& sector_times,
                                                 std::span<const SectorBestTime> best_sectors) {
  std::vector<SectorTimeEntry> entries;
  for (std::size_t i = 0; i < sector_times.size(); ++i) {
    const std::optional<std::int64_t> value = sector_times[i].as_i64();
    if (!value) continue;
    SectorTimeEntry entry{.sector_number = numeric::saturating_narrow<std::int32_t>(i + 1),
                          .time_ms = numeric::saturating_narrow<std::int32_t>(*value),
                          .is_best = false,
                          .delta_to_best_ms = std::nullopt};
    auto best = std::ranges::find(best_sectors, entry.sector_number, &SectorBestTime::sector_number);
    if (best != best_sectors.end()) {
      entry.delta_to_best_ms =
          numeric::saturating_narrow<std::int32_t>(std::int64_t{entry.time_ms} - best->time_ms);
      entry.is_best = entry.time_ms == best->time_ms;
    }
    entries.push_back(entry);
  }
  return entries;
}

GpsShift effective_gps_shift(const SessionDetailValues& values) {
  GpsShift shift;
  for (const auto& pair : {values.first_offset, values.second_offset}) {
    if (!pair) continue;
    shift.lat += pair->lat;
    shift.lon += pair->lon;
  }
  if (std::fabs(shift.lat) < kNegligibleShift) shift.lat = 0.0;
  if (std::fabs(shift.lon) < kNegligibleShift) shift.lon = 0.0;
  return shift;
}

std::vector<SessionDetailLap> session_detail_laps(std::span<const StoredLapRow> rows,
                                                  const SessionDetailValues& values) {
  const GpsShift shift = effective_gps_shift(values);

  std::vector<SessionDetailLap> laps;
  laps.reserve(rows.size());
  for (const StoredLapRow& row : rows) {
    SessionDetailLap lap{.id = row.id,
                         .lap_number = row.lap_number,
                         .lap_time_ms = row.lap_time_ms,
                         .delta_to_best_ms = std::nullopt,
                         .sector_times = std::nullopt,
                         .is_best_lap = row.is_best_lap,
                         .lap_type = row.lap_type,
                         .needs_check = row.role_uncertain,
                         .role_uncertain_reason = row.role_uncertain_reason,
                         .top_speed_kmh = std::nullopt,
                         .gps_offset_lat = row.gps_offset_lat,
                         .gps_offset_lon = row.gps_offset_lon,
                         .gps_shift_effective = {shift.lat, shift.lon}};
    if (values.best_lap_ms && row.lap_time_ms > 0 && row.lap_type == "racing") {
      lap.delta_to_best_ms =
          numeric::saturating_narrow<std::int32_t>(std::int64_t{row.lap_time_ms} - *values.best_lap_ms);
    }
    if (const json::JsonArray* array = row.sector_times.as_array()) {
      lap.sector_times = sector_time_entries(*array, values.best_sectors);
    }
    laps.push_back(std::move(lap));
  }
  return laps;
}

}  // namespace corvale_core::session_telemetry
