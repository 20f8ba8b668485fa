/*
 * Judges whether the GPS start time of a recording can be relied on by comparing it with the
 * recording logger's own clock. The difference between the two, the lateness, is collected for a
 * logger's sessions, grouped by device-clock date and in clock order, and each date gets a verdict
 * from robust medians and tight groups. A session is then judged against the verdict of its date
 * or, when that date has too few values, against a close consensus day combined with the hour
 * offset seen at the same track. The judgement can carry a correction and is written out as JSON
 * evidence, whose reason word the describing functions at the end read back. No state is kept
 * between calls, so the day verdicts are computed anew for each batch.
 */
#include "session_time_anchor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "base/numeric.hpp"
#include "xrk_parser.hpp"

namespace corvale_core {

namespace {

using std::chrono::local_days;
using std::chrono::year_month_day;

constexpr std::int64_t kSeedWindowMs = 10'000;       // values a seed gathers at first
constexpr double kMaxSeedSpreadMs = 5'000.0;         // a looser group is no seed
constexpr std::int64_t kSecondClockGapMs = 5'000;    // two leftovers this close are a second clock
constexpr std::int64_t kTwelveHoursMs = 43'200'000;  // past this a seed is not corrected
constexpr std::int64_t kHalfHourMs = 1'800'000;      // the step of time zones
constexpr std::int64_t kHalfHalfHourMs = 900'000;
constexpr std::int64_t kHourMs = 3'600'000;
// One day away the smallest uncertainty is 3000 + 1000 = 4000 ms, which passes the limit of 5000;
// two days away it is 7000. The reach derived below is therefore 4000 / 3000, truncated to 1 day,
// and it moves when one of these three constants changes.
constexpr double kNeighbourDayMsPerDay = 3'000.0;  // uncertainty added per day away
constexpr double kMinNeighbourSpreadMs = 1'000.0;
constexpr double kMaxNeighbourUncertaintyMs = 5'000.0;
// The farthest a day can lend its clock: past it even the tightest day is too uncertain.
constexpr std::int64_t kNeighbourReachDays =
    static_cast<std::int64_t>((kMaxNeighbourUncertaintyMs - kMinNeighbourSpreadMs) / kNeighbourDayMsPerDay);

std::int64_t abs_diff(std::int64_t a, std::int64_t b) { return a > b ? a - b : b - a; }

// The result is dereferenced without a test, so callers must pass at least one value.
std::int64_t upper_median_of(std::span<const std::int64_t> values) {
  return *numeric::upper_median(std::vector<std::int64_t>(values.begin(), values.end()));
}

// 1.48 times the upper median of the distances of the values from `center`.
double spread_about(std::span<const std::int64_t> values, std::int64_t center) {
  // A few far values hardly move this measure. For 0, 200, 300 and 90000 about 300 the distances
  // are 300, 100, 0 and 89700, their upper median is 300, and the spread is 444.
  std::vector<std::int64_t> deviations;
  deviations.reserve(values.size());
  for (std::int64_t x : values) deviations.push_back(abs_diff(x, center));
  return 1.48 * static_cast<double>(*numeric::upper_median(std::move(deviations)));
}

// Ties the tolerance to the spread in one place. `n` is the number of values of the whole day, not
// of the group that was fitted.
DayVerdict fitted(DayVerdict::Kind kind, MedianSpread fit, std::uint64_t n) {
  return {kind, fit.median, fit.spread, tolerance_of_spread(fit.spread), n};
}

// A day whose values fall into two tight groups, one before and one after some point, with the
// groups further apart than the tolerance: the clock was set during the day.
bool clock_changed_at_a_split(std::span<const std::int64_t> values) {
  // The values must be in clock order, as a split only means a change of clock when it separates
  // earlier from later. 0, 100, 3600000, 3600100 splits at j = 2 into medians 100 and 3600100; the
  // residuals are at most 100, the tolerance is 10000, and the medians lie 3600000 apart, so the
  // clock changed.
  const std::size_t n = values.size();
  std::vector<std::int64_t> residuals(n);
  // Each side keeps at least two values, since a single value would fit its own median perfectly.
  // Fewer than four values give no round at all.
  for (std::size_t j = 2; j + 2 <= n; ++j) {
    const std::int64_t left = upper_median_of(values.first(j));
    const std::int64_t right = upper_median_of(values.subspan(j));
    for (std::size_t i = 0; i < n; ++i) residuals[i] = abs_diff(values[i], i < j ? left : right);
    // One tolerance is taken from the residuals of both sides together, so a single stray value on
    // either side is enough to reject this split.
    const std::int64_t tolerance =
        tolerance_of_spread(1.48 * static_cast<double>(*numeric::upper_median(residuals)));
    const bool tight =
        std::all_of(residuals.begin(), residuals.end(), [&](std::int64_t r) { return r <= tolerance; });
    if (tight && abs_diff(left, right) > tolerance) return true;
  }
  return false;
}

std::vector<std::int64_t> marked_values(std::span<const std::int64_t> values, const std::vector<bool>& mask) {
  std::vector<std::int64_t> marked;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (mask[i]) marked.push_back(values[i]);
  }
  return marked;
}

std::vector<bool> within(std::span<const std::int64_t> values, std::int64_t center, std::int64_t tolerance) {
  std::vector<bool> mask(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) mask[i] = abs_diff(values[i], center) <= tolerance;
  return mask;
}

// The tight group that grows from one seed value.
struct SeedGroup {
  // Center, sigma and count describe the values that the mask marks; the mask has one flag per
  // value of the day, in the same order.
  std::int64_t center = 0;
  double sigma = 0.0;
  std::vector<bool> mask;
  std::size_t count = 0;
};

// Alternates between measuring the marked values and marking again whatever lies within their
// tolerance. With 0, 9000, 12000 and seed 0 the first window marks 0 and 9000; their center 9000
// and spread 13320 give a tolerance of 39960, which takes in 12000. The three then have a spread
// of 4440 and a tolerance of 13320, the mask stays the same, and growth ends.
SeedGroup grow_seed(std::span<const std::int64_t> values, std::int64_t seed) {
  std::vector<bool> mask = within(values, seed, kSeedWindowMs);
  // The marks could swing between two sets without settling, so the number of rounds is bounded by
  // the number of values.
  for (std::size_t round = 0; round <= values.size(); ++round) {
    const auto marked = marked_values(values, mask);
    // There is something marked in each round: the seed lies in its own window, and later the
    // center is itself one of the values and lies within its own tolerance.
    const std::int64_t center = upper_median_of(marked);
    auto next = within(values, center, tolerance_of_spread(spread_about(marked, center)));
    if (next == mask) break;
    mask = std::move(next);
  }
  // Measured again because the loop can also end at its bound, just after the mask was replaced;
  // the returned numbers must belong to the returned mask.
  const auto marked = marked_values(values, mask);
  const std::int64_t center = upper_median_of(marked);
  return {center, spread_about(marked, center), std::move(mask), marked.size()};
}

// The seed with the most members, then the smallest spread, then the earliest; none when every
// seed's group is too loose.
std::optional<SeedGroup> best_seed(std::span<const std::int64_t> values) {
  std::optional<SeedGroup> best;
  for (std::int64_t seed : values) {
    SeedGroup group = grow_seed(values, seed);
    // A group that passes has a spread of at most 5000 ms, so the tolerance of a consensus day
    // stays between 10 and 15 seconds.
    if (group.sigma > kMaxSeedSpreadMs) continue;
    // The comparisons are strict, so on a full tie the group found first stays.
    if (!best || group.count > best->count || (group.count == best->count && group.sigma < best->sigma)) {
      best = std::move(group);
    }
  }
  return best;
}

// Looks for a second clock among the values outside the group. Only leftovers that follow each
// other in clock order are compared, with group members between them skipped: 3600000 and later
// 3604000 agree, while a single leftover never does.
bool leftovers_agree(std::span<const std::int64_t> values, const std::vector<bool>& mask) {
  std::optional<std::int64_t> previous;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (mask[i]) continue;
    if (previous && abs_diff(values[i], *previous) <= kSecondClockGapMs) return true;
    previous = values[i];
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Clocks

std::optional<std::chrono::seconds> device_time_of_day(std::string_view text) {
  const auto read = read_xrk_time_of_day(text);
  // An hour such as 24 is refused instead of being carried over, as it would move the session to
  // the next date and into another day's verdict.
  if (!read || read->hours > 23 || read->minutes > 59) return std::nullopt;
  return std::chrono::hours(read->hours) + std::chrono::minutes(read->minutes) +
         std::chrono::seconds(read->seconds);
}

std::optional<DeviceClock> device_clock_from_metadata(std::optional<std::string_view> date,
                                                      std::optional<std::string_view> time) {
  // A clock needs both texts. The result is a local time without a zone, because nothing here
  // tells which zone the logger was set to.
  if (!date || !time) return std::nullopt;
  const auto day = parse_xrk_date_text(*date);
  const auto of_day = device_time_of_day(*time);
  if (!day || !of_day) return std::nullopt;
  return local_days(*day) + *of_day;
}

std::optional<std::int64_t> session_lateness_ms(const ClockSession& session) {
  // Positive when the device clock is ahead of GPS. The local time is subtracted as if it were
  // UTC, so the zone set on the device is part of the lateness: a correct clock at UTC+2 gives
  // about 7200000.
  if (!session.gps_start || !session.device_clock) return std::nullopt;
  const std::int64_t seconds =
      session.device_clock->time_since_epoch().count() - session.gps_start->utc.time_since_epoch().count();
  // Integer arithmetic keeps this exact, but the direction of rounding depends on the sign. With
  // 1500000 ns, 2 s gives 2000 - 2 = 1998 for 1998.5, and -2 s gives -2000 - 1 = -2001 for
  // -2001.5.
  const std::int64_t nanos = session.gps_start->nanos;
  // seconds - nanos/1e9, in milliseconds truncated toward zero.
  if (seconds >= 1) return seconds * 1000 - (nanos + 999'999) / 1'000'000;
  return seconds * 1000 - nanos / 1'000'000;
}

// ---------------------------------------------------------------------------------------------
// Day verdicts

MedianSpread median_and_spread(std::span<const std::int64_t> values) {
  const std::int64_t median = upper_median_of(values);
  return {median, spread_about(values, median)};
}

std::int64_t tolerance_of_spread(double spread) {
  // The lower bound keeps near-identical values from rejecting ordinary jitter, the upper one
  // keeps a scattered day from accepting everything. A spread of 444 gives 10000, 4440 gives
  // 13320, and anything from 20000 up gives 60000.
  return std::clamp<std::int64_t>(numeric::round_to<std::int64_t>(3.0 * spread), 10'000, 60'000);
}

DayVerdict majority_fit(std::span<const std::int64_t> values) {
  // The fallback for days without a usable seed group. The first median and spread only select the
  // inliers; the verdict is measured again on those, so that outliers do not widen it.
  const MedianSpread all = median_and_spread(values);
  const std::int64_t tolerance = tolerance_of_spread(all.spread);
  std::vector<std::int64_t> inliers;
  for (std::int64_t x : values) {
    if (abs_diff(x, all.median) <= tolerance) inliers.push_back(x);
  }
  // Exactly half is not a majority: two inliers of four values give no verdict center.
  if (2 * inliers.size() <= values.size()) return {DayVerdict::Kind::no_majority};
  return fitted(DayVerdict::Kind::majority_fit, median_and_spread(inliers), values.size());
}

DayVerdict judge_device_day(std::span<const std::int64_t> lateness) {
  const std::size_t n = lateness.size();
  if (n < 3) return {DayVerdict::Kind::too_few};
  // This must come before the seed search. With five values before a change and two after it, the
  // five would win as a strict majority and the later two would be judged against a clock no
  // longer in use.
  if (n >= 4 && clock_changed_at_a_split(lateness)) return {DayVerdict::Kind::clock_changed};

  const auto seed = best_seed(lateness);
  if (!seed) return majority_fit(lateness);
  const DayVerdict consensus = fitted(DayVerdict::Kind::consensus, {seed->center, seed->sigma}, n);
  // A strict majority settles the day whatever the other values do.
  if (2 * seed->count > n) return consensus;
  // Here the group holds at most half of the day. Under three members it is too small to stand for
  // the clock; from three on it still counts, unless the leftovers show a second clock.
  if (seed->count < 3) return majority_fit(lateness);
  if (leftovers_agree(lateness, seed->mask)) return {DayVerdict::Kind::clock_changed};
  return consensus;
}

// ---------------------------------------------------------------------------------------------
// Judgements

namespace {

// Indexed by the numeric value of AnchorReason, so the order must follow the enumerators. The
// words are also stored in the evidence and parsed back, so a renamed word would no longer be
// recognised in evidence written earlier.
constexpr std::array<std::string_view, 11> kReasonWords{
    "live_gps",      "no_gps_time", "no_device_clock", "checked",      "seed_corrected", "seed_too_far",
    "timezone_step", "erratic",     "clock_changed",   "cannot_check", "only_recording"};

// Indexed by the enumerator in the same way; describe_session_time_anchor compares against "gps"
// and "suspect".
constexpr std::array<std::string_view, 3> kFidelityTexts{"none", "gps", "suspect"};

using DayVerdicts = std::map<local_days, DayVerdict>;

local_days device_date(DeviceClock clock) { return std::chrono::floor<std::chrono::days>(clock); }

AnchorJudgement plain(TimeSyncFidelity fidelity, AnchorReason reason, std::optional<AnchorBasis> basis = {}) {
  AnchorJudgement judgement;
  judgement.fidelity = fidelity;
  judgement.reason = reason;
  judgement.basis = std::move(basis);
  return judgement;
}

// A corrected session stays suspect; the offset is what sets it apart. The precision never goes
// below one second: 444 ms becomes 1.0 and 4000 ms becomes 4.0.
AnchorJudgement corrected(std::int64_t offset_ms, double uncertainty_ms, AnchorBasis basis) {
  AnchorJudgement judgement =
      plain(TimeSyncFidelity::suspect, AnchorReason::seed_corrected, std::move(basis));
  judgement.sync_offset_ms = offset_ms;
  judgement.precision_s = std::max(uncertainty_ms / 1000.0, 1.0);
  // The describing text uses this word to tell a computed correction from an operator's.
  judgement.offset_source = "auto";
  return judgement;
}

AnchorBasis day_basis(const DayVerdict& day, std::int64_t residual_ms) {
  AnchorBasis basis;
  basis.kind = AnchorBasis::Kind::day;
  basis.median_ms = day.center_ms;
  basis.spread_ms = day.spread_ms;
  basis.n = day.n;
  basis.residual_ms = residual_ms;
  return basis;
}

// A session on a day with a consensus: checked, corrected, or left alone with the reason.
AnchorJudgement judge_against_consensus(std::int64_t lateness, const DayVerdict& day) {
  // What remains after removing the day's usual lateness, including its zone, is the error of this
  // session. With a center of 7200000, a lateness of 7500000 leaves 300000, which is no half-hour
  // step, so the session is corrected by five minutes.
  const std::int64_t residual = lateness - day.center_ms;
  AnchorBasis basis = day_basis(day, residual);
  const std::int64_t size = std::abs(residual);
  if (size <= day.tolerance_ms) return plain(TimeSyncFidelity::gps, AnchorReason::checked, std::move(basis));
  if (size > kTwelveHoursMs) {
    return plain(TimeSyncFidelity::suspect, AnchorReason::seed_too_far, std::move(basis));
  }
  // An error close to a multiple of half an hour may come from a changed zone setting on the
  // device as well as from the GPS time, so it is reported and not corrected. A residual of
  // 3605000 is two steps plus 5000 and falls within a tolerance of 10000.
  const std::int64_t steps = numeric::round_to<std::int64_t>(static_cast<double>(residual) / kHalfHourMs);
  if (steps != 0 && abs_diff(residual, steps * kHalfHourMs) <= day.tolerance_ms) {
    return plain(TimeSyncFidelity::suspect, AnchorReason::timezone_step, std::move(basis));
  }
  return corrected(residual, day.spread_ms, std::move(basis));
}

// The consensus day of this logger nearest to `date`, when it is close and tight enough to lend
// its clock; with its distance-weighted uncertainty.
struct NeighbourDay {
  local_days date;
  // Points into the map of day verdicts, which must outlive this object.
  const DayVerdict* verdict = nullptr;
  double uncertainty_ms = 0.0;
};

std::optional<NeighbourDay> usable_neighbour_day(local_days date, const DayVerdicts& days) {
  std::optional<NeighbourDay> best;
  std::int64_t best_distance = 0;
  for (const auto& [day, verdict] : days) {
    if (verdict.kind != DayVerdict::Kind::consensus) continue;
    const std::int64_t distance = std::abs((day - date).count());
    // The map runs in date order, so for equal distance and equal spread the later day replaces
    // the earlier one.
    const bool nearer = !best || distance < best_distance ||
                        (distance == best_distance && verdict.spread_ms <= best->verdict->spread_ms);
    if (!nearer) continue;
    best = NeighbourDay{day, &verdict, 0.0};
    best_distance = distance;
  }
  if (!best) return std::nullopt;
  // One day away with a spread of 444 gives 3000 + 1000 = 4000 and is usable; a spread of 2500
  // gives 5500 and is not. Testing only the nearest day loses nothing, as a day further off starts
  // at 7000.
  best->uncertainty_ms = kNeighbourDayMsPerDay * static_cast<double>(best_distance) +
                         std::max(best->verdict->spread_ms, kMinNeighbourSpreadMs);
  if (best->uncertainty_ms > kMaxNeighbourUncertaintyMs) return std::nullopt;
  return best;
}

bool same_file(const ClockSession& a, const ClockSession& b) {
  // Two sessions without a hash are not taken for the same file.
  return a.file_hash && b.file_hash && *a.file_hash == *b.file_hash;
}

// The whole-hour offset that other loggers' recordings at the same track on the same day show
// between their clocks and GPS; none without such a recording.
std::optional<std::int64_t> track_offset_hours(const ClockSession& session, local_days date,
                                               std::span<const ClockSession> references) {
  std::vector<std::int64_t> minutes;
  for (const ClockSession& other : references) {
    // The session itself and copies of its file are left out, since they would confirm their own
    // clock. The caller makes sure the session has a track, because two missing track ids would
    // compare equal.
    if (other.id == session.id || other.track_id != session.track_id || same_file(other, session)) continue;
    const auto lateness = session_lateness_ms(other);
    if (!lateness || device_date(*other.device_clock) != date) continue;
    // Minutes first, then the median, then whole hours, so small clock errors of the other
    // recordings vanish: 119, 121 and 150 minutes give 121, which is 2 hours.
    minutes.push_back(numeric::round_to<std::int64_t>(static_cast<double>(*lateness) / 60'000.0));
  }
  if (minutes.empty()) return std::nullopt;
  return numeric::round_to<std::int64_t>(static_cast<double>(upper_median_of(minutes)) / 60.0);
}

// `value` reduced modulo half an hour into [-15 min, 15 min).
std::int64_t within_half_hour(std::int64_t value) {
  // The remainder keeps the sign of a negative value, hence the added half hour and second
  // remainder. -600000 becomes 1200000 and then -600000 again; 7203000 becomes 3000.
  std::int64_t reduced = ((value % kHalfHourMs) + kHalfHourMs) % kHalfHourMs;
  if (reduced >= kHalfHalfHourMs) reduced -= kHalfHourMs;
  return reduced;
}

// A day with too few recordings of this logger: borrow the clock of a neighbouring day and the
// hour offset of other recordings at the same track that day.
AnchorJudgement judge_from_neighbour_day(const ClockSession& session, std::int64_t lateness, local_days date,
                                         const DayVerdicts& days, std::span<const ClockSession> references) {
  // The neighbouring day supplies the small error of the clock, the track supplies the zone of
  // this day, and both are needed. A neighbour center of 7203000 leaves a base of 3000; with 2
  // hours the expected lateness is 7203000. A lateness of 7210000 is then off by 7000, which an
  // uncertainty of 4000 with its tolerance of 12000 accepts.
  const auto neighbour = usable_neighbour_day(date, days);
  const auto hours = session.track_id ? track_offset_hours(session, date, references) : std::nullopt;
  if (!neighbour || !hours) return plain(TimeSyncFidelity::suspect, AnchorReason::only_recording);

  const DayVerdict& day = *neighbour->verdict;
  const std::int64_t base = within_half_hour(day.center_ms);
  const std::int64_t residual = lateness - base - *hours * kHourMs;
  const std::int64_t tolerance = tolerance_of_spread(neighbour->uncertainty_ms);
  AnchorBasis basis;
  basis.kind = AnchorBasis::Kind::lateness;
  basis.median_ms = base;
  basis.spread_ms = day.spread_ms;
  basis.n = day.n;
  basis.residual_ms = residual;
  basis.track_offset_min = *hours * 60;
  basis.lateness_date = year_month_day(neighbour->date);

  const std::int64_t size = std::abs(residual);
  if (size <= tolerance) return plain(TimeSyncFidelity::gps, AnchorReason::checked, std::move(basis));
  // The base is known only modulo half an hour, so an error of a quarter hour or more could
  // equally be a smaller one from the next step and cannot be corrected.
  if (size >= kHalfHalfHourMs) {
    return plain(TimeSyncFidelity::suspect, AnchorReason::cannot_check, std::move(basis));
  }
  return corrected(residual, neighbour->uncertainty_ms, std::move(basis));
}

AnchorJudgement judge_session_anchor(const ClockSession& session, const DayVerdicts& days,
                                     std::span<const ClockSession> references) {
  if (!session.gps_start) return plain(TimeSyncFidelity::none, AnchorReason::no_gps_time);
  // Tested before the device clock, because live GPS time needs no clock to check it against.
  if (session.time_base_provenance == "live") return plain(TimeSyncFidelity::gps, AnchorReason::live_gps);
  if (!session.device_clock) return plain(TimeSyncFidelity::suspect, AnchorReason::no_device_clock);

  // Both times are present after the tests above, so the lateness exists.
  const std::int64_t lateness = *session_lateness_ms(session);
  const local_days date = device_date(*session.device_clock);
  const auto found = days.find(date);
  if (found != days.end()) {
    const DayVerdict& day = found->second;
    switch (day.kind) {
      case DayVerdict::Kind::consensus:
        return judge_against_consensus(lateness, day);
      case DayVerdict::Kind::majority_fit:
        // The basis is kept for the evidence, but an erratic clock is not used to correct
        // anything.
        return plain(TimeSyncFidelity::suspect, AnchorReason::erratic,
                     day_basis(day, lateness - day.center_ms));
      case DayVerdict::Kind::no_majority:
        return plain(TimeSyncFidelity::suspect, AnchorReason::erratic);
      case DayVerdict::Kind::clock_changed:
        return plain(TimeSyncFidelity::suspect, AnchorReason::clock_changed);
      // Leaves the switch for the neighbouring days below, the same path as a date without a
      // verdict.
      case DayVerdict::Kind::too_few:
        break;
    }
  }
  return judge_from_neighbour_day(session, lateness, date, days, references);
}

// The verdict of every device-clock date of the logger, from the sessions of distinct files.
DayVerdicts judge_days(std::span<const ClockSession> sessions) {
  struct Timed {
    DeviceClock clock;
    std::int64_t lateness;
  };
  // Holds views of the hashes inside the sessions, which must stay in place while the set is used.
  std::unordered_set<std::string_view> seen_hashes;
  std::vector<Timed> timed;
  for (const ClockSession& session : sessions) {
    // A file imported twice counts once, otherwise its copies would agree with each other and
    // could form a group.
    if (session.file_hash && !seen_hashes.insert(*session.file_hash).second) continue;
    if (const auto lateness = session_lateness_ms(session)) {
      timed.push_back({*session.device_clock, *lateness});
    }
  }
  // The split test and the leftover test both rely on clock order, and the grouping by date below
  // preserves it.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const Timed& a, const Timed& b) { return a.clock < b.clock; });

  std::map<local_days, std::vector<std::int64_t>> by_day;
  for (const Timed& t : timed) by_day[device_date(t.clock)].push_back(t.lateness);
  DayVerdicts days;
  for (const auto& [date, lateness] : by_day) days.emplace(date, judge_device_day(lateness));
  return days;
}

}  // namespace

std::string_view to_text(AnchorReason reason) { return kReasonWords[static_cast<std::size_t>(reason)]; }

std::optional<AnchorReason> parse_anchor_reason(std::string_view word) {
  for (std::size_t i = 0; i < kReasonWords.size(); ++i) {
    if (kReasonWords[i] == word) return static_cast<AnchorReason>(i);
  }
  return std::nullopt;
}

std::string_view to_text(TimeSyncFidelity fidelity) {
  return kFidelityTexts[static_cast<std::size_t>(fidelity)];
}

// Only `sessions` shape the day verdicts, so they should belong to one logger; `references` serve
// just for the hour offset at a track. The results are in the order of `sessions`.
std::vector<AnchorJudgement> judge_session_anchors(std::span<const ClockSession> sessions,
                                                   std::span<const ClockSession> references) {
  const DayVerdicts days = judge_days(sessions);
  std::vector<AnchorJudgement> judgements;
  judgements.reserve(sessions.size());
  for (const ClockSession& session : sessions) {
    judgements.push_back(judge_session_anchor(session, days, references));
  }
  return judgements;
}

std::vector<AnchorJudgement> judge_session_anchors_at(std::span<const ClockSession> sessions,
                                                      std::span<const ClockSession> references,
                                                      std::span<const std::size_t> indexes) {
  // The verdicts still come from all sessions, so a judgement is the same as in the full run. Each
  // index must be valid for `sessions`.
  const DayVerdicts days = judge_days(sessions);
  std::vector<AnchorJudgement> judgements;
  judgements.reserve(indexes.size());
  for (const std::size_t i : indexes) judgements.push_back(judge_session_anchor(sessions[i], days, references));
  return judgements;
}

std::int64_t neighbour_day_reach() { return kNeighbourReachDays; }

std::chrono::local_days device_clock_date(DeviceClock clock) { return device_date(clock); }

bool judgement_can_change_with(const ClockSession& session, const ClockSession& added) {
  if (session.id == added.id) return true;
  // Without a lateness on both sides the added session contributes no value that this judgement
  // could use. With one, it matters on the same date, as day value or track reference, and on a
  // neighbouring date within reach.
  if (!session_lateness_ms(added) || !session_lateness_ms(session)) return false;
  const auto distance = (device_date(*session.device_clock) - device_date(*added.device_clock)).count();
  return std::abs(distance) <= kNeighbourReachDays;
}

// ---------------------------------------------------------------------------------------------
// Evidence and description

namespace {

std::string_view to_text(AnchorBasis::Kind kind) {
  return kind == AnchorBasis::Kind::day ? "day" : "lateness";
}

// The sentence after "unverified; " for the reason the evidence records.
std::string_view unverified_sentence(std::optional<AnchorReason> reason) {
  // A missing or unrecognised reason takes the same way as a corrected seed and ends in the
  // general sentence at the bottom.
  switch (reason.value_or(AnchorReason::seed_corrected)) {
    case AnchorReason::no_gps_time:
      return "no GPS time in this recording";
    case AnchorReason::no_device_clock:
      return "this recording has no device clock";
    case AnchorReason::seed_too_far:
      return "the GPS time seed of this recording is off by more than twelve hours";
    case AnchorReason::timezone_step:
      return "the clock of this recording differs from the device's other recordings by a whole "
             "timezone step, and Corvale cannot tell which one is right";
    case AnchorReason::erratic:
      return "the clock of this device is erratic on this day";
    case AnchorReason::clock_changed:
      return "the clock of this device was changed during the day";
    case AnchorReason::cannot_check:
      return "the clock of this recording cannot be checked against this day's other recordings";
    case AnchorReason::only_recording:
      return "this is the only recording of this device here; import another recording of the same "
             "device and the clock can be checked";
    case AnchorReason::live_gps:
    case AnchorReason::checked:
    case AnchorReason::seed_corrected:
      break;
  }
  return "the GPS time seed of this recording contradicts the device clock";
}

// The reason word of a stored evidence object, when it holds one as a string.
std::optional<AnchorReason> evidence_reason(const std::optional<json::JsonValue>& evidence) {
  // Stored evidence may have another shape, so each step is tested and a mismatch gives no reason
  // instead of an error.
  if (!evidence || !evidence->is_object()) return std::nullopt;
  const json::JsonValue* reason = evidence->as_object()->find("reason");
  if (reason == nullptr || !reason->is_string()) return std::nullopt;
  return parse_anchor_reason(*reason->as_string());
}

}  // namespace

json::JsonValue anchor_evidence_json(const AnchorJudgement& judgement, const DateTime& now) {
  DateTime utc = now;
  utc.offset_seconds = 0;
  const auto set_at = format_rfc3339(utc);

  json::JsonObject evidence;
  evidence.insert_or_assign("reason", to_text(judgement.reason));
  evidence.insert_or_assign("rule", "device_clock");
  evidence.insert_or_assign("rule_version", kClockRuleVersion);
  // A time that cannot be formatted is stored as null, so the key is present either way; the
  // optional values below are left out when unset. The offset itself is not part of the evidence.
  evidence.insert_or_assign("set_at", set_at ? json::JsonValue(*set_at) : nullptr);
  if (judgement.precision_s) evidence.insert_or_assign("precision_s", *judgement.precision_s);
  if (const auto& basis = judgement.basis) {
    evidence.insert_or_assign("basis", to_text(basis->kind));
    evidence.insert_or_assign("median_ms", basis->median_ms);
    evidence.insert_or_assign("n", basis->n);
    evidence.insert_or_assign("residual_ms", basis->residual_ms);
    evidence.insert_or_assign("spread_ms", numeric::round_half_away(basis->spread_ms));
    if (basis->track_offset_min) evidence.insert_or_assign("track_offset_min", *basis->track_offset_min);
    if (basis->lateness_date) {
      const auto day = format_day(*basis->lateness_date);
      evidence.insert_or_assign("lateness_date", day ? json::JsonValue(*day) : nullptr);
    }
  }
  return evidence;
}

std::string format_clock_offset(std::int64_t ms) {
  // Negated as an unsigned number, because the smallest 64-bit value has no positive counterpart
  // in the signed type.
  const std::uint64_t magnitude =
      ms < 0 ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
  // Rounds half a second away from zero without adding to the magnitude first.
  const std::uint64_t s = magnitude / 1000 + (magnitude % 1000 >= 500 ? 1 : 0);
  std::string text = ms < 0 ? "-" : "+";
  bool written = false;
  const auto part = [&](std::uint64_t value, std::string_view unit) {
    if (written) text += ' ';
    text += std::to_string(value);
    text += unit;
    written = true;
  };
  // 3725400 ms is 3725 s and reads "+1 h 2 min 5 s". Zero parts are left out, except that a value
  // under half a second still gives "+0 s" or "-0 s".
  if (s >= 3600) part(s / 3600, " h");
  if (s % 3600 > 59) part(s % 3600 / 60, " min");
  if (s % 60 > 0 || !written) part(s % 60, " s");
  return text;
}

std::string describe_session_time_anchor(const SessionTimeAnchor& anchor) {
  // The offset comes first because a corrected session is also stored as suspect and would
  // otherwise read as unverified.
  if (anchor.sync_offset_ms) {
    const std::string offset = format_clock_offset(*anchor.sync_offset_ms);
    if (anchor.sync_offset_source != "auto") return "corrected by " + offset + " by an operator";
    std::string text = "corrected from the device clock by " + offset;
    // A confidence of 3.2 reads "about 4 s". NaN needs its own test, as it would pass through
    // std::max unchanged, and the saturating cast keeps infinite or huge values within the integer
    // range.
    if (const auto confidence = anchor.sync_offset_confidence) {
      // NaN reads as no more than the one-second floor.
      const double seconds = std::isnan(*confidence) ? 1.0 : std::max(std::ceil(*confidence), 1.0);
      text += " (about " + std::to_string(numeric::saturating_cast<std::int64_t>(seconds)) + " s)";
    }
    return text + "; the GPS seed of this recording was stale";
  }
  if (anchor.time_base_provenance == "live" && anchor.time_sync_fidelity == "gps") return "live GPS time";
  if (anchor.time_sync_fidelity == "gps") {
    // Missing or unreadable evidence compares unequal to `checked` and so reads as not yet
    // checked.
    return evidence_reason(anchor.sync_offset_evidence) == AnchorReason::checked
               ? "GPS seed, checked against the device clock"
               : "GPS seed, not yet checked against the device clock";
  }
  if (anchor.time_sync_fidelity == "suspect") {
    return "unverified; " + std::string(unverified_sentence(evidence_reason(anchor.sync_offset_evidence)));
  }
  // Also reached by a fidelity word that none of the tests above knows.
  return "no GPS time in this recording";
}

}  // namespace corvale_core
