// Line marks and landmark records: written forms, both read forms, the reading refusals, the
// landmark distance, offset and spread, and the landmark check step by step.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "landmarks.hpp"
#include "line_marks.hpp"
#include "line_records_helpers.hpp"
#include "testkit/numbers.hpp"

namespace corvale_core {
namespace {

using testkit::kNaN;

using record_checks::read_error;
using line_records_test::expect_round_trip;

TEST(LandmarkRecords, RoundTripInBothForms) {
  // The arguments are the value, its object form and its array form. The object form is also the
  // written one, so whole floats carry ".0" there, while the array form may give them as plain
  // integers.
  expect_round_trip(LineMarkPick{3, 12.5}, R"({"lap_number":3,"video_s":12.5})", "[3,12.5]");
  // A negative lap number goes through, because reading and writing check the type of a member and
  // not its range.
  expect_round_trip(
      LineMark{-2, 40.5, 50.5, 45.5, 9.25, 0.0},
      R"({"lap_number":-2,"video_s":40.5,"elapsed_s":50.5,"lat":45.5,"lon":9.25,"heading_deg":0.0})",
      "[-2,40.5,50.5,45.5,9.25,0]");
  const LandmarkPick pick{4, 61.25, 50.0, 8.0001};
  expect_round_trip(pick, R"({"lap_number":4,"video_s":61.25,"lat":50.0,"lon":8.0001})",
                    "[4,61.25,50,8.0001]");
  expect_round_trip(Anchor{100.25, 40.5}, R"({"elapsed_s":100.25,"video_s":40.5})", "[100.25,40.5]");
  // The numbers belong together: 71.25 - 61.25 = 10.0 s, and 0.00001 degrees of latitude are
  // 1.1132 m.
  const LandmarkMatch match{pick, 71.25, 50.00001, 8.0001, 1.1132, 10.0};
  expect_round_trip(match,
                    R"({"pick":{"lap_number":4,"video_s":61.25,"lat":50.0,"lon":8.0001},"elapsed_s":71.25,)"
                    R"("lat":50.00001,"lon":8.0001,"distance_m":1.1132,"offset_s":10.0})",
                    "[[4,61.25,50,8.0001],71.25,50.00001,8.0001,1.1132,10]");
  // The array form here holds an object for the match, with its members in reverse order. The two
  // forms may be mixed at different depths of one text.
  expect_round_trip(
      LandmarkSync{{{71.25, 61.25}}, {match}, 10.0, 0.0},
      R"({"anchors":[{"elapsed_s":71.25,"video_s":61.25}],"matches":[{"pick":{"lap_number":4,)"
      R"("video_s":61.25,"lat":50.0,"lon":8.0001},"elapsed_s":71.25,"lat":50.00001,"lon":8.0001,)"
      R"("distance_m":1.1132,"offset_s":10.0}],"offset_s":10.0,"spread_s":0.0})",
      R"([[[71.25,61.25]],[{"offset_s":10,"distance_m":1.1132,"lon":8.0001,"lat":50.00001,)"
      R"("elapsed_s":71.25,"pick":{"lon":8.0001,"lat":50,"video_s":61.25,"lap_number":4}}],10,0])");
  expect_round_trip(CorrectionDraft{{pick}, {{3, 12.5}, {5, 80.0}}, -2.5},
                    R"({"landmarks":[{"lap_number":4,"video_s":61.25,"lat":50.0,"lon":8.0001}],)"
                    R"("line_marks":[{"lap_number":3,"video_s":12.5},{"lap_number":5,"video_s":80.0}],)"
                    R"("rotation_deg":-2.5})",
                    "[[[4,61.25,50,8.0001]],[[3,12.5],[5,80]],-2.5]");
}

TEST(LandmarkRecords, EmptyDraftReadsWithoutRotationAndWritesItAsZero) {
  // The array form has two elements and not three: the rotation comes last and may be left off,
  // which reads as 0.
  expect_round_trip(CorrectionDraft{}, R"({"landmarks":[],"line_marks":[],"rotation_deg":0.0})", "[[],[]]");
  EXPECT_EQ(json::parse<CorrectionDraft>(R"({"line_marks":[],"landmarks":[]})").value(), CorrectionDraft{});
  // The draft writes a zero rotation and keeps its sign. The line evidence differs, as it leaves a
  // rotation of -0.0 out of its text.
  EXPECT_EQ(json::to_json(CorrectionDraft{{}, {}, -0.0}).value(),
            R"({"landmarks":[],"line_marks":[],"rotation_deg":-0.0})");
}

TEST(LandmarkRecords, ReadingAcceptsWhatTheFormsAllow) {
  const LineMarkPick pick{3, 12.5};
  EXPECT_EQ(json::parse<LineMarkPick>(R"({"video_s":12.5,"lap_number":3})").value(), pick);
  // An unknown member is skipped together with everything nested inside it.
  EXPECT_EQ(json::parse<LineMarkPick>(R"({"lap_number":3,"extra":{"a":[1,[2,{}]]},"video_s":12.5})").value(),
            pick);
  EXPECT_EQ(json::parse<LineMarkPick>("\n[ 3 ,\t12.5 ]\r\n").value(), pick);
  // The ends of the 32-bit range are still accepted. The literal 2147483648 has a type wider than
  // int, and the braces allow the narrowing because the constant fits.
  EXPECT_EQ(json::parse<LineMarkPick>("[-2147483648,2]").value(), (LineMarkPick{-2147483648, 2.0}));
  EXPECT_EQ(json::parse<LineMarkPick>("[2147483647,1e2]").value(), (LineMarkPick{2147483647, 100.0}));
  // The elements of one array may differ in form. The second one names its members in the other
  // order, so it must be matched by name to give {3.0, 2.0}.
  EXPECT_EQ(json::parse<std::vector<Anchor>>(R"([[1,0],{"video_s":2,"elapsed_s":3}])").value(),
            (std::vector<Anchor>{{1.0, 0.0}, {3.0, 2.0}}));
}

TEST(LandmarkRecords, RefusalsNameTheFaultAndThePlace) {
  struct Case {
    // A function pointer lets one table hold readers for different record types.
    std::string (*read)(std::string_view);
    std::string_view text;
    std::string expected;
  };
  // Columns count from 1 and mostly point at the last character read. The duplicate `lap_number`
  // ends at column 28: 16 characters up to the first comma, then 12 for the quoted name. An array
  // that is too short is reported at its closing bracket, one that is too long at its first extra
  // element. The draft's message speaks of 3 elements although two are enough.
  const Case cases[] = {
      {read_error<LineMarkPick>, R"({"lap_number":3,"lap_number":4,"video_s":1})",
       "duplicate field `lap_number` at line 1 column 28"},
      {read_error<LineMarkPick>, R"({"lap_number":3.0,"video_s":1})",
       "invalid type: floating point `3.0`, expected i32 at line 1 column 17"},
      {read_error<LineMarkPick>, R"({"lap_number":3e0,"video_s":1})",
       "invalid type: floating point `3.0`, expected i32 at line 1 column 17"},
      {read_error<LineMarkPick>, R"({"lap_number":2147483648,"video_s":1})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 24"},
      {read_error<LineMarkPick>, R"({"lap_number":"3","video_s":1})",
       "invalid type: string \"3\", expected i32 at line 1 column 17"},
      {read_error<LineMarkPick>, R"({"lap_number":3,"video_s":null})",
       "invalid type: null, expected f64 at line 1 column 30"},
      {read_error<LineMarkPick>, "[3]",
       "invalid length 1, expected struct LineMarkPick with 2 elements at line 1 column 3"},
      {read_error<LineMarkPick>, "[3,1,2]", "trailing characters at line 1 column 6"},
      {read_error<LineMarkPick>, "3",
       "invalid type: integer `3`, expected struct LineMarkPick at line 1 column 1"},
      {read_error<LineMarkPick>, "[3,1] [", "trailing characters at line 1 column 7"},
      {read_error<LineMark>, R"({"lap_number":1,"video_s":1,"elapsed_s":2,"heading_deg":3})",
       "missing field `lat` at line 1 column 58"},
      {read_error<LineMark>, "[1,1,2,3,4]",
       "invalid length 5, expected struct LineMark with 6 elements at line 1 column 11"},
      {read_error<LandmarkPick>, "[1,2,3]",
       "invalid length 3, expected struct LandmarkPick with 4 elements at line 1 column 7"},
      {read_error<LandmarkMatch>, "[[1,2,3,4],5,6,7,8]",
       "invalid length 5, expected struct LandmarkMatch with 6 elements at line 1 column 19"},
      {read_error<LandmarkMatch>, "[[1,2,3],5,6,7,8,9]",
       "invalid length 3, expected struct LandmarkPick with 4 elements at line 1 column 8"},
      {read_error<LandmarkMatch>, "[null,5,6,7,8,9]",
       "invalid type: null, expected struct LandmarkPick at line 1 column 5"},
      {read_error<LandmarkSync>, "[[],[],1]",
       "invalid length 3, expected struct LandmarkSync with 4 elements at line 1 column 9"},
      {read_error<LandmarkSync>, R"({"anchors":{},"matches":[],"offset_s":1,"spread_s":0})",
       "invalid type: map, expected a sequence at line 1 column 11"},
      {read_error<LandmarkSync>, R"({"anchors":[[1]],"matches":[],"offset_s":1,"spread_s":0})",
       "invalid length 1, expected struct Anchor with 2 elements at line 1 column 15"},
      {read_error<Anchor>, "[]", "invalid length 0, expected struct Anchor with 2 elements at line 1 column 2"},
      {read_error<CorrectionDraft>, "[[]]",
       "invalid length 1, expected struct CorrectionDraft with 3 elements at line 1 column 4"},
      {read_error<CorrectionDraft>, "[[],[],0,1]", "trailing characters at line 1 column 10"},
      {read_error<CorrectionDraft>, R"({"landmarks":[],"line_marks":[],"rotation_deg":null})",
       "invalid type: null, expected f64 at line 1 column 51"},
      {read_error<CorrectionDraft>, R"({"landmarks":[]})", "missing field `line_marks` at line 1 column 16"},
      {read_error<CorrectionDraft>, "true",
       "invalid type: boolean `true`, expected struct CorrectionDraft at line 1 column 4"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.expected) << c.text;
}

TEST(LandmarkRecords, StoredFormsRefuseFloatsThatAreNotFinite) {
  // The plain writer turns NaN into null without complaint. The stored writers below refuse
  // instead and name the place.
  EXPECT_EQ(json::to_json(std::vector<Anchor>{{1.0, kNaN}}).value(), R"([{"elapsed_s":1.0,"video_s":null}])");
  EXPECT_EQ(write_anchors({{1.0, 2.0}, {3.0, 4.0}}).value(),
            R"([{"elapsed_s":1.0,"video_s":2.0},{"elapsed_s":3.0,"video_s":4.0}])");
  // The path starts with the index because the stored text is itself an array.
  EXPECT_EQ(write_anchors({{1.0, 2.0}, {std::numeric_limits<double>::infinity(), 4.0}}).error().message,
            "a number that is not finite cannot be stored: `[1].elapsed_s`");
  CorrectionDraft draft{{{1, 2.0, 3.0, 4.0}}, {{1, 2.0}}, 0.0};
  EXPECT_TRUE(write_correction_draft(draft));
  draft.landmarks[0].lat = kNaN;
  EXPECT_EQ(write_correction_draft(draft).error().message,
            "a number that is not finite cannot be stored: `landmarks[0].lat`");
  // The latitude is made finite again first, so the refusal that follows can only come from the
  // rotation.
  draft.landmarks[0].lat = 3.0;
  draft.rotation_deg = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(write_correction_draft(draft).error().message,
            "a number that is not finite cannot be stored: `rotation_deg`");
}

TEST(LandmarkRecords, LineMarkRanges) {
  // This mark sits on the limits: video and session time 0, the south pole, longitude 180 and
  // heading 0 are all still in range.
  const LineMark good{1, 0.0, 0.0, -90.0, 180.0, 0.0};
  EXPECT_TRUE(line_mark_in_range(good, 60.0));
  // Each change breaks one member and leaves the others in range, so a failure points to a single
  // rule.
  const std::pair<std::string_view, std::function<void(LineMark&)>> bad[] = {
      {"video before the start", [](LineMark& m) { m.video_s = -0.001; }},
      {"video past the end", [](LineMark& m) { m.video_s = 60.001; }},
      {"video NaN", [](LineMark& m) { m.video_s = kNaN; }},
      {"negative session time", [](LineMark& m) { m.elapsed_s = -1e-9; }},
      {"latitude", [](LineMark& m) { m.lat = 90.5; }},
      {"longitude", [](LineMark& m) { m.lon = -180.5; }},
      {"heading 360", [](LineMark& m) { m.heading_deg = 360.0; }},
      {"heading negative", [](LineMark& m) { m.heading_deg = -0.1; }},
  };
  for (const auto& [name, change] : bad) {
    LineMark mark = good;
    change(mark);
    EXPECT_FALSE(line_mark_in_range(mark, 60.0)) << name;
  }
  // These are the limits at the other end. A video time equal to the duration passes, session time
  // has no upper bound near the recording's length, and the heading may come close to 360 but not
  // reach it.
  EXPECT_TRUE(line_mark_in_range(LineMark{1, 60.0, 1e9, 90.0, -180.0, 359.999}, 60.0));
}

TEST(LandmarkRecords, DistanceOffsetAndSpread) {
  // A difference in longitude is scaled by the cosine of the latitude: 11.132 m at the equator
  // becomes about 7.156 m at 50 degrees.
  EXPECT_NEAR(landmark_distance_m(50.0, 8.0, 50.0, 8.0001), 0.0001 * 111320 * std::cos(50.0 * M_PI / 180),
              1e-9);
  EXPECT_NEAR(landmark_distance_m(50.0, 8.0, 50.0, 8.0001), 7.1556, 1e-4);
  // The expected value has no cosine factor, and the comparison is too tight to hide one taken at
  // latitude 0.0003. The scale therefore comes from the first point's latitude, where the cosine
  // is 1. The distance is about 55.66 m.
  EXPECT_DOUBLE_EQ(landmark_distance_m(0.0, 0.0, 0.0003, 0.0004),
                   std::hypot(0.0004 * 111320, 0.0003 * 111320));

  std::vector<LandmarkMatch> matches(3);
  matches[0].offset_s = 10.00;
  matches[1].offset_s = 10.05;
  matches[2].offset_s = 10.08;
  LandmarkOffset summary = landmark_offset(matches);
  // The offset is the plain mean, (10.00 + 10.05 + 10.08) / 3.
  EXPECT_NEAR(summary.offset_s, 10.043333333333333, 1e-12);
  // The spread is the largest offset minus the smallest, not a deviation from the mean.
  EXPECT_NEAR(summary.spread_s, 0.08, 1e-12);
  matches.emplace_back().offset_s = 10.11;
  EXPECT_NEAR(landmark_offset(matches).spread_s, 0.11, 1e-12);
  // No matches give 0 instead of a division by zero.
  EXPECT_EQ(landmark_offset({}).offset_s, 0.0);
}

// ---- the landmark check

constexpr double kDuration = 120.0;

// A sound sync of matches whose offsets are the given ones, 20 s apart in video time, each match
// a few metres from its spot.
LandmarkSync sound_sync(const std::vector<double>& offsets) {
  LandmarkSync sync;
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    LandmarkMatch m;
    // Video times run 10, 30, 50 and so on, so six matches fit into the 120 s recording. A longer
    // list needs its times squeezed afterwards.
    m.pick = {static_cast<std::int32_t>(i + 1), 10.0 + 20.0 * static_cast<double>(i), 50.0, 8.0};
    m.elapsed_s = m.pick.video_s + offsets[i];
    // The matched point lies about 3.1 m from the spot, well below the 25 m limit.
    m.lat = 50.00002;
    m.lon = 8.00003;
    m.distance_m = landmark_distance_m(m.pick.lat, m.pick.lon, m.lat, m.lon);
    // The offset is taken from the two times again and not copied from the input, because adding
    // and subtracting can change the last bits and the check compares it with these times.
    m.offset_s = m.elapsed_s - m.pick.video_s;
    sync.matches.push_back(m);
  }
  // The summary can only be taken once the matches are complete, and the anchors below need its
  // offset.
  const LandmarkOffset summary = landmark_offset(sync.matches);
  sync.offset_s = summary.offset_s;
  sync.spread_s = summary.spread_s;
  // Anchors carry the mean offset and not that of their own match. With 10.00, 10.05 and 10.08 the
  // first anchor is at about 20.043 s, while the first match is at 20.0 s.
  for (const LandmarkMatch& m : sync.matches)
    sync.anchors.push_back({m.pick.video_s + sync.offset_s, m.pick.video_s});
  return sync;
}

TEST(LandmarkCheck, SoundSyncsPass) {
  EXPECT_TRUE(check_landmark_sync(sound_sync({10.0, 10.0}), kDuration));
  EXPECT_TRUE(check_landmark_sync(sound_sync({10.00, 10.05, 10.08}), kDuration));
  // A negative offset means that session time is behind video time: 5.0 s at video time 10. The
  // spread is right at the 0.100 s limit.
  EXPECT_TRUE(check_landmark_sync(sound_sync({-5.0, -4.9}), kDuration));
  // A pick at the very end of the recording, a match 25 m from its spot.
  LandmarkSync edge = sound_sync({1.0, 1.0});
  edge.matches[1].pick.video_s = kDuration;
  // The session time has to follow the moved pick, or the match would no longer give its offset of
  // 1 s.
  edge.matches[1].elapsed_s = kDuration + 1.0;
  edge.matches[1].lat = 50.0 + 25.0 / 111320;
  edge.matches[1].lon = 8.0;
  // The stored distance is compared with the coordinates, so it is computed again after the move.
  edge.matches[1].distance_m = landmark_distance_m(50.0, 8.0, edge.matches[1].lat, 8.0);
  edge.anchors[1] = {kDuration + 1.0, kDuration};
  EXPECT_TRUE(check_landmark_sync(edge, kDuration));
}

TEST(LandmarkCheck, EachStepRefusesWithItsSentence) {
  struct Case {
    std::string_view name;
    double duration;
    // Each change is applied to a sound sync with both offsets at 10 s: matches at video 10 and
    // 30, session 20 and 40, and anchors at the same times.
    std::function<void(LandmarkSync&)> change;
    std::string expected;
  };
  // Used where the duration alone causes the refusal. At 25 s, for instance, the anchor at video
  // time 30 lies outside the recording.
  const auto noop = [](LandmarkSync&) {};
  // Several cases break two rules at once and so pin the order. A distance of 25.0001 m also
  // disagrees with its coordinates, yet the limit is reported first. Where one match is missing,
  // both anchors remain, so the anchor count does not refuse before the match count.
  const Case cases[] = {
      {"zero duration", 0.0, noop, "The recording must have a finite, positive duration."},
      {"NaN duration", kNaN, noop, "The recording must have a finite, positive duration."},
      {"one anchor", kDuration, [](LandmarkSync& s) { s.anchors.pop_back(); },
       "At least two landmark anchors are required."},
      {"anchor NaN", kDuration, [](LandmarkSync& s) { s.anchors[1].elapsed_s = kNaN; },
       "each sync point must be a finite time"},
      {"anchors back in video", kDuration, [](LandmarkSync& s) { std::swap(s.anchors[0], s.anchors[1]); },
       "each sync point must move forward in both the video and the session"},
      {"anchors equal in session", kDuration,
       [](LandmarkSync& s) { s.anchors[1].elapsed_s = s.anchors[0].elapsed_s; },
       "each sync point must move forward in both the video and the session"},
      {"anchor past the end", 25.0, noop, "The landmark anchors do not carry the reported offset."},
      {"anchor off the offset", kDuration, [](LandmarkSync& s) { s.anchors[1].elapsed_s += 2e-7; },
       "The landmark anchors do not carry the reported offset."},
      {"match before session", kDuration, [](LandmarkSync& s) { s.matches[0].elapsed_s = -0.5; },
       "The landmark matches contain invalid evidence."},
      {"spot latitude", kDuration, [](LandmarkSync& s) { s.matches[1].pick.lat = 91.0; },
       "The landmark matches contain invalid evidence."},
      {"point longitude", kDuration, [](LandmarkSync& s) { s.matches[1].lon = kNaN; },
       "The landmark matches contain invalid evidence."},
      {"distance over 25 m", kDuration, [](LandmarkSync& s) { s.matches[0].distance_m = 25.0001; },
       "The landmark matches contain invalid evidence."},
      {"offset off its times", kDuration, [](LandmarkSync& s) { s.matches[0].offset_s += 1e-6; },
       "The landmark matches contain invalid evidence."},
      {"same passage", kDuration,
       [](LandmarkSync& s) {
         // Exactly 0.5 s apart still counts as the same passage. Both times move together, so the
         // offset stays 10 s and the evidence check before this one passes.
         s.matches[1].pick.video_s = s.matches[0].pick.video_s + 0.5;
         s.matches[1].elapsed_s = s.matches[0].elapsed_s + 0.5;
         s.anchors[1] = {s.anchors[0].elapsed_s + 0.5, s.anchors[0].video_s + 0.5};
       },
       "The landmark references do not describe independent passages."},
      {"distance disagrees", kDuration, [](LandmarkSync& s) { s.matches[1].distance_m += 1e-6; },
       "The landmark distances do not agree with their coordinates."},
      {"one match", kDuration, [](LandmarkSync& s) { s.matches.pop_back(); },
       "Choose between 2 and 20 independent landmark references."},
      {"spread too wide", kDuration,
       [](LandmarkSync& s) {
         // The reported offset is now wrong as well, since the mean has become 10.055 s. The
         // timing sentence still comes, so the spread is judged before the summary.
         s.matches[1].elapsed_s += 0.11;
         s.matches[1].offset_s = s.matches[1].elapsed_s - s.matches[1].pick.video_s;
       },
       "The landmark timings disagree by 0.110 s (maximum 0.100 s). Check the chosen frames and laps."},
      {"summary offset", kDuration,
       [](LandmarkSync& s) {
         // The anchors move along with the offset. Otherwise the anchor check, which comes
         // earlier, would refuse the sync first.
         s.offset_s += 0.01;
         for (Anchor& a : s.anchors) a.elapsed_s += 0.01;
       },
       "The landmark summary does not agree with its evidence."},
      {"summary spread", kDuration, [](LandmarkSync& s) { s.spread_s = kNaN; },
       "The landmark summary does not agree with its evidence."},
  };
  for (const Case& c : cases) {
    // A fresh sync for each case keeps one change from leaking into the next.
    LandmarkSync sync = sound_sync({10.0, 10.0});
    c.change(sync);
    const auto checked = check_landmark_sync(sync, c.duration);
    // This must stop the test, because error() may not be read from a result that holds a value.
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), c.expected) << c.name;
  }
}

TEST(LandmarkCheck, MatchCountAndSpreadLimits) {
  std::vector<double> offsets(20, 3.0);
  LandmarkSync twenty = sound_sync(offsets);
  // The helper spaces 20 picks up to video time 390, past the 120 s recording. Divided by 4 they
  // run from 2.5 to 97.5 s, 5 s apart and so still separate passages.
  for (LandmarkMatch& m : twenty.matches) m.pick.video_s /= 4.0;  // 20 picks inside the recording
  // Dividing the video times broke the session times and the anchors, so both are rebuilt here.
  // The offset of 3 s and the distances are untouched.
  for (LandmarkMatch& m : twenty.matches) m.elapsed_s = m.pick.video_s + 3.0;
  for (std::size_t i = 0; i < twenty.anchors.size(); ++i)
    twenty.anchors[i] = {twenty.matches[i].elapsed_s, twenty.matches[i].pick.video_s};
  EXPECT_TRUE(check_landmark_sync(twenty, kDuration));
  LandmarkMatch extra = twenty.matches.back();
  // The extra match at video time 102.5 is inside the recording and a passage of its own, so its
  // only fault is being the 21st.
  extra.pick.video_s += 5.0;
  extra.elapsed_s += 5.0;
  twenty.matches.push_back(extra);
  EXPECT_EQ(check_landmark_sync(twenty, kDuration).error(),
            "Choose between 2 and 20 independent landmark references.");

  // The spread of 10.00, 10.05, 10.08 passes; a fourth at 10.11 makes it 0.11 s.
  EXPECT_EQ(check_landmark_sync(sound_sync({10.00, 10.05, 10.08, 10.11}), kDuration).error(),
            "The landmark timings disagree by 0.110 s (maximum 0.100 s). Check the chosen frames and laps.");
  // In binary the spread comes out about 1.4e-15 above 0.1, since 40.1 - 30 is not exactly 10.1.
  // It has to pass all the same, so the limit must leave room for rounding.
  EXPECT_TRUE(check_landmark_sync(sound_sync({10.00, 10.10}), kDuration));
}

}  // namespace
}  // namespace corvale_core
