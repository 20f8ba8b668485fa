/*
 * Sorts the laps of one session into racing, formation, out, in and unfinished laps by comparing
 * each lap with what is typical of that same session. Parsed laps are first reduced to GPS
 * samples; the analysis then finds the line and a crawl threshold, measures the laps against them,
 * and takes a typical time and length from the steady ones. Roles all start as racing and sit in
 * one shared vector that a chain of passes rewrites, so the order of the passes decides the
 * outcome. A last look at the same measurements flags laps that fell close to a threshold.
 */
#include "race_structure.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"
#include "lap_classifier.hpp"
#include "lap_validity.hpp"

namespace corvale_core::race_structure {

namespace {

constexpr std::size_t kLeastSamples = 2;
constexpr std::size_t kLeastMeasuredLaps = 2;
constexpr double kCrawlShare = 0.45;
constexpr double kAtLineM = 30.0;
constexpr double kFormationShare = 0.5;
constexpr double kStopShare = 0.6;
constexpr double kSlowShare = 1.12;
constexpr double kShortShare = 0.5;
// A share of the crawl threshold itself, not of the top speed.
constexpr double kCrawlBand = 0.2;
// This band lies on both sides of kAtLineM, as the fragment band below does around kStopShare;
// moving either threshold means moving its band.
constexpr double kNearLineFromM = 15.0;
constexpr double kNearLineToM = 45.0;
constexpr double kFragmentFrom = 0.5;
constexpr double kFragmentTo = 0.7;

struct LapFacts {
  bool measured = false;
  // Infinity keeps an unmeasured lap from counting as at the line or near it.
  double line_distance_m = std::numeric_limits<double>::infinity();
  bool ends_at_line = false;
  double mid_speed = 0.0;
  bool crawling = false;
  double end_speed = 0.0;
  double path_m = 0.0;
};

// What the session's laps have in common, against which each lap is judged.
struct Typical {
  lap_validity::GeoPoint line;
  double crawl_threshold = 0.0;
  // Zero when no steady lap gave a time; the rules that compare times test for this first.
  double lap_time_ms = 0.0;  // N
  double lap_length_m = 0.0;  // Q
};

double distance_m(double lat1, double lon1, double lat2, double lon2) {
  return lap_validity::haversine_m({lat1, lon1}, {lat2, lon2});
}

// Sorted ascending, the element at round(0.9 (n - 1)).
double percentile_90(std::vector<double> values) {
  std::sort(values.begin(), values.end(), numeric::total_order_less);
  // The list must not be empty, or this subtraction wraps round. With 11 values last is 10 and the
  // index 9; with 5 values 0.9 * 4 = 3.6 rounds to 4, the greatest.
  const auto last = values.size() - 1;
  const auto index = std::min(last, numeric::round_to<std::size_t>(0.9 * static_cast<double>(last)));
  return values[index];
}

std::vector<double> non_negative_speeds(std::span<const RaceSample> samples) {
  std::vector<double> speeds;
  for (const RaceSample& s : samples) {
    // The comparison is false for NaN, so such speeds are dropped along with negative ones.
    if (s.speed >= 0) speeds.push_back(s.speed);
  }
  return speeds;
}

// The upper median of the measured laps' first positions, leaving out a first lap the recording
// cuts, which begins where the recording did.
std::optional<lap_validity::GeoPoint> line_point(std::span<const RaceLap> laps) {
  std::vector<double> lats;
  std::vector<double> lons;
  for (const RaceLap& lap : laps) {
    if (lap.samples.size() < kLeastSamples || (&lap == &laps.front() && lap.cut)) continue;
    const RaceSample& first = lap.samples.front();
    // Latitude and longitude are filtered and ranked separately, so the resulting point may join
    // values from two different laps.
    if (std::isfinite(first.lat)) lats.push_back(first.lat);
    if (std::isfinite(first.lon)) lons.push_back(first.lon);
  }
  const auto lat = numeric::upper_median(std::move(lats));
  const auto lon = numeric::upper_median(std::move(lons));
  if (!lat || !lon) return std::nullopt;
  return lap_validity::GeoPoint{*lat, *lon};
}

std::optional<double> typical_top_speed(std::span<const RaceLap> laps) {
  std::vector<double> tops;
  for (const RaceLap& lap : laps) {
    if (lap.samples.empty()) continue;
    auto speeds = non_negative_speeds(lap.samples);
    // A lap with samples but no usable speed counts as 0 and pulls the median down, while a lap
    // without samples has no say.
    tops.push_back(speeds.empty() ? 0.0 : percentile_90(std::move(speeds)));
  }
  return numeric::upper_median(std::move(tops));
}

// Reads just the line and the crawl threshold from typical, because the typical time and length
// are worked out later from these facts.
LapFacts measure_lap(const RaceLap& lap, const Typical& typical) {
  LapFacts facts;
  const auto& samples = lap.samples;
  const std::size_t n = samples.size();
  if (n < kLeastSamples) return facts;
  facts.measured = true;
  facts.line_distance_m = distance_m(samples.back().lat, samples.back().lon, typical.line.lat, typical.line.lon);
  facts.ends_at_line = facts.line_distance_m <= kAtLineM;

  // The window is taken by sample count, not by time or distance. With 200 samples it covers
  // indexes 110 to 179; with 2 samples a is 1 and b is raised to 2, so it still holds one sample.
  const std::size_t a = 55 * n / 100;
  const std::size_t b = std::max(a + 1, 90 * n / 100);
  // Without a usable speed in the window the value is 0, which makes the lap count as crawling.
  facts.mid_speed = numeric::upper_median(non_negative_speeds(std::span(samples).subspan(a, b - a))).value_or(0.0);
  facts.crawling = facts.mid_speed < typical.crawl_threshold;

  // The last twentieth of the samples: 10 out of 200, and a single one below 40.
  const std::size_t k = std::max<std::size_t>(1, n / 20);
  double sum = 0.0;
  for (std::size_t i = n - k; i < n; ++i) sum += samples[i].speed;
  facts.end_speed = sum / static_cast<double>(k);

  const RaceSample* previous = nullptr;
  for (const RaceSample& s : samples) {
    // A sample without a position is skipped and previous stays put, so the gap is bridged by a
    // straight line between the good points on either side.
    if (!std::isfinite(s.lat) || !std::isfinite(s.lon)) continue;
    if (previous) facts.path_m += distance_m(previous->lat, previous->lon, s.lat, s.lon);
    previous = &s;
  }
  return facts;
}

bool is_short_lap(const RaceLap& lap, const LapFacts& facts, const Typical& typical) {
  const double n = typical.lap_time_ms;
  const double q = typical.lap_length_m;
  // Both time and length must be short, and an unknown value on either side means not short. With
  // a typical 90000 ms and 5000 m, a lap of 40000 ms over 2000 m is short, but 40000 ms over 2600
  // m is not.
  return n > 0 && q > 0 && lap.lap_time_ms > 0 && facts.path_m > 0 && lap.lap_time_ms < kShortShare * n &&
         facts.path_m < kShortShare * q;
}

// Orders laps for the one that must stay racing: ending at the line, then the longer path (a
// length that is not a number ties), then the shorter time.
int compare_for_racing(const RaceLap& a, const LapFacts& fa, const RaceLap& b, const LapFacts& fb) {
  // A positive result means the first lap is the better candidate.
  if (fa.ends_at_line != fb.ends_at_line) return fa.ends_at_line ? 1 : -1;
  if (fa.path_m > fb.path_m) return 1;
  if (fa.path_m < fb.path_m) return -1;
  if (a.lap_time_ms < b.lap_time_ms) return 1;
  if (a.lap_time_ms > b.lap_time_ms) return -1;
  return 0;
}

// Formation laps at the start, after an out lap when the first lap was driven at speed. Gives
// the race start: the lap that ended the run of formation laps.
std::optional<std::uint32_t> mark_formation_laps(std::span<const RaceLap> laps, std::span<const LapFacts> facts,
                                                 const Typical& typical, std::vector<LapRole>& roles) {
  const std::size_t count = laps.size();
  std::size_t start = 0;
  if (count >= 2 && facts[0].ends_at_line && !facts[0].crawling && facts[1].ends_at_line && facts[1].crawling) {
    roles[0] = LapRole::out_lap;
    start = 1;
  }
  const double n = typical.lap_time_ms;
  bool any_formation = false;
  std::size_t stop = start;
  // The run ends at the first lap that fails the test. With a typical 90000 ms, a crawling lap of
  // 50000 ms continues it and one of 40000 ms stops it; without a typical time the length of the
  // lap is not tested.
  for (; stop < count; ++stop) {
    const bool formation =
        facts[stop].ends_at_line && facts[stop].crawling && (n <= 0 || laps[stop].lap_time_ms >= kFormationShare * n);
    if (!formation) break;
    roles[stop] = LapRole::formation;
    any_formation = true;
  }
  // If the run reaches the end of the session, no lap is left to start the race.
  if (any_formation && stop < count) return laps[stop].lap_number;
  return std::nullopt;
}

// Laps that end away from the line stopped on track or went to the pits; a slow last lap without
// GPS went to the pits.
void mark_laps_off_line(std::span<const RaceLap> laps, std::span<const LapFacts> facts, const Typical& typical,
                        std::vector<LapRole>& roles) {
  const double n = typical.lap_time_ms;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    // Formation and out laps marked earlier end at the line, so this skip also protects their
    // roles.
    if (!facts[i].measured || facts[i].ends_at_line) continue;
    const std::int32_t t = laps[i].lap_time_ms;
    // With a typical 90000 ms, a lap of 50000 ms becomes dnf and one of 70000 ms an in lap. An
    // unknown time on either side also gives an in lap.
    roles[i] = (n >= 1 && t > 0 && t < kStopShare * n) ? LapRole::dnf : LapRole::in_lap;
  }
  const std::size_t last = laps.size() - 1;
  if (!facts[last].measured && n > 0 && laps[last].lap_time_ms > 0 && laps[last].lap_time_ms > kSlowShare * n) {
    roles[last] = LapRole::in_lap;
  }
}

// Without a race start: short laps, the out lap and a slow or crawling last lap.
void mark_practice_laps(std::span<const RaceLap> laps, std::span<const LapFacts> facts, const Typical& typical,
                        std::vector<LapRole>& roles) {
  const std::size_t last = laps.size() - 1;
  if (roles[0] == LapRole::racing && is_short_lap(laps[0], facts[0], typical)) {
    roles[0] = facts[0].ends_at_line ? LapRole::out_lap : LapRole::dnf;
  }
  for (std::size_t i = 1; i < laps.size(); ++i) {
    if (roles[i] != LapRole::racing || !is_short_lap(laps[i], facts[i], typical)) continue;
    if (!facts[i].ends_at_line) {
      roles[i] = LapRole::dnf;
    } else if (i == last) {
      // A short lap in mid-session that ends at the line keeps its racing role.
      roles[i] = LapRole::in_lap;
    }
  }
  // Applies whatever the pace of the first lap; keep_one_racing_lap can still turn it back when no
  // other racing lap remains.
  if (roles[0] == LapRole::racing) roles[0] = LapRole::out_lap;
  if (roles[last] == LapRole::racing && facts[last].ends_at_line) {
    const double n = typical.lap_time_ms;
    const std::int32_t t = laps[last].lap_time_ms;
    const bool slow = n > 0 && t > 0 && t > kSlowShare * n;
    // Either sign is enough: with a typical 90000 ms, a last lap of 105000 ms is slow, and a
    // quicker one still goes in if its closing samples average below the crawl threshold.
    if (slow || facts[last].end_speed < typical.crawl_threshold) roles[last] = LapRole::in_lap;
  }
}

// A lap the recording cuts is no racing lap, and the first lap goes out rather than in.
void mark_cut_laps(std::span<const RaceLap> laps, std::vector<LapRole>& roles) {
  for (std::size_t i = 0; i < laps.size(); ++i) {
    // The first lap can hold the in role after ending away from the line. Cut laps already marked
    // formation, dnf or out keep those roles.
    const bool out_not_in = i == 0 && roles[i] == LapRole::in_lap;
    if (laps[i].cut && (roles[i] == LapRole::racing || out_not_in)) roles[i] = lap_classifier::cut_lap_role(i);
  }
}

// A session keeps at least one racing lap when the recording leaves it a whole one: the greatest
// whole lap by compare_for_racing, the later of equals.
void keep_one_racing_lap(std::span<const RaceLap> laps, std::span<const LapFacts> facts, std::vector<LapRole>& roles) {
  // Has to run after the other passes, since each of them can take away the last racing role.
  if (std::find(roles.begin(), roles.end(), LapRole::racing) != roles.end()) return;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    // If every lap is cut, the session ends up with no racing lap.
    if (laps[i].cut) continue;
    if (!best || compare_for_racing(laps[i], facts[i], laps[*best], facts[*best]) >= 0) best = i;
  }
  if (best) roles[*best] = LapRole::racing;
}

// Looks at the measurements and not at the role, which it leaves unchanged; the first matching
// reason wins.
std::optional<UncertainReason> uncertain_reason(const RaceLap& lap, const LapFacts& facts, const Typical& typical) {
  const bool near_line = facts.line_distance_m >= kNearLineFromM && facts.line_distance_m <= kNearLineToM;
  if (facts.ends_at_line) {
    const double crawl = typical.crawl_threshold;
    // With a threshold of 20, a middle speed from 16 to 24 is uncertain.
    if (std::abs(facts.mid_speed - crawl) <= kCrawlBand * crawl) return UncertainReason::crawl_threshold;
    if (near_line) return UncertainReason::near_line;
    return std::nullopt;
  }
  const double n = typical.lap_time_ms;
  // The band surrounds the share that separates dnf from in laps: with a typical 90000 ms, laps of
  // 50000 and 60000 ms get different roles but are both flagged.
  if (facts.measured && n > 0 && lap.lap_time_ms > 0 && lap.lap_time_ms >= kFragmentFrom * n &&
      lap.lap_time_ms <= kFragmentTo * n) {
    return UncertainReason::fragment_threshold;
  }
  if (near_line) return UncertainReason::near_line;
  return std::nullopt;
}

}  // namespace

std::string_view to_text(UncertainReason reason) {
  switch (reason) {
    case UncertainReason::crawl_threshold: return "crawl_threshold";
    case UncertainReason::near_line: return "near_line";
    case UncertainReason::fragment_threshold: return "fragment_threshold";
  }
  return "";
}

std::vector<RaceLap> race_laps_of(std::span<const ParsedLap> laps) {
  std::vector<RaceLap> out;
  out.reserve(laps.size());
  const std::vector<bool> cut = lap_classifier::recording_cut_laps(laps);
  for (const ParsedLap& lap : laps) {
    // The size of out serves as the index of the current lap, which holds because each parsed lap
    // adds exactly one entry, even when it has no samples.
    RaceLap race{lap.number, numeric::saturating_narrow<std::int32_t>(lap.lap_time_ms), {}, cut[out.size()]};
    race.samples.reserve(lap.rows.size());
    for (const ChannelRow& row : lap.rows) {
      const auto lat = row.get(ChannelSlot::gps_lat);
      const auto lon = row.get(ChannelSlot::gps_lon);
      const auto speed = row.get(ChannelSlot::gps_speed);
      // A row lacking any of the three channels yields no sample.
      if (lat && lon && speed) race.samples.push_back({*speed, *lat, *lon});
    }
    out.push_back(std::move(race));
  }
  return out;
}

RaceStructure analyse_race_structure(std::span<const RaceLap> laps) {
  RaceStructure result;
  const auto measured = std::count_if(laps.begin(), laps.end(), [](const RaceLap& l) { return l.samples.size() >= kLeastSamples; });
  // This and the two returns below give a result without verdicts, so callers can't count on one
  // verdict per lap.
  if (static_cast<std::size_t>(measured) < kLeastMeasuredLaps) return result;

  Typical typical;
  const auto line = line_point(laps);
  if (!line) return result;
  typical.line = *line;
  const auto top_speed = typical_top_speed(laps);
  // Written as a negation so that NaN is turned away too.
  if (!top_speed || !(*top_speed > 0)) return result;
  typical.crawl_threshold = kCrawlShare * *top_speed;

  std::vector<LapFacts> facts;
  facts.reserve(laps.size());
  for (const RaceLap& lap : laps) facts.push_back(measure_lap(lap, typical));

  std::vector<std::int64_t> steady_times;
  std::vector<double> steady_lengths;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    // Steady laps end at the line and don't crawl; they alone set the typical time and length.
    if (!facts[i].ends_at_line || facts[i].crawling) continue;
    if (laps[i].lap_time_ms > 0) steady_times.push_back(laps[i].lap_time_ms);
    if (laps[i].lap_time_ms >= 1 && facts[i].path_m > 0) steady_lengths.push_back(facts[i].path_m);
  }
  typical.lap_time_ms = static_cast<double>(numeric::upper_median(std::move(steady_times)).value_or(0));
  typical.lap_length_m = numeric::upper_median(std::move(steady_lengths)).value_or(0.0);

  const std::size_t count = laps.size();
  std::vector<LapRole> roles(count, LapRole::racing);
  result.race_start_lap = mark_formation_laps(laps, facts, typical, roles);
  mark_laps_off_line(laps, facts, typical, roles);
  // A race start rules out the practice rules, which would otherwise turn a first lap still marked
  // racing into an out lap.
  if (!result.race_start_lap) mark_practice_laps(laps, facts, typical, roles);
  mark_cut_laps(laps, roles);
  keep_one_racing_lap(laps, facts, roles);

  result.verdicts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto reason = uncertain_reason(laps[i], facts[i], typical);
    result.verdicts.push_back({laps[i].lap_number, roles[i], reason, reason.has_value()});
  }
  return result;
}

}  // namespace corvale_core::race_structure
