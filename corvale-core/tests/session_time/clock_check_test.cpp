/*
 * Checks how a recording's GPS start is judged against the clock of the device that made it. The
 * basic quantity is the lateness, device clock minus GPS start in milliseconds, and the recordings
 * of one day vote on what it should be. judge_session_anchors then judges each session by its
 * distance from that day's center, and returns the judgements in input order, which the tests
 * index by. A day with too few recordings falls back to a neighbouring day, helped by other
 * loggers' sessions at the same track, passed as the second argument.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "session_time_anchor.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono;
using Kind = DayVerdict::Kind;

constexpr std::int64_t kHour = 3'600'000;

// Puts the low 16 bits of n into the last two bytes, so different small numbers give different
// ids.
Uuid uuid_n(int n) {
  Uuid::Bytes bytes{};
  bytes[15] = static_cast<std::uint8_t>(n);
  bytes[14] = static_cast<std::uint8_t>(n >> 8);
  return Uuid(bytes);
}

DeviceClock clock_at(year_month_day day, int hour, int minute = 0, int second = 0) {
  return local_days(day) + hours(hour) + minutes(minute) + seconds(second);
}

// A session whose device clock reads `clock` and whose GPS start lies `lateness_ms` before it.
ClockSession session(int n, DeviceClock clock, std::int64_t lateness_ms) {
  ClockSession s;
  s.id = uuid_n(n);
  s.file_hash = "hash-" + std::to_string(n);
  s.device_clock = clock;
  DateTime gps;
  // The local reading is taken as if it were UTC, so a timezone difference becomes part of the
  // lateness, as whole hours or half hours.
  const auto as_utc = sys_time<milliseconds>(clock.time_since_epoch()) - milliseconds(lateness_ms);
  // Rounding down keeps the nanoseconds from going negative, also for times before the epoch. A
  // clock of 09:00:00 with a lateness of 500 gives 08:59:59 and 500'000'000 ns.
  gps.utc = floor<seconds>(as_utc);
  gps.nanos = static_cast<std::uint32_t>((as_utc - gps.utc).count() * 1'000'000);
  s.gps_start = gps;
  // Tests that need live GPS time must overwrite this, because a live session is not judged by its
  // lateness.
  s.time_base_provenance = "synthesized";
  return s;
}

constexpr year_month_day kDay{2024y, May, 4d};

// Sessions of one logger through one day, an hour apart, with these lateness values.
std::vector<ClockSession> day_of(const std::vector<std::int64_t>& lateness, year_month_day day = kDay,
                                 int first_id = 1) {
  // The hours start at 9, so a list of more than 15 values would run into the next day and no
  // longer be one day's vote.
  std::vector<ClockSession> sessions;
  for (std::size_t i = 0; i < lateness.size(); ++i) {
    sessions.push_back(
        session(first_id + static_cast<int>(i), clock_at(day, 9 + static_cast<int>(i)), lateness[i]));
  }
  return sessions;
}

std::vector<AnchorReason> reasons(const std::vector<AnchorJudgement>& judgements) {
  std::vector<AnchorReason> out;
  for (const auto& j : judgements) out.push_back(j.reason);
  return out;
}

TEST(ClockCheck, LatenessIsTruncatedTowardZero) {
  ClockSession s = session(1, clock_at(kDay, 10), 0);
  s.gps_start->nanos = 500'000'000;  // GPS half a second after the device clock
  EXPECT_EQ(session_lateness_ms(s), -500);
  s.gps_start->utc -= seconds(1);
  // The lateness is 999.999999 ms here and is cut to 999, not rounded to 1000.
  s.gps_start->nanos = 1;  // 0.999999999 s before
  EXPECT_EQ(session_lateness_ms(s), 999);
  s.device_clock.reset();
  EXPECT_EQ(session_lateness_ms(s), std::nullopt);
}

TEST(ClockCheck, DeviceClockFromMetadataTexts) {
  using Text = std::optional<std::string_view>;
  struct Case {
    Text date;
    Text time;
    std::optional<DeviceClock> clock;
  };
  // Slash dates are read month first, so 04/05 is 5 April. Seconds may be missing, blanks at the
  // end are ignored, and 12 am is hour 0. A missing text or a part out of range gives no clock at
  // all, not a partial one.
  const std::vector<Case> cases{
      {"2024-05-04", "09:30:15", clock_at(kDay, 9, 30, 15)},
      {"05/04/2024", "2:05 PM", clock_at(kDay, 14, 5)},
      {"04/05/2024 ", "12:30:15 am", clock_at(year_month_day{2024y, April, 5d}, 0, 30, 15)},
      {std::nullopt, "09:00", std::nullopt},
      {"2024-05-04", std::nullopt, std::nullopt},
      {"2024-13-01", "09:00", std::nullopt},
      {"2024-05-04", "24:00", std::nullopt},
      {"2024-05-04", "10:61", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_clock_from_metadata(c.date, c.time), c.clock)
        << c.date.value_or("-") << " " << c.time.value_or("-");
  }
}

TEST(ClockCheck, StatisticsAndTolerance) {
  const std::vector<std::int64_t> values{5, 1, 9, 3};
  const MedianSpread fit = median_and_spread(values);
  EXPECT_EQ(fit.median, 5);                // the upper of the two middles
  EXPECT_DOUBLE_EQ(fit.spread, 1.48 * 4);  // deviations 0 4 4 2 -> upper median 4
  // The tolerance is three times the spread, rounded and kept between 10 and 60 seconds: 4'000.5
  // gives 12'001.5 and so 12'002. A spread that is not a number falls back to the lower bound.
  EXPECT_EQ(tolerance_of_spread(0.0), 10'000);
  EXPECT_EQ(tolerance_of_spread(4'000.5), 12'002);
  EXPECT_EQ(tolerance_of_spread(1e300), 60'000);
  EXPECT_EQ(tolerance_of_spread(std::numeric_limits<double>::quiet_NaN()), 10'000);
}

TEST(ClockCheck, DayVerdicts) {
  struct Case {
    const char* what;
    std::vector<std::int64_t> lateness;
    Kind kind;
    std::int64_t center;
  };
  // For the loose day the median is 20'000 and the middle deviation 10'000, so the spread is
  // 14'800 and the tolerance 44'400, which takes in all five values. For the scattered day the
  // tolerance stops at 60'000 and only the median itself lies within it. A lone outlier does not
  // make a second clock, but two leftovers 3 s apart do.
  const std::vector<Case> cases{
      {"two values are too few", {kHour, kHour}, Kind::too_few, 0},
      {"a tight group of three", {3'600'000, 3'601'000, 3'602'000}, Kind::consensus, 3'601'000},
      {"the clock was set at midday", {3'600'000, 3'600'500, 7'200'000, 7'200'400}, Kind::clock_changed, 0},
      {"one outlier of five",
       {kHour, kHour + 200, kHour + 400, kHour + 90'000, kHour + 300},
       Kind::consensus,
       kHour + 300},
      {"loose but a majority", {0, 20'000, 40'000, 30'000, 10'000}, Kind::majority_fit, 20'000},
      {"scattered", {0, 100'000, 200'000, 300'000, 400'000}, Kind::no_majority, 0},
      {"a second clock among the leftovers",
       {0, 200, 400, 900'000, 5'000'000, 5'003'000},
       Kind::clock_changed,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DayVerdict verdict = judge_device_day(c.lateness);
    EXPECT_EQ(verdict.kind, c.kind);
    // Only these two verdicts have a center to compare; the zeros in the other rows are fillers. n
    // counts the whole day, including outliers.
    if (c.kind == Kind::consensus || c.kind == Kind::majority_fit) {
      EXPECT_EQ(verdict.center_ms, c.center);
      EXPECT_EQ(verdict.n, c.lateness.size());
    }
  }
  const DayVerdict tight = judge_device_day(std::vector<std::int64_t>{3'600'000, 3'601'000, 3'602'000});
  EXPECT_EQ(tight.tolerance_ms, 10'000);
  // The deviations from 3'601'000 are 1'000, 0 and 1'000; their median times 1.48 is 1'480.
  EXPECT_DOUBLE_EQ(tight.spread_ms, 1480.0);
}

TEST(ClockCheck, ADayOfSessionsAgainstItsConsensus) {
  // Four recordings about an hour late, then one 90 s later than them, one exactly an hour later,
  // one 13 hours later and one in agreement.
  const std::vector<std::int64_t> lateness{kHour,          kHour + 500,     kHour + 1'000, kHour + 700,
                                           kHour + 90'700, 2 * kHour + 700, 14 * kHour,    kHour + 4'000};
  const auto judgements = judge_session_anchors(day_of(lateness), {});
  ASSERT_EQ(judgements.size(), lateness.size());
  EXPECT_EQ(reasons(judgements),
            (std::vector<AnchorReason>{AnchorReason::checked, AnchorReason::checked, AnchorReason::checked,
                                       AnchorReason::checked, AnchorReason::seed_corrected,
                                       AnchorReason::timezone_step, AnchorReason::seed_too_far,
                                       AnchorReason::checked}));
  for (std::size_t i : {0u, 1u, 2u, 3u, 7u}) EXPECT_EQ(judgements[i].fidelity, TimeSyncFidelity::gps);

  const AnchorJudgement& late = judgements[4];
  EXPECT_EQ(late.fidelity, TimeSyncFidelity::suspect);
  // The correction equals the residual, the session's lateness minus the day's median: 90'700 -
  // 700 = 90'000 ms past the hour.
  EXPECT_EQ(late.sync_offset_ms, 90'000);
  EXPECT_EQ(late.offset_source, "auto");
  ASSERT_TRUE(late.precision_s.has_value());
  EXPECT_GE(*late.precision_s, 1.0);
  ASSERT_TRUE(late.basis.has_value());
  EXPECT_EQ(late.basis->kind, AnchorBasis::Kind::day);
  // The median is that of the five agreeing sessions (0, 500, 700, 1'000 and 4'000 ms past the
  // hour). Over all eight values the upper middle would be 4'000. The n below still counts all
  // eight.
  EXPECT_EQ(late.basis->median_ms, kHour + 700);
  EXPECT_EQ(late.basis->residual_ms, 90'000);
  EXPECT_EQ(late.basis->n, lateness.size());

  // A timezone step and a far seed keep the basis that shows the distance, but get no offset: the
  // sessions are flagged, not corrected.
  for (std::size_t i : {5u, 6u}) {
    EXPECT_EQ(judgements[i].fidelity, TimeSyncFidelity::suspect);
    EXPECT_FALSE(judgements[i].sync_offset_ms.has_value());
    EXPECT_FALSE(judgements[i].offset_source.has_value());
    EXPECT_TRUE(judgements[i].basis.has_value());
  }
}

// Three equal values have a spread of zero, so the tolerance rests on its lower bound. Thirteen
// hours is a whole number of hours too, so the distance limit has to win over the timezone step.
TEST(ClockCheck, TimezoneStepAndSeedTooFarAgainstThreeEqualRecordings) {
  for (const auto& [extra, reason] :
       {std::pair{kHour, AnchorReason::timezone_step}, std::pair{13 * kHour, AnchorReason::seed_too_far}}) {
    const auto judgements = judge_session_anchors(day_of({0, 0, 0, extra}), {});
    EXPECT_EQ(judgements[3].reason, reason);
    EXPECT_EQ(judgements[3].fidelity, TimeSyncFidelity::suspect);
    EXPECT_FALSE(judgements[3].sync_offset_ms.has_value());
  }
}

TEST(ClockCheck, ClockChangedAndErraticDaysLeaveEverySessionSuspect) {
  const auto changed = judge_session_anchors(day_of({3'600'000, 3'600'500, 7'200'000, 7'200'400}), {});
  // Both halves of the day are suspect, since the values alone do not show which setting was
  // right.
  EXPECT_EQ(reasons(changed), std::vector<AnchorReason>(4, AnchorReason::clock_changed));
  const auto loose = judge_session_anchors(day_of({0, 20'000, 40'000, 30'000, 10'000}), {});
  EXPECT_EQ(loose[0].reason, AnchorReason::erratic);
  ASSERT_TRUE(loose[0].basis.has_value());
  // A loose day still has a center, so the basis records 0 - 20'000. The scattered day below has
  // none, and therefore no basis.
  EXPECT_EQ(loose[0].basis->residual_ms, -20'000);
  const auto scattered = judge_session_anchors(day_of({0, 100'000, 200'000, 300'000, 400'000}), {});
  EXPECT_EQ(scattered[0].reason, AnchorReason::erratic);
  EXPECT_FALSE(scattered[0].basis.has_value());
}

TEST(ClockCheck, MissingClocksAndLiveGps) {
  std::vector<ClockSession> sessions = day_of({kHour, kHour + 100, kHour + 200, 9 * kHour});
  sessions[0].time_base_provenance = "live";
  sessions[3].time_base_provenance = "live";  // live whatever its clock says
  ClockSession no_gps = session(10, clock_at(kDay, 15), 0);
  // A missing GPS start is decided before the provenance: this session says "live" and is still
  // judged as having no GPS time.
  no_gps.gps_start.reset();
  no_gps.time_base_provenance = "live";
  ClockSession no_clock = session(11, clock_at(kDay, 16), 0);
  no_clock.device_clock.reset();
  sessions.push_back(no_gps);
  sessions.push_back(no_clock);

  const auto judgements = judge_session_anchors(sessions, {});
  EXPECT_EQ(reasons(judgements),
            (std::vector<AnchorReason>{AnchorReason::live_gps, AnchorReason::checked, AnchorReason::checked,
                                       AnchorReason::live_gps, AnchorReason::no_gps_time,
                                       AnchorReason::no_device_clock}));
  EXPECT_EQ(judgements[4].fidelity, TimeSyncFidelity::none);
  EXPECT_EQ(judgements[5].fidelity, TimeSyncFidelity::suspect);
  // The live sessions' lateness still counted: the day had four values.
  EXPECT_EQ(judgements[1].basis->n, 4u);
}

TEST(ClockCheck, CopiesOfOneFileCountOnceButAreAllJudged) {
  std::vector<ClockSession> sessions = day_of({kHour, kHour + 100});
  ClockSession copy = sessions[1];
  // Only the id differs. The file hash is what marks the two as one recording.
  copy.id = uuid_n(3);
  sessions.push_back(copy);  // same hash: still too few for a day
  const auto judgements = judge_session_anchors(sessions, {});
  EXPECT_EQ(reasons(judgements), std::vector<AnchorReason>(3, AnchorReason::only_recording));

  sessions.push_back(session(4, clock_at(kDay, 18), kHour + 200));
  const auto counted = judge_session_anchors(sessions, {});
  EXPECT_EQ(reasons(counted), std::vector<AnchorReason>(4, AnchorReason::checked));
  // Four sessions but three distinct files, so n is 3; the copy at index 2 still gets its own
  // judgement.
  EXPECT_EQ(counted[2].basis->n, 3u);
}

// A logger with a tight day on 3 May and a single recording on 4 May at a track where another
// logger recorded that day.
struct NeighbourDayFixture {
  Uuid track = uuid_n(200);
  std::vector<ClockSession> logger;
  std::vector<ClockSession> references;

  explicit NeighbourDayFixture(std::int64_t lone_lateness, std::int64_t day_lateness = 2 * kHour + 300) {
    // With the default lateness the three values are 2 h plus 300, 700 and 1'100 ms, so the median
    // is 2 h 0.7 s. They take indexes 0 to 2, which leaves the lone session at index 3.
    logger = day_of({day_lateness, day_lateness + 400, day_lateness + 800}, year_month_day{2024y, May, 3d});
    ClockSession lone = session(50, clock_at(kDay, 11), lone_lateness);
    lone.track_id = track;
    logger.push_back(lone);
    // Another logger at the same track that day, its clock about two hours ahead of GPS.
    ClockSession other = session(60, clock_at(kDay, 12), 2 * kHour + 20'000);
    other.track_id = track;
    // The lone session is among the references as well, so the check has to skip it and not take
    // it as its own witness.
    references = {other, lone};
  }
};

TEST(ClockCheck, NeighbouringDayChecksALoneRecording) {
  // Base: 2 h 0 min 0.7 s reduced modulo 30 min is 700 ms; two whole hours from the track.
  NeighbourDayFixture agreeing(2 * kHour + 3'000);
  // The other logger's 2 h 20 s is taken as a track offset of 120 min. What remains of the lone
  // session is 3'000 - 700 = 2'300 ms, close enough to count as checked.
  auto judgement = judge_session_anchors(agreeing.logger, agreeing.references)[3];
  EXPECT_EQ(judgement.reason, AnchorReason::checked);
  EXPECT_EQ(judgement.fidelity, TimeSyncFidelity::gps);
  ASSERT_TRUE(judgement.basis.has_value());
  EXPECT_EQ(judgement.basis->kind, AnchorBasis::Kind::lateness);
  EXPECT_EQ(judgement.basis->median_ms, 700);
  EXPECT_EQ(judgement.basis->residual_ms, 2'300);
  EXPECT_EQ(judgement.basis->track_offset_min, 120);
  EXPECT_EQ(judgement.basis->lateness_date, (year_month_day{2024y, May, 3d}));
  EXPECT_EQ(judgement.basis->n, 3u);

  // Here 120'700 - 700 leaves 120'000 ms, too much to agree but still correctable. The spread of
  // the neighbouring day is only 592 ms, so the 1 s minimum applies and one day's distance adds 3
  // s.
  NeighbourDayFixture stale(2 * kHour + 120'700);
  judgement = judge_session_anchors(stale.logger, stale.references)[3];
  EXPECT_EQ(judgement.reason, AnchorReason::seed_corrected);
  EXPECT_EQ(judgement.sync_offset_ms, 120'000);
  EXPECT_DOUBLE_EQ(*judgement.precision_s, 4.0);  // 3 s per day away + max(spread, 1 s)

  // A remainder of 15 minutes lies halfway between two half-hour steps, and the session is neither
  // confirmed nor corrected.
  NeighbourDayFixture far(2 * kHour + 900'700);
  EXPECT_EQ(judge_session_anchors(far.logger, far.references)[3].reason, AnchorReason::cannot_check);
}

TEST(ClockCheck, LoneRecordingWithoutEvidenceIsTheOnlyRecording) {
  // Without a track no reference can supply the track offset, so the neighbouring day is of no use
  // even though it is there.
  NeighbourDayFixture no_track(2 * kHour);
  no_track.logger[3].track_id.reset();
  EXPECT_EQ(judge_session_anchors(no_track.logger, no_track.references)[3].reason,
            AnchorReason::only_recording);

  NeighbourDayFixture no_reference(2 * kHour);
  no_reference.references.erase(no_reference.references.begin());  // only the session itself is left
  EXPECT_EQ(judge_session_anchors(no_reference.logger, no_reference.references)[3].reason,
            AnchorReason::only_recording);

  // A neighbour day two days away is too uncertain (3 s per day plus its spread).
  NeighbourDayFixture distant(2 * kHour);
  for (auto& s : distant.logger) {
    // Only the clock moves, not the GPS start. The lateness changes by 24 h, a whole number of
    // half hours, so the distance in days is what decides.
    if (s.id != uuid_n(50)) *s.device_clock -= days(1);
  }
  EXPECT_EQ(judge_session_anchors(distant.logger, distant.references)[3].reason,
            AnchorReason::only_recording);
}

TEST(ClockCheck, ReasonWordsReadBack) {
  // The codes run from 0 to 10 without gaps. A reason added after them is not covered until this
  // bound is raised.
  for (int code = 0; code <= 10; ++code) {
    const auto reason = static_cast<AnchorReason>(code);
    EXPECT_EQ(parse_anchor_reason(to_text(reason)), reason);
  }
  EXPECT_EQ(to_text(AnchorReason::only_recording), "only_recording");
  EXPECT_EQ(parse_anchor_reason("Checked"), std::nullopt);
  EXPECT_EQ(to_text(TimeSyncFidelity::suspect), "suspect");
}

}  // namespace
}  // namespace corvale_core
