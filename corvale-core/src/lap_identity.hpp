#pragma once

// Lap identity across copies of a session. The same session can sit in several libraries with
// different lap ids; a lap is known across them by when it starts within its recording and how
// long it lasts, both in milliseconds. The edit journal reads the keys from the library and uses
// the matches to find the local lap that a pulled lap edit means.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace corvale_core::lap_identity {

// A lap's start (milliseconds after the start of the session's first lap) and time.
struct LapKey {
  bool has_start = false;
  std::int32_t file_start_ms = 0;  // meaningful only with has_start
  std::int32_t lap_time_ms = 0;

  friend bool operator==(const LapKey&, const LapKey&) = default;
};

// The key of a lap record: startless when the start is missing or beyond the signed 32-bit range;
// a lap time beyond that range counts as 0.
LapKey make_lap_key(std::optional<std::int64_t> file_start_ms, std::int64_t lap_time_ms);

// The first and the last value of a lap's stored "time" series, in Unix seconds.
using LapTimeSpan = std::pair<double, double>;

// One file start per lap, in the order given (laps by number, then id; none for a lap without
// stored samples). A lap gets a start only while the session's times run forward and the start
// lies from 0 to 2,147,483,647 ms after the first usable lap's.
std::vector<std::optional<std::int32_t>> compute_lap_file_starts(
    std::span<const std::optional<LapTimeSpan>> laps);

struct LapKeyMatch {
  enum class Kind { exact, overlap, unmatched };
  Kind kind = Kind::unmatched;
  std::size_t local_index = 0;  // meaningful unless unmatched

  static LapKeyMatch unmatched() { return {}; }
  friend bool operator==(const LapKeyMatch&, const LapKeyMatch&) = default;
};

// The local candidate that one cloud key means: the only one within 5 ms of its start and 1 ms of
// its time, else the only one overlapping it by more than half (intersection over union) that no
// other candidate overlaps by more than a fifth of the key's time.
LapKeyMatch match_lap_key(const LapKey& key, std::span<const LapKey> candidates);

// For each cloud key, the local lap it means, or none. Each local lap is claimed by at most one
// cloud key; an ambiguous claim leaves every party to it unmatched.
std::vector<std::optional<std::size_t>> match_lap_keys(std::span<const LapKey> cloud,
                                                       std::span<const LapKey> local);

}  // namespace corvale_core::lap_identity
