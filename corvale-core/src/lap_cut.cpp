#include "lap_cut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "lap_validity.hpp"

namespace corvale_core::lap_cut {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kRearmShare = 0.25;
constexpr double kLeastRearmM = 20.0;
constexpr double kMostRearmM = 100.0;

// A fix in the line's frame: metres ahead of the line in the direction of travel, and metres
// along the line.
struct LineFrame {
  double along = 0.0;
  double across = 0.0;
  double distance = 0.0;  // from the line's centre
};

std::vector<LineFrame> to_line_frame(const StartFinishLine& line, std::span<const TimedFix> fixes) {
  const lap_validity::GeoPoint centre{line.lat, line.lon};
  const double heading = line.heading_deg * lap_validity::kDegreesToRadians;
  const double sin_h = std::sin(heading);
  const double cos_h = std::cos(heading);
  std::vector<LineFrame> frames;
  frames.reserve(fixes.size());
  for (const TimedFix& fix : fixes) {
    const auto p = lap_validity::project_local({fix.lat, fix.lon}, centre);
    const double along = p.y * cos_h + p.x * sin_h;
    const double across = p.x * cos_h - p.y * sin_h;
    frames.push_back({along, across, std::hypot(along, across)});
  }
  return frames;
}

// A sample of the pooled laps, by position.
struct SampleRef {
  double time = 0.0;
  std::size_t lap = 0;
  std::size_t row = 0;
};

// Every sample of every lap ordered by time; equal times keep lap and sample order. Refuses a
// time that is not finite: such a sample has no place in the order.
std::expected<std::vector<SampleRef>, LapCutRefusal> samples_in_time_order(std::span<const ParsedLap> laps) {
  std::vector<SampleRef> order;
  std::size_t total = 0;
  for (const ParsedLap& lap : laps) total += lap.rows.size();
  order.reserve(total);
  for (std::size_t l = 0; l < laps.size(); ++l) {
    for (std::size_t r = 0; r < laps[l].rows.size(); ++r) {
      const double t = laps[l].rows[r].time;
      if (!std::isfinite(t)) return std::unexpected(LapCutRefusal::TimeNotFinite);
      order.push_back({t, l, r});
    }
  }
  std::stable_sort(order.begin(), order.end(), [](const SampleRef& a, const SampleRef& b) { return a.time < b.time; });
  return order;
}

// The rows of the samples: a run of one table is taken as it stands; samples from several tables
// or out of table order are copied into a table of their own.
LapRows rows_of_refs(std::span<const ParsedLap> laps, std::span<const SampleRef> refs) {
  if (refs.empty()) return {};
  const LapRows& first = laps[refs.front().lap].rows;
  const std::size_t start = first.first() + refs.front().row;
  bool one_run = true;
  for (std::size_t i = 0; i < refs.size() && one_run; ++i) {
    const LapRows& rows = laps[refs[i].lap].rows;
    one_run = rows.table() == first.table() && rows.first() + refs[i].row == start + i;
  }
  if (one_run) return LapRows(first.table(), start, refs.size());
  ChannelTable table(first.table()->names());
  table.reserve(refs.size());
  for (const SampleRef& ref : refs) table.append_row(laps[ref.lap].rows[ref.row]);
  return LapRows(std::move(table));
}

std::vector<TimedFix> fixes_of(std::span<const ParsedLap> laps, std::span<const SampleRef> order) {
  std::vector<TimedFix> fixes;
  for (const SampleRef& ref : order) {
    const ChannelRow& row = laps[ref.lap].rows[ref.row];
    const auto lat = row.get(ChannelSlot::gps_lat);
    const auto lon = row.get(ChannelSlot::gps_lon);
    if (!lat || !lon) continue;
    const TimedFix fix{ref.time, *lat, *lon};
    if (is_usable_timed_fix(fix)) fixes.push_back(fix);
  }
  return fixes;
}

// Splits the ordered sample times at the crossings: the first lap runs from the first sample to
// the first crossing, each middle lap from crossing to crossing, the last lap to the last sample.
// A sample exactly at a crossing opens the next lap; an empty stretch makes no lap. The first and
// the last stretch are partial: they are not bounded by two crossings.
std::vector<LapCutSegment> segments_at(std::span<const SampleRef> order, std::span<const double> crossings) {
  std::vector<LapCutSegment> segments;
  std::size_t pos = 0;
  double from = -kInfinity;
  for (std::size_t k = 0; k <= crossings.size(); ++k) {
    const double to = k < crossings.size() ? crossings[k] : kInfinity;
    const std::size_t begin = pos;
    while (pos < order.size() && order[pos].time < to) ++pos;
    if (pos > begin) {
      const double start = from == -kInfinity ? order[begin].time : from;
      const double end = to == kInfinity ? order[pos - 1].time : to;
      const bool partial = from == -kInfinity || to == kInfinity;
      segments.push_back({pos - begin, numeric::round_to<std::int64_t>((end - start) * 1000.0), partial});
    }
    from = to;
  }
  return segments;
}

std::uint64_t planned_samples(std::span<const LapCutSegment> plan) {
  std::uint64_t sum = 0;
  for (const LapCutSegment& segment : plan) {
    if (__builtin_add_overflow(sum, segment.sample_count, &sum)) return std::numeric_limits<std::uint64_t>::max();
  }
  return sum;
}

// Whether the cut laps stay within the lap table limits: the plan gives the laps and their samples;
// the channels are those of the session's rows, which a cut only moves between laps.
bool within_limits(std::span<const LapCutSegment> plan, std::span<const ParsedLap> laps) {
  LapTableSize size{
      .laps = plan.size(), .total_samples = planned_samples(plan), .channels = count_lap_channels(laps)};
  for (const LapCutSegment& segment : plan) {
    size.longest_lap_samples = std::max(size.longest_lap_samples, segment.sample_count);
  }
  return check_lap_table_limits(size).has_value();
}

LapRole role_of_cut_lap(std::size_t index, std::size_t count) {
  if (index == 0) return LapRole::out_lap;
  if (index + 1 == count) return LapRole::in_lap;
  return LapRole::racing;
}

}  // namespace

bool is_usable_timed_fix(const TimedFix& fix) {
  if (!std::isfinite(fix.t) || !std::isfinite(fix.lat) || !std::isfinite(fix.lon)) return false;
  return !(fix.lat == 0.0 && fix.lon == 0.0);
}

std::vector<double> find_line_crossings(const StartFinishLine& line, std::span<const TimedFix> fixes) {
  std::vector<double> crossings;
  if (fixes.size() < 2) return crossings;
  const auto frames = to_line_frame(line, fixes);

  double farthest = -kInfinity;
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    if (is_usable_timed_fix(fixes[i])) farthest = std::max(farthest, frames[i].distance);
  }
  const double rearm = farthest == -kInfinity ? kLeastRearmM : std::clamp(farthest * kRearmShare, kLeastRearmM, kMostRearmM);
  const double half_width = line.width_m * 0.5;

  bool armed = true;
  for (std::size_t i = 1; i < fixes.size(); ++i) {
    const TimedFix& prev = fixes[i - 1];
    const TimedFix& cur = fixes[i];
    if (!is_usable_timed_fix(prev) || !is_usable_timed_fix(cur) || !(prev.t < cur.t)) continue;
    const LineFrame& a = frames[i - 1];
    const LineFrame& b = frames[i];
    if (!armed) {
      if (!(a.distance >= rearm || b.distance >= rearm)) continue;
      armed = true;
    }
    const double rise = b.along - a.along;
    if (!(a.along < 0 && b.along >= 0 && rise > 0)) continue;
    const double f = -a.along / rise;
    const double across = a.across + f * (b.across - a.across);
    if (!(std::abs(across) <= half_width)) continue;
    crossings.push_back(prev.t + f * (cur.t - prev.t));
    armed = false;
  }
  return crossings;
}

std::optional<double> first_line_crossing(std::span<const TimedFix> fixes, const StartFinishLine& line) {
  const auto crossings = find_line_crossings(line, fixes);
  if (crossings.empty()) return std::nullopt;
  return crossings.front();
}

std::expected<std::vector<LapCutSegment>, LapCutRefusal> plan_lap_cut(const StartFinishLine& line,
                                                                      std::span<const ParsedLap> laps) {
  auto order = samples_in_time_order(laps);
  if (!order) return std::unexpected(order.error());

  const auto fixes = fixes_of(laps, *order);
  if (fixes.size() < 2) return std::unexpected(LapCutRefusal::TooFewFixes);
  const auto crossings = find_line_crossings(line, fixes);
  if (crossings.size() < 2) return std::unexpected(LapCutRefusal::TooFewCrossings);

  auto plan = segments_at(*order, crossings);
  // Every sample must land in exactly one lap; a sample left out would be lost with the old laps.
  if (planned_samples(plan) != order->size()) return std::unexpected(LapCutRefusal::PlanMismatch);

  const auto cut = plan.size();
  const auto logged = laps.size();
  if ((cut > logged ? cut - logged : logged - cut) > 1) return std::unexpected(LapCutRefusal::LapCountMismatch);
  if (!within_limits(plan, laps)) return std::unexpected(LapCutRefusal::OverLimits);
  return plan;
}

std::expected<std::vector<ParsedLap>, LapCutRefusal> apply_lap_cut_plan(std::span<const LapCutSegment> plan,
                                                                        std::vector<ParsedLap>& laps) {
  auto order = samples_in_time_order(laps);
  if (!order) return std::unexpected(order.error());
  if (planned_samples(plan) != order->size()) return std::unexpected(LapCutRefusal::PlanMismatch);

  std::vector<ParsedLap> cut(plan.size());
  std::size_t pos = 0;
  for (std::size_t k = 0; k < plan.size(); ++k) {
    ParsedLap& lap = cut[k];
    lap.number = static_cast<std::uint32_t>(k + 1);
    lap.lap_time_ms = plan[k].lap_time_ms;
    lap.role = role_of_cut_lap(k, plan.size());
    lap.partial = plan[k].partial;
    const std::span<const SampleRef> refs(order->data() + pos, plan[k].sample_count);
    lap.rows = rows_of_refs(laps, refs);
    pos += refs.size();
  }
  for (ParsedLap& lap : laps) lap.rows.clear();
  return cut;
}

std::expected<std::vector<ParsedLap>, LapCutRefusal> recut_laps_at_track_line(const StartFinishLine& line,
                                                                              std::vector<ParsedLap>& laps) {
  auto plan = plan_lap_cut(line, laps);
  if (!plan) return std::unexpected(plan.error());
  return apply_lap_cut_plan(*plan, laps);
}

}  // namespace corvale_core::lap_cut
