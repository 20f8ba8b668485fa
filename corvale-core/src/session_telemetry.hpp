#pragma once

// A whole session on one time line: which samples of which laps the session telemetry carries
// (every n-th, or the chart selection's), the answer's rows with their time from the session
// start and its lap spans, the same answer in columns gathered channel by channel for writing it
// without a record per sample; and the laps of the session detail with their deltas to the best lap
// and their sector times against the best sectors. Pure functions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/bulk_memory.hpp"
#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "chart_selection.hpp"
#include "geo.hpp"
#include "lap_series.hpp"
#include "telemetry_rows.hpp"
#include "track_identity.hpp"

namespace corvale_core::session_telemetry {

using telemetry_rows::ChannelKeySet;
using telemetry_rows::ChannelValues;
using telemetry_rows::LapRoles;
using telemetry_rows::TelemetryRow;

// ---------------------------------------------------------------------------------------------
// Session telemetry

// Seconds from the session's earliest sample; checked by the caller: finite, 0 <= from_s < to_s.
struct TimeWindow {
  double from_s = 0.0;
  double to_s = 0.0;
};

struct SessionTelemetryRow {
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
  std::optional<double> gps_speed;
  std::string lap_type;
  DateTime time;
  std::optional<ChannelValues> channels;
  Uuid lap_id;
  std::uint32_t lap_number = 0;
};

struct SessionTelemetryRows {
  std::vector<SessionTelemetryRow> rows;  // sorted by time
  std::optional<DateTime> session_start;
};

// The rows the session telemetry carries: with a downsample value every n-th sample of all laps
// together, else the chart selection of 1,500 slices within 25,000 points; in the window when one
// is given.
SessionTelemetryRows build_session_telemetry_rows(std::span<const ChannelSeriesMap> laps,
                                                  const LapRoles& roles,
                                                  const ChannelKeySet& session_channels,
                                                  std::optional<std::int32_t> downsample,
                                                  std::optional<TimeWindow> window);

// Appends one lap's rows, with the lap's number and role and the channels the session lists.
void session_telemetry_row(const ChannelSeriesMap& lap, std::vector<TelemetryRow> rows, const LapRoles& roles,
                           const ChannelKeySet& session_channels, std::vector<SessionTelemetryRow>& out);

// A run of consecutive data rows of one lap; both indexes inclusive.
struct SessionLapSpan {
  std::uint32_t lap_number = 0;
  std::string lap_type;
  Uuid lap_id;
  std::size_t start_index = 0;
  std::size_t end_index = 0;
};

constexpr auto json_record(json::For<SessionLapSpan>) {
  using R = SessionLapSpan;
  return json::record<R>("SessionLapSpan", json::field("lap_number", &R::lap_number),
                         json::field("lap_type", &R::lap_type), json::field("lap_id", &R::lap_id),
                         json::field("start_index", &R::start_index), json::field("end_index", &R::end_index));
}

struct SessionTelemetryPoint {
  double elapsed_s = 0.0;
  std::uint32_t lap_number = 0;
  std::optional<double> gps_lat;
  std::optional<double> gps_lon;
  ChannelValues channels;
};

constexpr auto json_record(json::For<SessionTelemetryPoint>) {
  using R = SessionTelemetryPoint;
  return json::record<R>("SessionTelemetryPoint", json::field("elapsed_s", &R::elapsed_s),
                         json::field("lap_number", &R::lap_number), json::field("gps_lat", &R::gps_lat),
                         json::field("gps_lon", &R::gps_lon), json::field("channels", &R::channels));
}

// The session telemetry answer, written in the order of its fields.
struct SessionTelemetry {
  std::optional<std::string> session_time;
  std::optional<std::string> driver_short_name;
  std::vector<SessionLapSpan> laps;
  std::vector<SessionTelemetryPoint> data;
};

constexpr auto json_record(json::For<SessionTelemetry>) {
  using R = SessionTelemetry;
  return json::record<R>("SessionTelemetry", json::field("session_time", &R::session_time),
                         json::field("driver_short_name", &R::driver_short_name),
                         json::field("laps", &R::laps), json::field("data", &R::data));
}

// The answer: each row's time from the session start (else from the first row), and a lap span
// opened at every change of lap number.
SessionTelemetry assemble_session_telemetry(std::vector<SessionTelemetryRow> rows,
                                            const std::optional<DateTime>& session_start,
                                            std::optional<std::string> session_time,
                                            std::optional<std::string> driver_short_name);

// ---------------------------------------------------------------------------------------------
// Session telemetry in columns

// The same answer without a record per sample: the values of the chosen samples gathered out of
// the laps' stored series channel by channel, one compact row of values per data row, and the
// samples in time order, from which the answer's JSON is written row by row.

// A sample the session telemetry carries: its lap's place in the lap list, its position in the
// lap's series, and (in the columns) its row among the lap's gathered rows.
struct SessionSample {
  DateTime time;
  std::size_t lap = 0;
  std::size_t position = 0;
  std::size_t row = 0;
};

// The members of the "channels" objects of a run of a lap's gathered rows: each as its key's place
// in the lap's keys and its value, row after row in key order. Row i of the run has the members
// from `begin[i]` up to `end[i]`.
struct GatheredMembers {
  UnsetVector<std::uint32_t> keys;
  UnsetVector<double> values;
  UnsetVector<std::size_t> begin;
  UnsetVector<std::size_t> end;
};

// One lap's part of the answer: per gathered row its "gps_lat" and "gps_lon" (NaN for null) and
// the members of its "channels" object, in runs of `kRowsPerRun` rows.
struct LapColumns {
  static constexpr std::size_t kRowsPerRun = 512;

  std::uint32_t lap_number = 0;
  std::vector<std::string> keys;  // the "channels" members, in key order
  UnsetVector<double> coordinates;  // two per row
  std::vector<GatheredMembers> runs;

  // A row's members: the run that holds them, and where they begin and end in it.
  struct RowMembers {
    const GatheredMembers* run;
    std::size_t begin;
    std::size_t end;
  };
  RowMembers members(std::size_t row) const {
    const GatheredMembers& run = runs[row / kRowsPerRun];
    return {&run, run.begin[row % kRowsPerRun], run.end[row % kRowsPerRun]};
  }
};

// The session telemetry answer before it is written.
struct SessionTelemetryColumns {
  std::optional<std::string> session_time;
  std::optional<std::string> driver_short_name;
  std::vector<SessionLapSpan> spans;
  std::vector<LapColumns> laps;        // per lap of the lap list
  std::vector<SessionSample> samples;  // the data rows, in time order
  DateTime base;                       // elapsed_s counts from here
};

// The columns of the answer that build_session_telemetry_rows and assemble_session_telemetry
// make, for the same laps, roles, channel keys, downsample value, window and texts.
SessionTelemetryColumns session_telemetry_columns(std::span<const ChannelSeriesMap> laps, const LapRoles& roles,
                                                  const ChannelKeySet& session_channels,
                                                  std::optional<std::int32_t> downsample,
                                                  std::optional<TimeWindow> window,
                                                  std::optional<std::string> session_time,
                                                  std::optional<std::string> driver_short_name);
// The same from the laps' series as the library stores them, each value read at its stored width:
// only the values the answer carries are decoded. With `chart_scan` (begun by begin_chart_scan
// while these laps were read), the chart selection takes its scans where they are of these laps.
// With `chosen` holding samples, the chart selection is not made again: they are what an earlier
// selection chose from the same series in the same window. With `chosen` empty, the chart
// selection's samples are left in it.
SessionTelemetryColumns session_telemetry_columns(std::span<const StoredLapSeries> laps, const LapRoles& roles,
                                                  const ChannelKeySet& session_channels,
                                                  std::optional<std::int32_t> downsample,
                                                  std::optional<TimeWindow> window,
                                                  std::optional<std::string> session_time,
                                                  std::optional<std::string> driver_short_name,
                                                  chart_selection::ChartScanAhead* chart_scan = nullptr,
                                                  std::vector<chart_selection::SamplePositions>* chosen = nullptr);

// The chart selection's samples of the laps' series as the library stores them, in the window when
// one is given: those session_telemetry_columns carries without a downsample value. With
// `chart_scan`, as session_telemetry_columns takes it.
std::vector<chart_selection::SamplePositions> chart_samples_of(
    std::span<const StoredLapSeries> laps, std::optional<TimeWindow> window,
    chart_selection::ChartScanAhead* chart_scan = nullptr);

// The chart selection's scans for the columns of a session, begun from its laps' "time" series
// (each lap of the read, in read order, with that series only) while the other series are still
// being read; none when the answer takes every n-th sample or the scans cannot begin early.
std::unique_ptr<chart_selection::ChartScanAhead> begin_chart_scan(std::vector<LapSeriesRefs> times,
                                                                  std::optional<std::int32_t> downsample,
                                                                  std::optional<TimeWindow> window);

// ---------------------------------------------------------------------------------------------
// Session detail laps

// One stored lap row of the session detail.
struct StoredLapRow {
  std::string id;
  std::int32_t lap_number = 0;
  std::int32_t lap_time_ms = 0;
  json::JsonValue sector_times;  // null when the row has none
  bool is_best_lap = false;
  std::string lap_type;
  bool role_uncertain = false;
  std::optional<std::string> role_uncertain_reason;
  std::optional<double> gps_offset_lat;
  std::optional<double> gps_offset_lon;
};

struct SectorBestTime {
  std::int32_t sector_number = 0;
  std::int32_t time_ms = 0;
};

constexpr auto json_record(json::For<SectorBestTime>) {
  using R = SectorBestTime;
  return json::record<R>("SectorTime", json::field("sector_number", &R::sector_number),
                         json::field("time_ms", &R::time_ms));
}

struct GpsOffsetPair {
  double lat = 0.0;
  double lon = 0.0;
};

// What the detail knows of the whole session.
struct SessionDetailValues {
  std::optional<std::int32_t> best_lap_ms;  // the smallest positive lap time of the racing laps
  std::vector<SectorBestTime> best_sectors;
  std::optional<GpsOffsetPair> first_offset;
  std::optional<GpsOffsetPair> second_offset;
};

struct SectorTimeEntry {
  std::int32_t sector_number = 0;
  std::int32_t time_ms = 0;
  bool is_best = false;
  std::optional<std::int32_t> delta_to_best_ms;

  bool operator==(const SectorTimeEntry&) const = default;
};

constexpr auto json_record(json::For<SectorTimeEntry>) {
  using R = SectorTimeEntry;
  return json::record<R>("LapSectorTime", json::field("sector_number", &R::sector_number),
                         json::field("time_ms", &R::time_ms), json::field("is_best", &R::is_best),
                         json::field("delta_to_best_ms", &R::delta_to_best_ms));
}

struct SessionDetailLap {
  std::string id;
  std::int32_t lap_number = 0;
  std::int32_t lap_time_ms = 0;
  std::optional<std::int32_t> delta_to_best_ms;
  std::optional<std::vector<SectorTimeEntry>> sector_times;
  bool is_best_lap = false;
  std::string lap_type;
  bool needs_check = false;
  std::optional<std::string> role_uncertain_reason;
  std::optional<double> top_speed_kmh;
  std::optional<double> gps_offset_lat;
  std::optional<double> gps_offset_lon;
  GpsShift gps_shift_effective;
};

constexpr auto json_record(json::For<SessionDetailLap>) {
  using R = SessionDetailLap;
  return json::record<R>(
      "SessionDetailLap", json::field("id", &R::id), json::field("lap_number", &R::lap_number),
      json::field("lap_time_ms", &R::lap_time_ms), json::field("delta_to_best_ms", &R::delta_to_best_ms),
      json::field("sector_times", &R::sector_times), json::field("is_best_lap", &R::is_best_lap),
      json::field("lap_type", &R::lap_type), json::field("needs_check", &R::needs_check),
      json::field("role_uncertain_reason", &R::role_uncertain_reason),
      json::field("top_speed_kmh", &R::top_speed_kmh), json::field("gps_offset_lat", &R::gps_offset_lat),
      json::field("gps_offset_lon", &R::gps_offset_lon),
      json::field("gps_shift_effective", &R::gps_shift_effective));
}

// The sum of the session's offset and its track's shift, each component below 1e-9 in magnitude
// made 0.
GpsShift effective_gps_shift(const SessionDetailValues& values);

// One detail lap per stored row, in the same order.
std::vector<SessionDetailLap> session_detail_laps(std::span<const StoredLapRow> rows,
                                                  const SessionDetailValues& values);

// The integer elements of a stored sector-times array, numbered by their place from 1, each
// against the best time of its sector.
std::vector<SectorTimeEntry> sector_time_entries(const json::JsonArray& sector_times,
                                                 std::span<const SectorBestTime> best_sectors);

}  // namespace corvale_core::session_telemetry
