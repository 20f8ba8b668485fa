/*
 * Decides which laps count as racing, guesses a session's type from their times, and converts kart
 * classes to and from words. Roles are settled in layers: classify_lap_roles judges by time and
 * position, classify_parsed_lap_roles then demotes laps the recording cut, and effective_lap_role
 * lets a lap's own hint override both. Parsed times pass through rule_lap_time_ms before they are
 * compared, so the layers see the same clamped values. The functions keep no state between calls.
 */
#include "lap_classifier.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/numeric.hpp"

namespace corvale_core::lap_classifier {

std::int32_t rule_lap_time_ms(std::int64_t lap_time_ms) {
  // Clamping instead of wrapping keeps an oversized time long: 3,000,000,000 ms becomes the
  // maximum, not a negative value that would read as "no time".
  return numeric::checked_narrow<std::int32_t>(lap_time_ms).value_or(std::numeric_limits<std::int32_t>::max());
}

// ---------------------------------------------------------------------------------------------
// Lap roles

namespace {

// A last lap shorter than this share of the session's whole laps is a stretch the recording cut off.
constexpr double kFragmentShare = 0.5;

// The lap with the smallest time above 0 among those the filter keeps; the earliest on ties.
template <typename Keep>
std::optional<std::size_t> fastest_timed_lap(std::span<const LapTime> laps, Keep keep) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < laps.size(); ++i) {
    if (laps[i].lap_time_ms <= 0 || !keep(laps[i])) continue;
    if (!best || laps[i].lap_time_ms < laps[*best].lap_time_ms) best = i;
  }
  return best;
}

}  // namespace

std::vector<LapRoleEntry> classify_lap_roles(std::span<const LapTime> laps) {
  std::vector<LapRoleEntry> roles;
  if (laps.empty()) return roles;
  // A lone lap would otherwise match the first-lap rule below and be called the out lap.
  if (laps.size() == 1) return {{laps[0].lap_number, LapRole::racing}};

  std::vector<double> timed;
  for (const LapTime& lap : laps) {
    if (lap.lap_time_ms > 0) timed.push_back(lap.lap_time_ms);
  }
  // Laps without a time stay out of the median so that they cannot drag it down. With no timed
  // laps it is 0, which switches off the in-lap rule.
  const double median = numeric::averaged_median(std::move(timed)).value_or(0.0);
  // Times 75,000, 60,000, 61,000, 62,000 and 80,000 have a median of 62,000 and a threshold of
  // 69,440, so the last lap becomes the in lap.
  const double threshold = median * 1.12;
  const auto fastest = fastest_timed_lap(laps, [](const LapTime&) { return true; });
  const std::int32_t first_number = laps.front().lap_number;
  const std::int32_t last_number = laps.back().lap_number;

  roles.reserve(laps.size());
  bool any_racing = false;
  for (const LapTime& lap : laps) {
    LapRole role = LapRole::racing;
    // The order of these tests matters. The first lap is the out lap even when it is the fastest,
    // and the fastest lap's number is protected before the slow-last-lap test. Since laps are
    // matched by number, laps that share a number with the first or the fastest share its
    // treatment.
    if (lap.lap_number == first_number) {
      role = LapRole::out_lap;
    } else if (fastest && lap.lap_number == laps[*fastest].lap_number) {
      role = LapRole::racing;
    } else if (lap.lap_number == last_number && lap.lap_time_ms > 0 && median > 0 &&
               lap.lap_time_ms > threshold) {
      role = LapRole::in_lap;
    }
    any_racing = any_racing || role == LapRole::racing;
    roles.push_back({lap.lap_number, role});
  }
  // Times 60,000 and 90,000 get past this line: the median is 75,000 and the threshold 84,000, so
  // the laps are out and in. The second is then promoted to racing.
  if (any_racing) return roles;

  // The first lap's number is left out so that an out lap is promoted only when no other lap has a
  // time.
  auto promoted = fastest_timed_lap(laps, [&](const LapTime& lap) { return lap.lap_number != first_number; });
  if (!promoted) promoted = fastest;
  if (!promoted) return roles;
  const std::int32_t number = laps[*promoted].lap_number;
  // The search cannot fail, because roles holds an entry for every input lap and the number comes
  // from one of them. With duplicate numbers only the first entry changes.
  auto entry = std::find_if(roles.begin(), roles.end(), [&](const LapRoleEntry& e) { return e.lap_number == number; });
  entry->role = LapRole::racing;
  return roles;
}

std::vector<LapTime> lap_times_of(std::span<const ParsedLap> laps) {
  std::vector<LapTime> times;
  times.reserve(laps.size());
  // Lap numbers are compared for equality only; the bit-for-bit conversion keeps them distinct.
  for (const ParsedLap& lap : laps) {
    times.push_back({static_cast<std::int32_t>(lap.number), rule_lap_time_ms(lap.lap_time_ms)});
  }
  return times;
}

LapRole effective_lap_role(const ParsedLap& lap, std::span<const LapRoleEntry> roles) {
  if (lap.role) return *lap.role;
  // Must be the same conversion that lap_times_of uses, or numbers outside 32 bits would miss
  // their entry and fall back to racing.
  const auto number = static_cast<std::int32_t>(lap.number);
  auto entry = std::find_if(roles.begin(), roles.end(), [&](const LapRoleEntry& e) { return e.lap_number == number; });
  return entry == roles.end() ? LapRole::racing : entry->role;
}

bool is_cut_by_recording(std::size_t index, std::size_t count, bool partial) {
  return partial || (index == 0 && count >= 2);
}

std::vector<bool> recording_cut_laps(std::span<const ParsedLap> laps) {
  std::vector<bool> cut(laps.size());
  for (std::size_t i = 0; i < laps.size(); ++i) cut[i] = is_cut_by_recording(i, laps.size(), laps[i].partial);
  // With a single lap the median would be that lap's own time, so there is nothing to measure it
  // against.
  if (laps.size() < 2) return cut;
  std::vector<double> whole;
  for (const ParsedLap& lap : laps) {
    // Only the partial flag excludes a lap here. The first lap, and the last lap being judged,
    // still feed the median when they are timed and not partial.
    if (!lap.partial && lap.lap_time_ms > 0) whole.push_back(static_cast<double>(rule_lap_time_ms(lap.lap_time_ms)));
  }
  const double median = numeric::averaged_median(std::move(whole)).value_or(0.0);
  // Times 60,000, 61,000, 62,000 and 20,000 have a median of 60,500; the last lap is under half of
  // that, 30,250, and is marked cut.
  if (median > 0 && static_cast<double>(rule_lap_time_ms(laps.back().lap_time_ms)) < kFragmentShare * median) {
    cut.back() = true;
  }
  return cut;
}

LapRole cut_lap_role(std::size_t index) { return index == 0 ? LapRole::out_lap : LapRole::in_lap; }

std::vector<LapRoleEntry> classify_parsed_lap_roles(std::span<const ParsedLap> laps) {
  std::vector<LapRoleEntry> roles = classify_lap_roles(lap_times_of(laps));
  const auto cut = recording_cut_laps(laps);
  // Roles and cut flags both follow the input order, so one index serves both. This runs after the
  // promotion in classify_lap_roles and can take racing away from the promoted lap. A lone partial
  // lap goes from racing to out lap.
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (cut[i] && roles[i].role == LapRole::racing) roles[i].role = cut_lap_role(i);
  }
  return roles;
}

std::vector<bool> classify_laps_for_track_decision(std::span<const ParsedLap> laps) {
  const auto roles = classify_parsed_lap_roles(laps);
  std::vector<bool> racing;
  racing.reserve(laps.size());
  // A role hint wins here even for a cut lap, so a lap hinted as racing is kept.
  for (const ParsedLap& lap : laps) racing.push_back(effective_lap_role(lap, roles) == LapRole::racing);
  return racing;
}

std::vector<std::int32_t> racing_lap_times_ms(std::span<const ParsedLap> laps,
                                              std::span<const LapRoleEntry> roles) {
  std::vector<std::int32_t> times;
  for (const ParsedLap& lap : laps) {
    const std::int32_t time = rule_lap_time_ms(lap.lap_time_ms);
    // The time is tested as well as the role, because a lap without a time can still be classed as
    // racing.
    if (time > 0 && effective_lap_role(lap, roles) == LapRole::racing) times.push_back(time);
  }
  return times;
}

// ---------------------------------------------------------------------------------------------
// Session types

namespace {

// Position is the link to KartClass: each word sits at the index of its enumerator, "kz2" at 3 for
// instance. A new class has to go in the same place in both lists.
constexpr std::array<std::string_view, 16> kKartClassWords{
    "ok",       "kz",       "dd",        "kz2",       "mini",      "other",      "senior",        "junior",
    "t4_mini",  "pre_mini", "cs55_rka",  "ok_junior", "t4_junior", "t4_senior",  "t4_bambino",    "t4_senior_168"};

template <typename Enum, std::size_t N>
std::optional<Enum> parse_word(const std::array<std::string_view, N>& words, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    // The cast from index to enumerator requires an enum that counts up from 0 in the order of the
    // words.
    if (words[i] == text) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

SessionTypeGuess guess_session_type_from_laps(std::span<const std::int32_t> lap_times_ms,
                                              std::optional<double> duration_s) {
  std::vector<double> times;
  for (std::int32_t t : lap_times_ms) {
    if (t > 0) times.push_back(t);
  }
  const auto n = static_cast<double>(times.size());
  // Too few laps to measure variation; returning here also keeps the divisions by n and mean away
  // from zero.
  if (times.size() <= 2) return {SessionClass::testing, 0.3};

  double sum = 0.0;
  for (double t : times) sum += t;
  const double mean = sum / n;
  double squares = 0.0;
  for (double t : times) squares += (t - mean) * (t - mean);
  // The population standard deviation divided by the mean, so the limits below do not depend on
  // lap length. Four laps of 60,000 and four of 80,000 have mean 70,000 and deviation 10,000,
  // giving about 0.143.
  const double cv = std::sqrt(squares / n) / mean;

  // Laps that fill too little of a known duration speak against a race.
  const bool share_passes = !duration_s || !(*duration_s > 0) || (sum / 1000.0) / *duration_s >= 0.6;
  // Those eight laps total 560 s. With no known duration they are a race with confidence of about
  // 0.54. In a 1,000 s session they fill 0.56 of the time, miss the 0.6 share, and end as free
  // practice.
  if (times.size() >= 8 && share_passes && cv >= 0.12) {
    return {SessionClass::race, 0.5 + 0.25 * std::clamp((cv - 0.12) / 0.15, 0.0, 1.0)};
  }
  // Eight laps satisfy both count tests, but the variation limits keep the two cases apart.
  // Confidence rises from 0.55 at the limit to 0.75 for identical laps.
  if (times.size() <= 8 && cv <= 0.03) {
    return {SessionClass::qualifying, 0.55 + 0.2 * (0.03 - cv) / 0.03};
  }
  return {SessionClass::free_practice, 0.4};
}

// ---------------------------------------------------------------------------------------------
// Kart classes

std::string_view to_text(KartClass value) { return kKartClassWords[static_cast<std::size_t>(value)]; }

std::optional<KartClass> parse_kart_class(std::string_view text) {
  // Uses the same table as to_text, so each word and its class convert back and forth unchanged.
  return parse_word<KartClass>(kKartClassWords, text);
}

bool is_known_kart_class(std::string_view text) { return parse_kart_class(text).has_value(); }

}  // namespace corvale_core::lap_classifier
