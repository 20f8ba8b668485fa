#pragma once

// How far a session's start time can be trusted. A recording carries two clocks: the GPS start
// (the GPS time seed of the recording) and the logger's own clock at the start. The device clock
// check compares them over the recordings of one logger, works out what the logger's clock did on
// each day, and judges every session: a fidelity, a reason word, and where it can say so an
// automatic correction with its precision. The judgement is stored with an evidence object, and
// the stored columns are told back to the user in one sentence.
//
// Everything here is pure: no database, no clock; the same inputs give the same judgements.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"

namespace corvale_core {

// A clock reading without offset: the logger's date and time of day.
using DeviceClock = std::chrono::local_seconds;

// One session as the check sees it.
struct ClockSession {
  std::optional<std::string> time_base_provenance;  // "live", "synthesized", "none"; only "live" counts
  std::optional<std::string> file_hash;
  std::optional<DateTime> gps_start;
  Uuid id;
  std::optional<DeviceClock> device_clock;
  std::optional<Uuid> track_id;
};

// The logger's time of day from its "time" text, as the time since midnight; none when it does
// not read or the hour is above 23 or the minute above 59.
std::optional<std::chrono::seconds> device_time_of_day(std::string_view text);

// The logger's clock at the start from the metadata's "date" and "time" texts; none when either is
// missing or does not read, or the hour is above 23 or the minute above 59.
std::optional<DeviceClock> device_clock_from_metadata(std::optional<std::string_view> date,
                                                      std::optional<std::string_view> time);

// Device clock minus GPS start in whole milliseconds, truncated toward zero; none without both.
std::optional<std::int64_t> session_lateness_ms(const ClockSession& session);

// ---------------------------------------------------------------------------------------------
// Day verdicts

// What one logger's clock did on one device-clock date.
struct DayVerdict {
  enum class Kind { consensus, majority_fit, no_majority, clock_changed, too_few };

  Kind kind = Kind::too_few;
  // consensus and majority_fit only.
  std::int64_t center_ms = 0;
  double spread_ms = 0.0;
  std::int64_t tolerance_ms = 0;
  std::uint64_t n = 0;  // all lateness values of the day

  bool operator==(const DayVerdict&) const = default;
};

// The day verdict of a list of lateness values in device-clock order.
DayVerdict judge_device_day(std::span<const std::int64_t> lateness);

// The statistics the verdicts are built from, on integer milliseconds.
struct MedianSpread {
  std::int64_t median = 0;
  double spread = 0.0;  // 1.48 times the upper median of the absolute deviations
};
MedianSpread median_and_spread(std::span<const std::int64_t> values);  // not for an empty list
// round(3 s), saturating, then kept between 10,000 and 60,000 ms.
std::int64_t tolerance_of_spread(double spread);
// A MajorityFit when a strict majority lies within the tolerance of the median, else NoMajority.
DayVerdict majority_fit(std::span<const std::int64_t> values);

// ---------------------------------------------------------------------------------------------
// Judgements

enum class AnchorReason : std::uint8_t {
  live_gps = 0,
  no_gps_time = 1,
  no_device_clock = 2,
  checked = 3,
  seed_corrected = 4,
  seed_too_far = 5,
  timezone_step = 6,
  erratic = 7,
  clock_changed = 8,
  cannot_check = 9,
  only_recording = 10,
};

// The stored reason word ("live_gps", ..., "only_recording").
std::string_view to_text(AnchorReason reason);
// The reason of a stored word; any other text gives none.
std::optional<AnchorReason> parse_anchor_reason(std::string_view word);

// The texts of `time_sync_fidelity`.
enum class TimeSyncFidelity : std::uint8_t { none, gps, suspect };
std::string_view to_text(TimeSyncFidelity fidelity);

// The figures a judgement rests on.
struct AnchorBasis {
  enum class Kind { day, lateness };

  std::int64_t residual_ms = 0;
  std::optional<std::int64_t> track_offset_min;
  std::int64_t median_ms = 0;
  double spread_ms = 0.0;
  std::uint64_t n = 0;
  std::optional<std::chrono::year_month_day> lateness_date;
  Kind kind = Kind::day;

  bool operator==(const AnchorBasis&) const = default;
};

// The judgement of one session. An automatic correction (`sync_offset_ms`) always comes with its
// precision and the source "auto".
struct AnchorJudgement {
  std::optional<std::int64_t> sync_offset_ms;
  std::optional<double> precision_s;
  std::optional<AnchorBasis> basis;
  TimeSyncFidelity fidelity = TimeSyncFidelity::none;
  std::optional<std::string> offset_source;
  AnchorReason reason = AnchorReason::no_gps_time;

  bool operator==(const AnchorJudgement&) const = default;
};

// Judges the sessions of one logger (or one session alone) against each other, with the library's
// sessions as references for a day the logger recorded too little on. One judgement per session,
// in the given order. Sessions of a file already given earlier are judged but do not count twice.
std::vector<AnchorJudgement> judge_session_anchors(std::span<const ClockSession> sessions,
                                                   std::span<const ClockSession> references);

// The judgements of the sessions at `indexes` only, each as judge_session_anchors gives it.
std::vector<AnchorJudgement> judge_session_anchors_at(std::span<const ClockSession> sessions,
                                                      std::span<const ClockSession> references,
                                                      std::span<const std::size_t> indexes);

// Whether a session's judgement can change when `added` joins its logger's sessions: `added`
// itself, and, when `added` has a lateness, the sessions with a lateness whose device-clock date
// lies within a neighbour day's reach of its date (the day it joins, and the days that may borrow
// that day's clock). Every other judgement stays as it was.
bool judgement_can_change_with(const ClockSession& session, const ClockSession& added);

// The farthest, in days, that one day of a logger can lend its clock to another of its days.
std::int64_t neighbour_day_reach();

// The date of the logger's clock at the start of a session.
std::chrono::local_days device_clock_date(DeviceClock clock);

// ---------------------------------------------------------------------------------------------
// Evidence and description

// The version of the rule whose judgements the evidence records.
inline constexpr std::int64_t kClockRuleVersion = 2;

// The evidence object stored with a judgement; `now` is the time of the run.
json::JsonValue anchor_evidence_json(const AnchorJudgement& judgement, const DateTime& now);

// A session's stored time-base columns, as the description reads them.
struct SessionTimeAnchor {
  std::optional<std::int64_t> sync_offset_ms;
  std::optional<double> sync_offset_confidence;  // the precision in seconds
  std::optional<std::string> time_base_provenance;
  std::optional<std::string> time_sync_fidelity;
  std::optional<std::string> sync_offset_source;
  std::optional<json::JsonValue> sync_offset_evidence;  // the parsed evidence object
};

// One English sentence that says how far the start time of the recording can be trusted.
std::string describe_session_time_anchor(const SessionTimeAnchor& anchor);

// A signed duration in whole seconds: "+1 h 2 min 5 s", "-42 s", "+0 s".
std::string format_clock_offset(std::int64_t ms);

}  // namespace corvale_core
