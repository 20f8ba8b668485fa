#pragma once

// Cutting a session's laps again where its GPS trace crosses the track's start/finish line, and
// the crossing detector that the lap comparison shares. Pure functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "parser.hpp"
#include "track_row.hpp"

namespace corvale_core::lap_cut {

// A GPS fix on the samples' own time axis. Usable when the time and both coordinates are finite
// and the position is not exactly (0, 0).
struct TimedFix {
  double t = 0.0;
  double lat = 0.0;
  double lon = 0.0;
};

bool is_usable_timed_fix(const TimedFix& fix);

// One lap of a cut plan.
struct LapCutSegment {
  std::uint64_t sample_count = 0;
  std::int64_t lap_time_ms = 0;
  bool partial = false;  // the stretch before the first crossing or after the last

  bool operator==(const LapCutSegment&) const = default;
};

// Why the logger's laps are kept.
enum class LapCutRefusal {
  TooFewFixes,       // fewer than 2 usable fixes
  TooFewCrossings,   // fewer than 2 crossings
  LapCountMismatch,  // the cut differs from the logger's lap count by more than one
  OverLimits,        // the cut laps break a lap cell limit
  TimeNotFinite,     // a sample time is not a finite number, so the samples have no order
  PlanMismatch,      // the plan does not account for every sample exactly once
};

// The times at which the fixes, in the given order, pass the line in its heading direction within
// half its width. After a crossing the detector re-arms only once the trace has been a quarter of
// its farthest fix's distance (20 to 100 m) from the line's centre, so jitter counts once.
std::vector<double> find_line_crossings(const StartFinishLine& line, std::span<const TimedFix> fixes);

// The first crossing of the line by one lap's fixes (the lap comparison's gate passage).
std::optional<double> first_line_crossing(std::span<const TimedFix> fixes, const StartFinishLine& line);

// The laps that a cut at the line would make, in time order; reads the laps and changes nothing.
std::expected<std::vector<LapCutSegment>, LapCutRefusal> plan_lap_cut(const StartFinishLine& line,
                                                                      std::span<const ParsedLap> laps);

// Moves the samples of the laps, ordered by time, into new laps of the planned sizes: lap k has
// number k + 1, the planned time and partial flag, no sector times, and the role hint out_lap
// (first), in_lap (last) or racing. Refuses, leaving the laps untouched, when the plan does not account for every
// sample or a sample time is not finite.
std::expected<std::vector<ParsedLap>, LapCutRefusal> apply_lap_cut_plan(std::span<const LapCutSegment> plan,
                                                                        std::vector<ParsedLap>& laps);

// Plans the cut and, when it passes, applies it. On success the given laps have lost their
// samples and the caller keeps the new laps; on a refusal the given laps are unchanged.
std::expected<std::vector<ParsedLap>, LapCutRefusal> recut_laps_at_track_line(const StartFinishLine& line,
                                                                              std::vector<ParsedLap>& laps);

}  // namespace corvale_core::lap_cut
