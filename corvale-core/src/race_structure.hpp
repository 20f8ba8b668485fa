#pragma once

// What each lap of a session was for (racing, out lap, formation, in lap, or a lap that ended out
// on track) and whether the session began with formation laps, from the laps' GPS samples and
// times. Every threshold is relative to the session's own typical speed, lap time and lap length.
// Pure function.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "parser.hpp"

namespace corvale_core::race_structure {

// One GPS sample of a lap.
struct RaceSample {
  double speed = 0.0;
  double lat = 0.0;
  double lon = 0.0;
};

struct RaceLap {
  std::uint32_t lap_number = 0;
  std::int32_t lap_time_ms = 0;
  std::vector<RaceSample> samples;  // only samples with latitude, longitude and speed
  bool cut = false;  // the recording cuts the lap (lap_classifier::recording_cut_laps): never racing
};

// The threshold a lap lay close to when its role is uncertain.
enum class UncertainReason { crawl_threshold, near_line, fragment_threshold };

std::string_view to_text(UncertainReason reason);

struct LapRoleVerdict {
  std::uint32_t lap_number = 0;
  LapRole role = LapRole::racing;
  std::optional<UncertainReason> role_uncertain_reason;
  bool role_uncertain = false;  // exactly when a reason is given

  bool operator==(const LapRoleVerdict&) const = default;
};

struct RaceStructure {
  std::vector<LapRoleVerdict> verdicts;   // one per input lap, same order; empty when undecided
  std::optional<std::uint32_t> race_start_lap;  // the first lap after the formation laps
};

// The input laps of a parsed session, in its order, each marked when the recording cuts it. A lap
// time beyond the signed 32-bit range is clamped to it.
std::vector<RaceLap> race_laps_of(std::span<const ParsedLap> laps);

// The roles of the laps and the race start, or the empty result when the laps cannot tell. A lap
// the recording cuts is never racing, and the first lap is never the in lap: its first sample is
// where the recording began, so it does not tell where the line is either.
RaceStructure analyse_race_structure(std::span<const RaceLap> laps);

}  // namespace corvale_core::race_structure
