// Line proposal evidence: golden stored and key forms (the key is a digest of the text, so one
// byte off would break stored keys), reading in both forms, the stored writers' refusal of
// floats that are not finite, and the validity rules in their order.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash.hpp"
#include "line_evidence.hpp"
#include "line_records_helpers.hpp"
#include "testkit/numbers.hpp"

namespace corvale_core {
namespace {

using testkit::kNaN;

using record_checks::read_error;

// The evidence read from `text`; a failed read fails the test with the reader's message.
LineProposalEvidence read_ok(std::string_view text) {
  auto read = read_line_proposal_evidence(text);
  if (!read) {
    // ADD_FAILURE records the failure and lets the test go on, so an empty record is returned
    // instead of dereferencing a failed read.
    ADD_FAILURE() << json::to_string(read.error()) << " in " << text;
    return {};
  }
  return *read;
}

// The id is fixed because it is part of the golden key text and therefore of its digest.
const Uuid kTrackId = parse_uuid("00000000-0000-4000-8000-000000000001").value();

// ---- golden texts

TEST(RealText, ShortestFormsAreStable) {
  // The text is the shortest one that reads back as the same double. Plain decimals run from
  // 0.00001 up to below 1e16; outside that range an exponent without a plus sign is used.
  // 9007199254740993 has no double of its own and becomes ...992 before it is written.
  const std::pair<double, std::string_view> golden[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {-2.5, "-2.5"},
      {12.5, "12.5"},
      {0.1, "0.1"},
      {0.30000000000000004, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {100.25, "100.25"},
      {-45.61803, "-45.61803"},
      {359.99999999999994, "359.99999999999994"},
      {123456.789, "123456.789"},
      {1e-5, "0.00001"},
      {-2e-5, "-0.00002"},
      {9.99e-6, "9.99e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1.2345e20, "1.2345e20"},
      {-1e300, "-1e300"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& [value, text] : golden) {
    EXPECT_EQ(json::to_json(value).value(), text);
    // Zero and -0.0 compare equal, so for that row only the text comparison above tells the sign.
    EXPECT_EQ(json::parse<double>(text).value(), value) << text;
  }
}

LineProposalEvidence golden_evidence() {
  LineProposalEvidence e;
  // The id is given in capitals without hyphens, while the stored form is lower case with hyphens.
  // The golden text thus also covers this normalising.
  e.id = parse_uuid("6F1C2A3B4D5E4F6081728394A5B6C7D8").value();
  e.created_at = "2026-05-01T10:00:00Z";
  // The second name contains a tab, quotes and a backslash, so the golden text fixes how each of
  // them is escaped.
  e.filenames = {"GX010042.MP4", "tab\there \"q\"\\"};
  e.duration_s = 600.5;
  e.line = {45.61803, 9.28113, 87.25, 12.0};
  e.method = "landmark";
  // These values only need to be distinct and exact in text. The record is not meant to pass the
  // validity check, which asks for three marks where this one has two.
  LandmarkMatch first{{2, 100.0, 45.6181, 9.2811}, 110.0, 45.61811, 9.28112, 1.5, 10.0};
  LandmarkMatch second{{3, 200.0, 45.6182, -9.2812}, 210.05, 45.61821, -9.28122, 0.25, 10.05};
  // The offset is the mean of 10.0 and 10.05, and the anchors carry it: 100.0 + 10.025 = 110.025.
  e.reliability = {{{110.025, 100.0}, {210.025, 200.0}}, {first, second}, 10.025, 0.05};
  e.marks = {{2, 150.0, 160.025, 45.61803, 9.28113, 87.5}, {4, 350.0, 360.025, 45.61804, 9.28114, 0.0}};
  e.spread_m = 0.75;
  return e;
}

// The members that the stored form and the key form share, from `filenames` on.
constexpr std::string_view kGoldenShared =
    R"("filenames":["GX010042.MP4","tab\there \"q\"\\"],"duration_s":600.5,)"
    R"("line":{"lat":45.61803,"lon":9.28113,"heading_deg":87.25,"width_m":12.0},"method":"landmark",)"
    R"("reliability":{"anchors":[{"elapsed_s":110.025,"video_s":100.0},{"elapsed_s":210.025,"video_s":200.0}],)"
    R"("matches":[{"pick":{"lap_number":2,"video_s":100.0,"lat":45.6181,"lon":9.2811},"elapsed_s":110.0,)"
    R"("lat":45.61811,"lon":9.28112,"distance_m":1.5,"offset_s":10.0},)"
    R"({"pick":{"lap_number":3,"video_s":200.0,"lat":45.6182,"lon":-9.2812},"elapsed_s":210.05,)"
    R"("lat":45.61821,"lon":-9.28122,"distance_m":0.25,"offset_s":10.05}],"offset_s":10.025,"spread_s":0.05},)"
    R"("marks":[{"lap_number":2,"video_s":150.0,"elapsed_s":160.025,"lat":45.61803,"lon":9.28113,"heading_deg":87.5},)"
    R"({"lap_number":4,"video_s":350.0,"elapsed_s":360.025,"lat":45.61804,"lon":9.28114,"heading_deg":0.0}],)"
    R"("spread_m":0.75,"distance_from_current_m":null})";

// A missing distance_from_current_m is written as null, whereas a missing gps_shift and a zero
// rotation_deg do not appear. Changing either habit would change the text of records already
// stored.
const std::string kGoldenStored =
    R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","created_at":"2026-05-01T10:00:00Z",)" +
    std::string(kGoldenShared);

// The key form leaves out id, created_at and gps_shift and starts with the track's id.
const std::string kGoldenKey =
    R"({"track_id":"00000000-0000-4000-8000-000000000001",)" + std::string(kGoldenShared);

// sha256 of kGoldenKey, computed apart from this program.
constexpr std::string_view kGoldenKeyDigest =
    "5405a0505710b570550515a955c50c3bd75f4cce7e3d60099277b8aea62b7746";

TEST(LineEvidence, GoldenStoredAndKeyForms) {
  const LineProposalEvidence e = golden_evidence();
  EXPECT_EQ(write_line_proposal_evidence(e).value(), kGoldenStored);
  // The text is compared before its digest, so a broken form shows up as a readable difference and
  // not just as another hash.
  EXPECT_EQ(write_line_proposal_key(e, kTrackId).value(), kGoldenKey);
  // The hash function is checked on the golden text by itself. If only the next line fails, the
  // key's text or the way it is hashed is at fault.
  EXPECT_EQ(sha256_hex(kGoldenKey), kGoldenKeyDigest);
  EXPECT_EQ(line_proposal_evidence_key(e, kTrackId).value(), kGoldenKeyDigest);
  EXPECT_EQ(read_ok(kGoldenStored), e);
}

TEST(LineEvidence, OptionalMembersInBothForms) {
  LineProposalEvidence e = golden_evidence();
  e.distance_from_current_m = 1e-7;
  e.gps_shift = GpsShift{0.00001, -0.00002};
  e.rotation_deg = 2.5;
  const std::string stored = write_line_proposal_evidence(e).value();
  // Cutting off "null}" leaves the text ending right after `"distance_from_current_m":`, ready for
  // another value and further members.
  const std::string body = kGoldenStored.substr(0, kGoldenStored.size() - std::string("null}").size());
  EXPECT_EQ(stored,
            std::string(body) + R"(1e-7,"gps_shift":{"lat":0.00001,"lon":-0.00002},"rotation_deg":2.5})");
  EXPECT_EQ(read_ok(stored), e);
  const std::string key = write_line_proposal_key(e, kTrackId).value();
  // The 5 is the length of "null}" again. The key takes up the distance and the rotation but skips
  // the shift that the stored form has between them.
  EXPECT_EQ(key, std::string(kGoldenKey.substr(0, kGoldenKey.size() - 5)) + R"(1e-7,"rotation_deg":2.5})");

  // Absent and null read alike; rotation_deg reads as 0 when absent and refuses null.
  const std::string without_distance =
      std::string(kGoldenStored.substr(0, kGoldenStored.find(",\"distance_from"))) + "}";
  EXPECT_EQ(read_ok(without_distance), golden_evidence());
  const std::string with_null_shift = std::string(body) + R"(null,"gps_shift":null})";
  EXPECT_EQ(read_ok(with_null_shift), golden_evidence());
  const std::string with_null_rotation = std::string(body) + R"(null,"rotation_deg":null})";
  EXPECT_EQ(
      json::to_string(read_line_proposal_evidence(with_null_rotation).error()),
      "invalid type: null, expected f64 at line 1 column " + std::to_string(with_null_rotation.size() - 1));
}

TEST(LineEvidence, KeyIgnoresIdTimeAndShift) {
  const std::string key = line_proposal_evidence_key(golden_evidence(), kTrackId).value();
  LineProposalEvidence other = golden_evidence();
  // A random id on each run is fine here, because the key must not depend on it.
  other.id = new_uuid_v4();
  other.created_at = "2027-01-01T00:00:00Z";
  other.gps_shift = GpsShift{1.0, 2.0};
  EXPECT_EQ(line_proposal_evidence_key(other, kTrackId).value(), key);
  // -0.0 equals 0, so it counts as no rotation and stays out of both texts.
  other.rotation_deg = -0.0;
  EXPECT_EQ(line_proposal_evidence_key(other, kTrackId).value(), key);
  EXPECT_EQ(write_line_proposal_evidence(other).value().find("rotation_deg"), std::string::npos);
  // There is no tolerance around zero. However small, a rotation that is not zero is written and
  // gives another key.
  other.rotation_deg = 1e-300;
  EXPECT_NE(line_proposal_evidence_key(other, kTrackId).value(), key);
  // The same evidence for another track must get a different key.
  EXPECT_NE(line_proposal_evidence_key(golden_evidence(), Uuid{}).value(), key);
}

TEST(LineEvidence, ArrayFormAndReadingRefusals) {
  // The text is left without its closing bracket so that each use can add its own ending. It stops
  // after the tenth element, the null distance.
  const std::string array_form = std::string(
      R"(["6F1C2A3B4D5E4F6081728394A5B6C7D8","2026-05-01T10:00:00Z",["GX010042.MP4","tab\there \"q\"\\"],600.5,)"
      R"([45.61803,9.28113,87.25,12],"landmark",)"
      R"([[[110.025,100],[210.025,200]],[[[2,100,45.6181,9.2811],110,45.61811,9.28112,1.5,10],)"
      R"([[3,200,45.6182,-9.2812],210.05,45.61821,-9.28122,0.25,10.05]],10.025,0.05],)"
      R"([[2,150,160.025,45.61803,9.28113,87.5],[4,350,360.025,45.61804,9.28114,0]],0.75,null)");
  // Ten elements are enough: the shift and the rotation come last and may be missing.
  EXPECT_EQ(read_ok(array_form + "]"), golden_evidence());
  LineProposalEvidence shifted = golden_evidence();
  shifted.gps_shift = GpsShift{1.0, 2.0};
  EXPECT_EQ(read_ok(array_form + ",[1,2]]"), shifted);
  // The array form goes by position, so a rotation without a shift needs null in the eleventh
  // place.
  shifted.gps_shift.reset();
  shifted.rotation_deg = -3.0;
  EXPECT_EQ(read_ok(array_form + ",null,-3]"), shifted);

  // Dropping the last element leaves nine. The distance may be missing from an object, but in an
  // array its place has to be filled.
  const std::string nine = array_form.substr(0, array_form.rfind(','));
  struct Case {
    std::string text;
    std::string expected;
  };
  // With all twelve places filled, the refusal points at the thirteenth element, nine characters
  // past array_form. When several members are missing, the first in the record's order is named:
  // with just an id and spread_m, that is created_at.
  const Case cases[] = {
      {nine + "]",
       "invalid length 9, expected struct LineProposalEvidence with 12 elements at line 1 column " +
           std::to_string(nine.size() + 1)},
      {array_form + ",null,0,1]",
       "trailing characters at line 1 column " + std::to_string(array_form.size() + 9)},
      {"7", "invalid type: integer `7`, expected struct LineProposalEvidence at line 1 column 1"},
      {R"({"id":"6f1c2a3b"})",
       "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 8 at line 1 column "
       "16"},
      {R"({"id":7})", "invalid type: integer `7`, expected a formatted UUID string at line 1 column 7"},
      {R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","created_at":"x","id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8"})",
       "duplicate field `id` at line 1 column 66"},
      {R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","created_at":"x","filenames":[1]})",
       "invalid type: integer `1`, expected a string at line 1 column 76"},
      {R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","created_at":"x","filenames":[]})",
       "missing field `duration_s` at line 1 column 77"},
      {R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","spread_m":1})",
       "missing field `created_at` at line 1 column 58"},
  };
  for (const Case& c : cases) EXPECT_EQ(read_error<LineProposalEvidence>(c.text), c.expected) << c.text;
}

TEST(LineEvidence, StoredFormsRefuseFloatsThatAreNotFinite) {
  // Each case pairs a change with the path the refusal must show, including the index inside a
  // list and the member inside a nested record.
  const std::pair<std::string_view, std::function<void(LineProposalEvidence&)>> cases[] = {
      {"rotation_deg", [](LineProposalEvidence& e) { e.rotation_deg = kNaN; }},
      {"distance_from_current_m", [](LineProposalEvidence& e) { e.distance_from_current_m = INFINITY; }},
      {"reliability.matches[1].pick.lat",
       [](LineProposalEvidence& e) { e.reliability.matches[1].pick.lat = kNaN; }},
      {"marks[1].heading_deg", [](LineProposalEvidence& e) { e.marks[1].heading_deg = -INFINITY; }},
      {"gps_shift.lon",
       [](LineProposalEvidence& e) {
         e.gps_shift = GpsShift{0.0, kNaN};
       }},
  };
  for (const auto& [path, change] : cases) {
    LineProposalEvidence e = golden_evidence();
    change(e);
    const std::string refusal = "a number that is not finite cannot be stored: `" + std::string(path) + "`";
    EXPECT_EQ(write_line_proposal_evidence(e).error().message, refusal);
    // The key never writes the shift, so a shift that is not finite stops the stored form but not
    // the key.
    if (path != "gps_shift.lon") {
      EXPECT_EQ(line_proposal_evidence_key(e, kTrackId).error().message, refusal);
    } else {
      EXPECT_TRUE(line_proposal_evidence_key(e, kTrackId));  // the shift is not part of the key
    }
  }
}

// ---- validity

constexpr double kMetresPerDegree = 111'320.0;
constexpr double kLat = 45.0;
// About 78,715 m per degree of longitude. It turns the spread of the marks from degrees into the
// metres that spread_m holds.
const double kEastScale = std::cos(kLat * 0.017453292519943295) * kMetresPerDegree;

// Sound evidence: a landmark offset of 10 s, three marks heading due east on laps 2 to 4 spread
// `spread_lon` degrees along the track, the line at their centre.
LineProposalEvidence sound_evidence(double spread_lon = 0.00002) {
  LineProposalEvidence e;
  e.id = new_uuid_v4();
  e.created_at = "2026-05-01T10:00:00Z";
  e.filenames = {"GX010042.MP4"};
  e.duration_s = 600.0;
  e.method = "landmark";
  for (int i = 0; i < 2; ++i) {
    LandmarkMatch m;
    // The picks are at video times 100 and 200 in laps 1 and 2, which puts the matches and anchors
    // at session times 110 and 210.
    m.pick = {i + 1, 100.0 + 100.0 * i, kLat, 9.0};
    m.elapsed_s = m.pick.video_s + 10.0;
    m.lat = kLat + 0.00002;
    m.lon = 9.00003;
    // The landmark check compares this with the coordinates, so it is computed with the same
    // function instead of being typed in.
    m.distance_m = landmark_distance_m(m.pick.lat, m.pick.lon, m.lat, m.lon);
    m.offset_s = 10.0;
    e.reliability.matches.push_back(m);
    e.reliability.anchors.push_back({m.elapsed_s, m.pick.video_s});
  }
  e.reliability.offset_s = 10.0;
  for (int i = 0; i < 3; ++i) {
    const double video_s = 150.0 + 100.0 * i;
    // The marks are at video times 150, 250 and 350 and carry the landmark offset of 10 s. They
    // are spaced evenly to the east, which is along the track for a heading of 90 degrees.
    e.marks.push_back({i + 2, video_s, video_s + 10.0, kLat, 9.0 + spread_lon * i / 2.0, 90.0});
  }
  // The line sits on the middle mark and points along the shared heading, as the agreement check
  // expects while rotation_deg is 0.
  e.line = {kLat, 9.0 + spread_lon / 2.0, 90.0, 12.0};
  // By default this is 0.00002 degrees, or about 1.57 m, below the 3 m limit.
  e.spread_m = spread_lon * kEastScale;
  e.distance_from_current_m = 1.25;
  return e;
}

TEST(LineEvidenceValidity, SoundEvidencePasses) {
  EXPECT_TRUE(check_line_proposal_evidence(sound_evidence(), std::nullopt));
  // 0.017 degrees of latitude are about 1.9 km, just within the 2 km allowed. Without a track
  // position, as in the line above, there is nothing to measure the line against.
  EXPECT_TRUE(check_line_proposal_evidence(sound_evidence(), TrackPosition{kLat + 0.017, 9.0}));
  // The key edge values of the rules.
  LineProposalEvidence edges = sound_evidence();
  // A fraction of a second and a written offset of +00:00 are accepted as UTC, not only the letter
  // Z.
  edges.created_at = "2026-05-01T10:00:00.5+00:00";
  // 255 bytes is the longest name allowed, and "..." is an ordinary name; just "." and ".." are
  // refused.
  edges.filenames = {std::string(255, 'a'), "...", "a.b"};
  edges.duration_s = 86400.0;
  edges.line.width_m = 200.0;
  // The distance is optional. The finite check applies when there is one.
  edges.distance_from_current_m.reset();
  EXPECT_TRUE(check_line_proposal_evidence(edges, std::nullopt));
  // A line turned by up to 30 degrees either way from the fitted heading.
  for (const double turn : {30.0, -30.0, 10.0}) {
    LineProposalEvidence turned = sound_evidence();
    turned.rotation_deg = turn;
    // The line's heading has to move by the same amount as the rotation says: 90 + 30 = 120, or 90
    // - 30 = 60.
    turned.line.heading_deg = 90.0 + turn;
    EXPECT_TRUE(check_line_proposal_evidence(turned, std::nullopt)) << turn;
  }
}

TEST(LineEvidenceValidity, RulesRefuseInOrder) {
  struct Case {
    std::string_view name;
    // Each change starts from sound_evidence(), so the first rule it breaks decides the sentence.
    std::function<void(LineProposalEvidence&)> change;
    std::string expected;
  };
  // The number in a name is the rule's place in the order. Some changes break later rules too: at
  // a duration of 150 s the marks at 250 and 350 are also past the end, yet the landmark check
  // speaks first. With marks[1] moved to lap 2, the laps are 2, 2 and 4, which makes two distinct
  // ones.
  const Case cases[] = {
      {"1 no time", [](auto& e) { e.created_at = "2026-05-01 10:00"; },
       "created_at must be an RFC3339 timestamp"},
      {"2 not UTC", [](auto& e) { e.created_at = "2026-05-01T10:00:00+02:00"; }, "created_at must use UTC"},
      {"3 no files", [](auto& e) { e.filenames.clear(); }, "filenames must contain 1 to 32 basenames"},
      {"3 33 files", [](auto& e) { e.filenames.assign(33, "a"); },
       "filenames must contain 1 to 32 basenames"},
      {"4 slash", [](auto& e) { e.filenames.push_back("dir/a.mp4"); },
       "filenames must contain basenames only"},
      {"4 backslash", [](auto& e) { e.filenames.push_back("dir\\a.mp4"); },
       "filenames must contain basenames only"},
      {"4 dots", [](auto& e) { e.filenames.push_back(".."); }, "filenames must contain basenames only"},
      {"4 dot", [](auto& e) { e.filenames.push_back("."); }, "filenames must contain basenames only"},
      {"4 empty", [](auto& e) { e.filenames.push_back(""); }, "filenames must contain basenames only"},
      {"4 256 bytes", [](auto& e) { e.filenames.push_back(std::string(256, 'a')); },
       "filenames must contain basenames only"},
      {"5 zero", [](auto& e) { e.duration_s = 0.0; }, "duration_s must be finite and between 0 and 86400"},
      {"5 over a day", [](auto& e) { e.duration_s = 86400.5; },
       "duration_s must be finite and between 0 and 86400"},
      {"6 method", [](auto& e) { e.method = "gps"; }, "method must be landmark"},
      {"7 latitude", [](auto& e) { e.line.lat = 90.5; }, "lat/lon out of range"},
      {"7 heading 360", [](auto& e) { e.line.heading_deg = 360.0; }, "heading_deg must be in [0, 360)"},
      {"7 narrow", [](auto& e) { e.line.width_m = 0.99; }, "width_m must be between 1 and 200"},
      {"7 wide", [](auto& e) { e.line.width_m = kNaN; }, "width_m must be between 1 and 200"},
      {"8 one anchor", [](auto& e) { e.reliability.anchors.pop_back(); },
       "at least two and at most twenty matched landmarks are required"},
      {"8 21 matches", [](auto& e) { e.reliability.matches.resize(21, e.reliability.matches[0]); },
       "at least two and at most twenty matched landmarks are required"},
      {"9 landmark check", [](auto& e) { e.reliability.spread_s = 0.01; },
       "The landmark summary does not agree with its evidence."},
      {"9 past the recording", [](auto& e) { e.duration_s = 150.0; },
       "The landmark anchors do not carry the reported offset."},
      {"10 two marks", [](auto& e) { e.marks.pop_back(); }, "three to 20 painted-line marks are required"},
      {"10 21 marks", [](auto& e) { e.marks.resize(21, e.marks[0]); },
       "three to 20 painted-line marks are required"},
      {"11 heading 360", [](auto& e) { e.marks[2].heading_deg = 360.0; },
       "painted-line marks contain invalid evidence"},
      {"11 video past the end",
       [](auto& e) {
         e.marks[2].video_s = 600.5;
         // Session time moves with video time, so the mark still carries the offset and its video
         // time past 600 s is the only fault.
         e.marks[2].elapsed_s = 610.5;
       },
       "painted-line marks contain invalid evidence"},
      {"12 offset", [](auto& e) { e.marks[1].elapsed_s += 2e-7; },
       "painted-line marks do not carry the landmark offset"},
      {"13.1 turn",
       [](auto& e) {
         e.rotation_deg = 30.5;
         // The heading is turned by the same 30.5 degrees, so line and rotation agree and the
         // limit is what refuses.
         e.line.heading_deg = 120.5;
       },
       "The line may be turned at most 30 degrees from square to the driving direction."},
      {"13.1 NaN turn", [](auto& e) { e.rotation_deg = kNaN; },
       "The line may be turned at most 30 degrees from square to the driving direction."},
      {"13.2 shared lap", [](auto& e) { e.marks[1].lap_number = 2; },
       "Painted-line evidence needs at least 3 distinct laps."},
      {"13.3 marks close",
       [](auto& e) {
         // The first mark is at 150.0, so these are exactly 1 s apart, which is still too close:
         // the distance must be greater than 1 s.
         e.marks[1].video_s = 151.0;
         e.marks[1].elapsed_s = 161.0;
       },
       "These marks are only 1.000s apart. Choose different crossings more than 1s apart, even when the lap "
       "labels differ."},
      {"13.4 spread", [](auto& e) { e.spread_m = kNaN; }, "The proposed line or spread is invalid."},
      {"13.5 directions",
       [](auto& e) {
         // Three headings 120 degrees apart cancel each other out, so they have no common
         // direction for the line to be compared with.
         e.marks[0].heading_deg = 0.0;
         e.marks[1].heading_deg = 120.0;
         e.marks[2].heading_deg = 240.0;
       },
       "The marked laps have conflicting travel directions. Check the selected laps and frames."},
      {"13.5 heading", [](auto& e) { e.line.heading_deg = 90.000001; },
       "The proposed line does not agree with its painted-line evidence."},
      {"13.5 turned without saying", [](auto& e) { e.line.heading_deg = 100.0; },
       "The proposed line does not agree with its painted-line evidence."},
      {"13.5 spread", [](auto& e) { e.spread_m += 1e-6; },
       "The proposed line does not agree with its painted-line evidence."},
      {"13.5 position along", [](auto& e) { e.line.lon += 0.0000002; },
       "The proposed line does not agree with its painted-line evidence."},
      {"14 distance", [](auto& e) { e.distance_from_current_m = INFINITY; },
       "distance_from_current_m must be finite"},
  };
  for (const Case& c : cases) {
    LineProposalEvidence e = sound_evidence();
    c.change(e);
    // No track position is passed, so the rule of 2 km stays out of this table.
    const auto checked = check_line_proposal_evidence(e, std::nullopt);
    // The test has to stop here if the evidence passes, since a result without an error has none
    // to read.
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), c.expected) << c.name;
  }
}

TEST(LineEvidenceValidity, LinePositionAndSpreadLimits) {
  // Across the track the line may sit anywhere; only its place along the track is checked.
  LineProposalEvidence across = sound_evidence();
  // The marks head east, so this moves the line about 11 m to the side without changing its place
  // along the track. A shift of only 1.6 cm along the track is refused in the table above.
  across.line.lat += 0.0001;
  EXPECT_TRUE(check_line_proposal_evidence(across, std::nullopt));

  // 2 km from the track's position, by the haversine formula.
  const double km2_lat = 2000.0 / 6371000.0 * 57.29577951308232;
  // The position shares the line's longitude, 9.00001, so latitude alone makes the distance: about
  // 1,998 m here and 2,002 m in the refused case.
  EXPECT_TRUE(check_line_proposal_evidence(sound_evidence(), TrackPosition{kLat - km2_lat * 0.999, 9.00001}));
  EXPECT_EQ(
      check_line_proposal_evidence(sound_evidence(), TrackPosition{kLat - km2_lat * 1.001, 9.00001}).error(),
      "the line must lie within 2 km of the track");

  // Marks 4 m apart along the track agree with the line but span too far.
  LineProposalEvidence wide = sound_evidence(4.0 / kEastScale);
  EXPECT_EQ(check_line_proposal_evidence(wide, std::nullopt).error(),
            "The line marks span 4.00m along the track (maximum 3m). Check the selected frames.");
  EXPECT_TRUE(check_line_proposal_evidence(sound_evidence(2.99 / kEastScale), std::nullopt));

  // Headings on both sides of north average to north.
  LineProposalEvidence north = sound_evidence(0.0);
  // A plain average of 340, 20 and 0 would be 120, pointing far off the track. The headings have
  // to be averaged as directions on a circle, which gives 0.
  north.marks[0].heading_deg = 340.0;
  north.marks[1].heading_deg = 20.0;
  north.marks[2].heading_deg = 0.0;
  north.line.heading_deg = 0.0;
  EXPECT_TRUE(check_line_proposal_evidence(north, std::nullopt));
  // 0 - 5 wraps round to 355, so the comparison with the turned heading has to work across north
  // as well.
  north.line.heading_deg = 355.0;
  north.rotation_deg = -5.0;
  EXPECT_TRUE(check_line_proposal_evidence(north, std::nullopt));
}

}  // namespace
}  // namespace corvale_core
