/*
 * Builds lap traces by matching a lap id to its channel item, and searches two such traces for
 * their first line crossing. For the search, a trace is cut down to its positioned fixes and the
 * line is moved by that lap's shift.
 */
#include "library/comparison_traces.hpp"

#include <algorithm>
#include <vector>

#include "lap_cut.hpp"

namespace corvale_core::library {
namespace {

// The fixes of the rows that carry a position, with their times.
std::vector<lap_cut::TimedFix> timed_fixes(std::span<const compare::ComparisonRow> rows) {
  std::vector<lap_cut::TimedFix> fixes;
  fixes.reserve(rows.size());
  for (const compare::ComparisonRow& row : rows) {
    // A row with just one coordinate is dropped too. Each fix keeps its own time, so gaps do not
    // shift later ones.
    if (row.gps_lat && row.gps_lon) fixes.push_back({row.elapsed_s, *row.gps_lat, *row.gps_lon});
  }
  return fixes;
}

std::optional<double> first_crossing(const LapTrace& trace, GpsShift shift, StartFinishLine line) {
  // The line is a by-value copy, so the other lap starts from the unshifted line. With a line at
  // 50.0010 and a shift of 0.0004, the test runs at 50.0006.
  line.lat -= shift.lat;
  line.lon -= shift.lon;
  return lap_cut::first_line_crossing(timed_fixes(trace.lap.rows), line);
}

}  // namespace

LapTrace lap_trace(std::span<const ChannelSeriesMap> lap_channels, const TracedLap& lap, bool reference) {
  LapTrace trace{.lap = {.lap_id = lap.lap_id, .lap_time_ms = lap.lap_time_ms},
                 .lap_number = lap.lap_number,
                 .reference = reference};
  const auto item = std::ranges::find(lap_channels, lap.lap_id, &ChannelSeriesMap::lap_id);
  // Without a matching item the rows stay empty, and the lap's facts are still returned.
  if (item != lap_channels.end()) trace.lap.rows = compare::build_telemetry_rows(*item);
  return trace;
}

LapTrace reference_lap_trace(std::span<const ChannelSeriesMap> lap_channels, const TracedLap& reference) {
  return lap_trace(lap_channels, reference, true);
}

std::pair<std::optional<double>, std::optional<double>> line_crossings_of_traces(
    GpsShift first_shift, GpsShift second_shift, const LapTrace& first, const LapTrace& second,
    const StartFinishLine& line) {
  return {first_crossing(first, first_shift, line), first_crossing(second, second_shift, line)};
}

}  // namespace corvale_core::library
