#include "lap_identity.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/numeric.hpp"

namespace corvale_core::lap_identity {

namespace {

using Kind = LapKeyMatch::Kind;

// Starts closer than this, with times closer than kExactTimeMs, are the same lap.
constexpr std::int64_t kExactStartMs = 5;
constexpr std::int64_t kExactTimeMs = 1;
// A lap overlapping by more than this share (intersection over union) may be the same lap.
constexpr double kMinOverlapShare = 0.5;
// A second lap overlapping by more than this share of a lap's time makes the match ambiguous.
constexpr double kRivalOverlapShare = 0.2;
// A lap may start this much before the end of the lap before it and still run forward.
constexpr double kForwardSlackS = 1.0;

// Whether the key has an interval to overlap with: a start and a positive time.
bool has_interval(const LapKey& key) { return key.has_start && key.lap_time_ms > 0; }

// The length in milliseconds that [start, start + time) of both keys share; 0 when none.
std::int64_t overlap_ms(const LapKey& a, const LapKey& b) {
  const std::int64_t a_start = a.file_start_ms;
  const std::int64_t b_start = b.file_start_ms;
  const std::int64_t end = std::min(a_start + a.lap_time_ms, b_start + b.lap_time_ms);
  return std::max<std::int64_t>(0, end - std::max(a_start, b_start));
}

// Intersection over union of two keys with positive times.
double overlap_share(const LapKey& a, const LapKey& b) {
  const std::int64_t shared = overlap_ms(a, b);
  const std::int64_t joined = std::int64_t{a.lap_time_ms} + b.lap_time_ms - shared;
  return static_cast<double>(shared) / static_cast<double>(joined);
}

bool overlaps_more_than(const LapKey& a, const LapKey& b, double share_of_time, std::int32_t time_ms) {
  return static_cast<double>(overlap_ms(a, b)) > share_of_time * time_ms;
}

bool is_exact(const LapKey& key, const LapKey& candidate) {
  return candidate.has_start &&
         std::abs(std::int64_t{candidate.file_start_ms} - key.file_start_ms) <= kExactStartMs &&
         std::abs(std::int64_t{candidate.lap_time_ms} - key.lap_time_ms) <= kExactTimeMs;
}

// Whether no candidate, exactly one (at `index`) or several pass.
struct Pick {
  std::size_t count = 0;  // 0, 1 or 2 for several
  std::size_t index = 0;
};

template <class Pass>
Pick pick(std::span<const LapKey> candidates, Pass pass) {
  Pick found;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!pass(candidates[i])) continue;
    if (found.count == 1) return {2, 0};
    found = {1, i};
  }
  return found;
}

bool times_run_forward(std::span<const LapTimeSpan> usable) {
  for (std::size_t i = 1; i < usable.size(); ++i) {
    const LapTimeSpan& earlier = usable[i - 1];
    const LapTimeSpan& later = usable[i];
    if (!(later.first > earlier.first) || !(later.first >= earlier.second - kForwardSlackS)) return false;
  }
  return true;
}

std::optional<std::int32_t> start_after(double first, double reference) {
  if (!std::isfinite(first)) return std::nullopt;
  const double d = numeric::round_half_away((first - reference) * 1000.0);
  if (!(d >= 0.0 && d <= static_cast<double>(std::numeric_limits<std::int32_t>::max()))) return std::nullopt;
  return static_cast<std::int32_t>(d);
}

}  // namespace

LapKey make_lap_key(std::optional<std::int64_t> file_start_ms, std::int64_t lap_time_ms) {
  LapKey key;
  if (file_start_ms) {
    if (auto start = numeric::checked_narrow<std::int32_t>(*file_start_ms)) {
      key.has_start = true;
      key.file_start_ms = *start;
    }
  }
  key.lap_time_ms = numeric::checked_narrow<std::int32_t>(lap_time_ms).value_or(0);
  return key;
}

std::vector<std::optional<std::int32_t>> compute_lap_file_starts(
    std::span<const std::optional<LapTimeSpan>> laps) {
  std::vector<LapTimeSpan> usable;
  for (const auto& lap : laps) {
    if (lap && std::isfinite(lap->first) && std::isfinite(lap->second)) usable.push_back(*lap);
  }
  std::vector<std::optional<std::int32_t>> starts(laps.size());
  if (usable.empty() || !times_run_forward(usable)) return starts;
  const double reference = usable.front().first;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (laps[i]) starts[i] = start_after(laps[i]->first, reference);
  }
  return starts;
}

LapKeyMatch match_lap_key(const LapKey& key, std::span<const LapKey> candidates) {
  if (!key.has_start) return LapKeyMatch::unmatched();
  const Pick exact = pick(candidates, [&](const LapKey& c) { return is_exact(key, c); });
  if (exact.count == 1) return {Kind::exact, exact.index};
  if (exact.count > 1 || key.lap_time_ms < 1) return LapKeyMatch::unmatched();

  const Pick overlap = pick(candidates, [&](const LapKey& c) {
    return has_interval(c) && overlap_share(key, c) > kMinOverlapShare;
  });
  if (overlap.count != 1) return LapKeyMatch::unmatched();
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i == overlap.index || !has_interval(candidates[i])) continue;
    if (overlaps_more_than(key, candidates[i], kRivalOverlapShare, key.lap_time_ms))
      return LapKeyMatch::unmatched();
  }
  return {Kind::overlap, overlap.index};
}

std::vector<std::optional<std::size_t>> match_lap_keys(std::span<const LapKey> cloud,
                                                       std::span<const LapKey> local) {
  std::vector<LapKeyMatch> matches;
  matches.reserve(cloud.size());
  for (const LapKey& key : cloud) matches.push_back(match_lap_key(key, local));

  // An overlap match gives way when another cloud lap also covers a fifth of the local lap. The
  // test looks at the keys alone, so withdrawing in place does not change later tests.
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    if (matches[i].kind != Kind::overlap) continue;
    const LapKey& lap = local[matches[i].local_index];
    if (lap.lap_time_ms <= 0) continue;
    for (std::size_t j = 0; j < cloud.size(); ++j) {
      if (j == i || !has_interval(cloud[j])) continue;
      if (overlaps_more_than(cloud[j], lap, kRivalOverlapShare, lap.lap_time_ms)) {
        matches[i] = LapKeyMatch::unmatched();
        break;
      }
    }
  }

  // Per local lap: one exact claimant wins over overlap claimants; any other contest leaves the
  // lap to nobody.
  struct Claims {
    std::size_t exact = 0;
    std::size_t overlap = 0;
  };
  std::vector<Claims> claims(local.size());
  for (const LapKeyMatch& m : matches) {
    if (m.kind == Kind::exact) ++claims[m.local_index].exact;
    if (m.kind == Kind::overlap) ++claims[m.local_index].overlap;
  }
  std::vector<std::optional<std::size_t>> answers(cloud.size());
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    const LapKeyMatch& m = matches[i];
    if (m.kind == Kind::unmatched) continue;
    const Claims& c = claims[m.local_index];
    const bool keeps = m.kind == Kind::exact ? c.exact == 1 : c.exact == 0 && c.overlap == 1;
    if (keeps) answers[i] = m.local_index;
  }
  return answers;
}

}  // namespace corvale_core::lap_identity
