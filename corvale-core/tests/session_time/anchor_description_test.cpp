/*
 * Checks how a session's time anchor is put into words and how a judgement is stored as evidence.
 * The sentence is chosen from the anchor's offset, fidelity, provenance and the "reason" in its
 * evidence; a correcting offset comes first, then the GPS state, and a suspect anchor without an
 * offset is explained by its reason. The evidence tests go the other way, from an AnchorJudgement
 * and a run time to JSON. Since the texts are compared whole, a changed word, key order or number
 * format fails here.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "session_time_anchor.hpp"

namespace corvale_core {
namespace {

using namespace std::chrono;

// Takes any JSON value, not just text, so that a test can also store a reason of the wrong type.
json::JsonValue evidence_with_reason(json::JsonValue reason) {
  json::JsonObject object;
  object.insert_or_assign("reason", std::move(reason));
  return object;
}

// No offset is set, so the sentence for this anchor depends on the reason alone.
SessionTimeAnchor suspect_because(std::string_view reason) {
  SessionTimeAnchor anchor;
  anchor.time_sync_fidelity = "suspect";
  anchor.time_base_provenance = "synthesized";
  anchor.sync_offset_evidence = evidence_with_reason(json::JsonValue(reason));
  return anchor;
}

// The size is rounded to whole seconds before it is split, so 59'600 ms becomes 60 s and reads "+1
// min", not "60 s". Parts that are zero are left out, except that a total of zero still prints "0
// s". The sign comes from the unrounded value, hence "-0 s" for -499. The smallest 64-bit value is
// included because its magnitude does not fit the same signed type, so a plain negation would
// overflow.
TEST(AnchorDescription, ClockOffsetTexts) {
  const std::vector<std::pair<std::int64_t, std::string>> cases{
      {3'725'000, "+1 h 2 min 5 s"},
      {-42'400, "-42 s"},
      {0, "+0 s"},
      {3'600'000, "+1 h"},
      {90'000, "+1 min 30 s"},
      {-499, "-0 s"},
      {500, "+1 s"},
      {-5'000, "-5 s"},
      {7'260'000, "+2 h 1 min"},
      {59'600, "+1 min"},
      {3'599'500, "+1 h"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047788015 h 12 min 56 s"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(format_clock_offset(ms), text) << ms;
}

TEST(AnchorDescription, CorrectedOffsets) {
  SessionTimeAnchor automatic;
  automatic.sync_offset_ms = 90'000;
  automatic.sync_offset_source = "auto";
  automatic.sync_offset_confidence = 1.0;
  automatic.time_sync_fidelity = "suspect";
  EXPECT_EQ(
      describe_session_time_anchor(automatic),
      "corrected from the device clock by +1 min 30 s (about 1 s); the GPS seed of this recording was stale");
  // The confidence is in seconds and is rounded up, 2.2 to 3 and 0.3 to 1, so the text does not
  // claim more precision than there is. Without a confidence the bracket disappears altogether.
  automatic.sync_offset_confidence = 2.2;
  EXPECT_EQ(
      describe_session_time_anchor(automatic),
      "corrected from the device clock by +1 min 30 s (about 3 s); the GPS seed of this recording was stale");
  automatic.sync_offset_confidence = 0.3;
  EXPECT_EQ(
      describe_session_time_anchor(automatic),
      "corrected from the device clock by +1 min 30 s (about 1 s); the GPS seed of this recording was stale");
  automatic.sync_offset_confidence.reset();
  EXPECT_EQ(describe_session_time_anchor(automatic),
            "corrected from the device clock by +1 min 30 s; the GPS seed of this recording was stale");

  // An offset outranks the GPS state: this anchor is also live GPS, yet the text speaks of the
  // correction.
  SessionTimeAnchor manual;
  manual.sync_offset_ms = -5'000;
  manual.sync_offset_source = "manual";
  manual.time_sync_fidelity = "gps";
  manual.time_base_provenance = "live";
  EXPECT_EQ(describe_session_time_anchor(manual), "corrected by -5 s by an operator");
  // An offset without a source is described as an operator's.
  manual.sync_offset_source.reset();
  EXPECT_EQ(describe_session_time_anchor(manual), "corrected by -5 s by an operator");
}

TEST(AnchorDescription, GpsAndMissingTimes) {
  SessionTimeAnchor anchor;
  anchor.time_sync_fidelity = "gps";
  anchor.time_base_provenance = "live";
  EXPECT_EQ(describe_session_time_anchor(anchor), "live GPS time");
  // A synthesized time needs evidence to count as checked; with the evidence gone the same anchor
  // reads "not yet checked". Live GPS time above needed none.
  anchor.time_base_provenance = "synthesized";
  anchor.sync_offset_evidence = evidence_with_reason("checked");
  EXPECT_EQ(describe_session_time_anchor(anchor), "GPS seed, checked against the device clock");
  anchor.sync_offset_evidence.reset();
  EXPECT_EQ(describe_session_time_anchor(anchor), "GPS seed, not yet checked against the device clock");

  anchor.time_sync_fidelity = "none";
  EXPECT_EQ(describe_session_time_anchor(anchor), "no GPS time in this recording");
  anchor.time_sync_fidelity.reset();
  EXPECT_EQ(describe_session_time_anchor(anchor), "no GPS time in this recording");
  // Fidelity words are matched by exact case, so "GPS" is an unknown word and ends in the same
  // sentence as "none" or a missing value.
  anchor.time_sync_fidelity = "GPS";
  EXPECT_EQ(describe_session_time_anchor(anchor), "no GPS time in this recording");
}

// The last four words share the general sentence about a contradicting seed. Three of them are
// known reasons that have no sentence of their own for a suspect anchor, and "made_up" shows that
// an unknown word lands there too.
TEST(AnchorDescription, UnverifiedSentences) {
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {"no_gps_time", "no GPS time in this recording"},
      {"no_device_clock", "this recording has no device clock"},
      {"seed_too_far", "the GPS time seed of this recording is off by more than twelve hours"},
      {"timezone_step",
       "the clock of this recording differs from the device's other recordings by a whole timezone step, and "
       "Corvale cannot tell which one is right"},
      {"erratic", "the clock of this device is erratic on this day"},
      {"clock_changed", "the clock of this device was changed during the day"},
      {"cannot_check", "the clock of this recording cannot be checked against this day's other recordings"},
      {"only_recording",
       "this is the only recording of this device here; import another recording of the same device and the "
       "clock can be checked"},
      {"checked", "the GPS time seed of this recording contradicts the device clock"},
      {"live_gps", "the GPS time seed of this recording contradicts the device clock"},
      {"seed_corrected", "the GPS time seed of this recording contradicts the device clock"},
      {"made_up", "the GPS time seed of this recording contradicts the device clock"},
  };
  for (const auto& [reason, sentence] : cases) {
    EXPECT_EQ(describe_session_time_anchor(suspect_because(reason)), "unverified; " + std::string(sentence))
        << reason;
  }
  SessionTimeAnchor anchor = suspect_because("erratic");
  anchor.sync_offset_evidence = evidence_with_reason(7);  // a reason that is no string counts as none
  EXPECT_EQ(describe_session_time_anchor(anchor),
            "unverified; the GPS time seed of this recording contradicts the device clock");
  anchor.sync_offset_evidence = json::JsonValue("erratic");  // not an object
  EXPECT_EQ(describe_session_time_anchor(anchor),
            "unverified; the GPS time seed of this recording contradicts the device clock");
}

// The offset of two hours and the quarter second are there to show up in set_at: it is written in
// UTC, as 16:00:00.25Z, without padding zeros in the fraction.
DateTime run_time() { return *parse_rfc3339("2024-05-04T18:00:00.25+02:00"); }

// Keys come out sorted, and values the judgement lacks, such as precision_s or lateness_date, are
// left out instead of written as null. The spread is rounded to a whole number but stays a
// floating-point value: 443.9 becomes 444.0.
TEST(AnchorEvidence, CheckedWithADayBasis) {
  AnchorJudgement judgement;
  judgement.fidelity = TimeSyncFidelity::gps;
  judgement.reason = AnchorReason::checked;
  judgement.basis = AnchorBasis{.residual_ms = -700, .median_ms = 3'600'700, .spread_ms = 443.9, .n = 8};
  EXPECT_EQ(
      json::write_value(anchor_evidence_json(judgement, run_time())),
      R"({"basis":"day","median_ms":3600700,"n":8,"reason":"checked","residual_ms":-700,)"
      R"("rule":"device_clock","rule_version":2,"set_at":"2024-05-04T16:00:00.25Z","spread_ms":444.0})");
}

// The evidence explains a correction but does not repeat it: sync_offset_ms, offset_source and the
// fidelity are set here and do not appear in the JSON.
TEST(AnchorEvidence, CorrectionFromANeighbourDay) {
  AnchorJudgement judgement;
  judgement.fidelity = TimeSyncFidelity::suspect;
  judgement.reason = AnchorReason::seed_corrected;
  judgement.sync_offset_ms = 120'000;
  judgement.precision_s = 4.0;
  judgement.offset_source = "auto";
  judgement.basis = AnchorBasis{.residual_ms = 120'000,
                                .track_offset_min = 120,
                                .median_ms = 700,
                                .spread_ms = std::numeric_limits<double>::quiet_NaN(),
                                .n = 3,
                                .lateness_date = year_month_day{2024y, May, 3d},
                                .kind = AnchorBasis::Kind::lateness};
  EXPECT_EQ(json::write_value(anchor_evidence_json(judgement, run_time())),
            R"({"basis":"lateness","lateness_date":"2024-05-03","median_ms":700,"n":3,"precision_s":4.0,)"
            R"("reason":"seed_corrected","residual_ms":120000,"rule":"device_clock","rule_version":2,)"
            R"("set_at":"2024-05-04T16:00:00.25Z","spread_ms":null,"track_offset_min":120})");
}

TEST(AnchorEvidence, WithoutBasisOnlyTheRule) {
  AnchorJudgement judgement;
  judgement.fidelity = TimeSyncFidelity::none;
  judgement.reason = AnchorReason::no_gps_time;
  DateTime far = run_time();
  // The year becomes 10024, which the four-digit year of the timestamp format cannot hold, so
  // set_at is null while the rest is still written.
  far.utc += years(8000);  // past the year 9999: no text
  EXPECT_EQ(json::write_value(anchor_evidence_json(judgement, far)),
            R"({"reason":"no_gps_time","rule":"device_clock","rule_version":2,"set_at":null})");
}

}  // namespace
}  // namespace corvale_core
