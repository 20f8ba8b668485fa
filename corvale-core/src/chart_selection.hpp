#pragma once

// Which samples of a set of laps a telemetry chart draws: for every channel the lowest and the
// highest value within each equal slice of time, plus the channel's first and last sample, so that
// peaks and troughs survive while the number of points stays within a budget. Also the order of
// stored laps by the time of their first sample. Pure functions, but for the scans of a selection
// begun on helper threads while its laps are still being read.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "lap_series.hpp"
#include "telemetry_rows.hpp"
#include "track_identity.hpp"

namespace corvale_core::chart_selection {

using telemetry_rows::ChannelKeySet;

// A range of "time" values, both ends inclusive; when not enabled every time counts.
struct ChartTimeWindow {
  bool enabled = false;
  double start = 0.0;
  double end = 0.0;
};

// Distinct sample positions of one lap, ascending.
using SamplePositions = std::vector<std::size_t>;

// One pass with `bucket_count` time slices (at least 1): one list per lap, in lap order. Without
// `requested` every channel of the laps is selected; an empty requested set selects none.
std::vector<SamplePositions> select_chart_samples(std::span<const ChannelSeriesMap> laps,
                                                  const ChartTimeWindow& window, std::size_t bucket_count,
                                                  const std::optional<ChannelKeySet>& requested);

// Passes with fewer and fewer slices until the positions of all laps together fit the budget, or
// a pass with one slice has run.
std::vector<SamplePositions> select_chart_samples_within_budget(std::span<const ChannelSeriesMap> laps,
                                                                const ChartTimeWindow& window,
                                                                std::size_t bucket_count,
                                                                const std::optional<ChannelKeySet>& requested,
                                                                std::size_t point_budget);

class ChartScanAhead;

// The same over views of the laps' series, read at the width each is held at. With `ahead`, its
// scans make the first pass when they are of these laps (without `requested`).
std::vector<SamplePositions> select_chart_samples_from_refs(std::span<const LapSeriesRefs> laps,
                                                                const ChartTimeWindow& window,
                                                                std::size_t bucket_count,
                                                                const std::optional<ChannelKeySet>& requested,
                                                                std::size_t point_budget,
                                                                ChartScanAhead* ahead = nullptr);

// The scans of a selection's first pass over every channel, begun while the laps' series are still
// being read: the kept helper threads scan each series as it is handed over, and the selection
// takes the laps' scans in lap order once the read is done.
class ChartScanAhead {
 public:
  // `times`: each lap of the read, in the order read, with its "time" series only (none without
  // one). None when the scans cannot begin early (no helper thread, no time range).
  static std::unique_ptr<ChartScanAhead> begin(std::vector<LapSeriesRefs> times, const ChartTimeWindow& window,
                                               std::size_t bucket_count);
  ~ChartScanAhead();
  ChartScanAhead(const ChartScanAhead&) = delete;
  ChartScanAhead& operator=(const ChartScanAhead&) = delete;

  // Hands over one more series of the lap at `lap` in the read. The series handed over, and the
  // times, must stay in place until the selection has taken the scans or stop() has returned.
  void add(std::size_t lap, std::string_view key, const SeriesRef& series);
  // Hands over the series gathered; the read is done.
  void flush();
  // Drops the scans not yet begun and waits for those running.
  void stop();

  struct State;

 private:
  explicit ChartScanAhead(std::unique_ptr<State> state);
  friend std::vector<SamplePositions> select_chart_samples_from_refs(std::span<const LapSeriesRefs>,
                                                                     const ChartTimeWindow&, std::size_t,
                                                                     const std::optional<ChannelKeySet>&,
                                                                     std::size_t, ChartScanAhead*);
  std::unique_ptr<State> state_;
};

// Whether `a` starts strictly before `b`: by the first "time" value in the IEEE total order, a lap
// without one starting at the largest finite double.
bool lap_starts_earlier(const ChannelSeriesMap& a, const ChannelSeriesMap& b);

}  // namespace corvale_core::chart_selection
