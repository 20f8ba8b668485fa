#pragma once

// Lap roles from lap times, the racing-lap rule, the session-type guess over racing lap times,
// and the kart class words a session may carry. Pure functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "change_feed.hpp"
#include "parser.hpp"

namespace corvale_core::lap_classifier {

// A lap time as the lap rules see it: a parsed time outside the signed 32-bit range counts as
// 2,147,483,647 ms.
std::int32_t rule_lap_time_ms(std::int64_t lap_time_ms);

// ---------------------------------------------------------------------------------------------
// Lap roles

// One lap as the classifier sees it. The number is compared for equality only.
struct LapTime {
  std::int32_t lap_number = 0;
  std::int32_t lap_time_ms = 0;  // 0 or less: the lap has no time
};

struct LapRoleEntry {
  std::int32_t lap_number = 0;
  LapRole role = LapRole::racing;

  bool operator==(const LapRoleEntry&) const = default;
};

// Guesses a role for each lap from the times alone: the first lap is the out lap, a clearly slow
// last lap the in lap, every other lap racing; at least one lap comes out racing. One entry per
// input lap, same order; only racing, out_lap and in_lap occur.
std::vector<LapRoleEntry> classify_lap_roles(std::span<const LapTime> laps);

// The classifier's input for parsed laps: (number, rule time) in file order.
std::vector<LapTime> lap_times_of(std::span<const ParsedLap> laps);

// The role a parsed lap counts with: its own role hint, else the classifier's role for its number
// (the first entry with that number), else racing.
LapRole effective_lap_role(const ParsedLap& lap, std::span<const LapRoleEntry> roles);

// Whether the recording cuts a lap, from its place among the session's laps and the reader's
// partial flag: a lap the reader marks partial (the driving before the first lap mark or after the
// last one, a lap the data ends inside), and the first of two or more laps, which runs from
// wherever the recording began to the first mark. A lone lap the reader does not mark is whole.
bool is_cut_by_recording(std::size_t index, std::size_t count, bool partial);

// One flag per lap, true for a lap the recording cuts (is_cut_by_recording) and for a last lap far
// shorter than the session's laps: under half the median of the positive times of the laps the
// reader does not mark partial (a lap without a time counts as shorter).
std::vector<bool> recording_cut_laps(std::span<const ParsedLap> laps);

// The role a lap the recording cuts takes where it would be racing: the out lap for the first lap,
// the in lap for any other.
LapRole cut_lap_role(std::size_t index);

// The classifier's roles for parsed laps; a lap the recording cuts is never racing (cut_lap_role),
// so a session whose laps the recording all cuts has no racing lap.
std::vector<LapRoleEntry> classify_parsed_lap_roles(std::span<const ParsedLap> laps);

// One flag per parsed lap, true for a racing lap; runs the classifier first. Feeds the choice of
// the laps that draw a session's trace for the track decision.
std::vector<bool> classify_laps_for_track_decision(std::span<const ParsedLap> laps);

// The times of the racing laps in lap order, only those above 0.
std::vector<std::int32_t> racing_lap_times_ms(std::span<const ParsedLap> laps,
                                              std::span<const LapRoleEntry> roles);

// ---------------------------------------------------------------------------------------------
// Session types

// The session classes are those the library stores (change_feed.hpp).
using corvale_core::parse_session_class;
using corvale_core::SessionClass;

struct SessionTypeGuess {
  SessionClass session_class = SessionClass::testing;
  double confidence = 0.0;

  bool operator==(const SessionTypeGuess&) const = default;
};

// Guesses testing, free practice, qualifying or race (never heat) from the racing lap times and,
// when the file gives one, the session's duration in seconds.
SessionTypeGuess guess_session_type_from_laps(std::span<const std::int32_t> lap_times_ms,
                                              std::optional<double> duration_s);

// ---------------------------------------------------------------------------------------------
// Kart classes

enum class KartClass {
  ok,
  kz,
  dd,
  kz2,
  mini,
  other,
  senior,
  junior,
  t4_mini,
  pre_mini,
  cs55_rka,
  ok_junior,
  t4_junior,
  t4_senior,
  t4_bambino,
  t4_senior_168,
};

std::string_view to_text(KartClass value);
// The class whose word is exactly the text (case-sensitive, nothing trimmed).
std::optional<KartClass> parse_kart_class(std::string_view text);
bool is_known_kart_class(std::string_view text);

}  // namespace corvale_core::lap_classifier
