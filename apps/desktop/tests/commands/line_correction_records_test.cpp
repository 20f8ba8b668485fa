// The line-correction command records: arguments read from the page's JSON values with their exact
// refusals, the answers in declared order, the comparison of a shown preview with a fresh one,
// and the upload body of a proposal.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "commands/alignment_map.hpp"
#include "commands/dispatcher.hpp"
#include "commands/line_correction.hpp"
#include "platform/folders.hpp"
#include "shell/headless/headless_shell.hpp"
#include "sync/line_proposals.hpp"
#include "testkit/numbers.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_desktop::commands {
namespace {

using namespace corvale_desktop::sync;

using testkit::kNaN;

using corvale_core::record_checks::value_read;
using corvale_core::record_checks::value_read_error;

// value() throws on text that does not parse, so a mistyped id ends the test instead of comparing
// as some other id.
Uuid uuid(std::string_view text) { return corvale_core::parse_uuid(text).value(); }

// The numbers agree with each other: elapsed 10.0 less video 2.0 is the offset 8.0, in the match
// and for the whole sync. The spread is left at its default, which the answers below print as 0.0.
LandmarkSync small_sync() {
  LandmarkSync sync;
  sync.anchors = {{10.0, 2.0}};
  sync.matches = {{{1, 2.0, 45.5, 9.25}, 10.0, 45.5, 9.25, 1.5, 8.0}};
  sync.offset_s = 8.0;
  return sync;
}

// One mark lying on the line's own position, with no distance from a current line, so that member
// is written as null. Fractions such as 45.5 and 0.5 are exact in binary, which keeps the expected
// JSON text short.
LineMeasurement small_measurement() {
  return {{45.5, 9.25, 90.0, 12.0}, {{1, 2.0, 10.0, 45.5, 9.25, 90.0}}, 0.5, std::nullopt};
}

TEST(LineCorrectionRecords, ArgumentRecordsReadFromValues) {
  struct Case {
    std::string text;
    std::string expected;  // "read" or the reading error
  };
  // A record is read from an object by member name or from an array by position. The two wrong
  // array lengths answer differently: too few elements name the record and its count, too many
  // only say that fewer were expected. A null is no number, so it is refused like a string.
  const Case trims[] = {
      {R"({"start_s":1,"end_s":2.5})", "read"},
      {"[1,2.5]", "read"},
      {R"({"start_s":1,"end_s":2.5,"note":"x"})", "read"},  // unknown members are skipped
      {R"({"start_s":1})", "missing field `end_s`"},
      {"[1]", "invalid length 1, expected struct CorrectionTrim with 2 elements"},
      {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
      {R"({"start_s":"1","end_s":2})", "invalid type: string \"1\", expected f64"},
      {R"({"start_s":null,"end_s":2})", "invalid type: null, expected f64"},
      {"5", "invalid type: integer `5`, expected struct CorrectionTrim"},
  };
  for (const Case& c : trims) EXPECT_EQ(value_read_error<CorrectionTrim>(c.text), c.expected) << c.text;
  // The table shows only that reading succeeds; this holds the elements to their places, 1 as the
  // start and 2.5 as the end.
  EXPECT_EQ(value_read<CorrectionTrim>("[1,2.5]"), (CorrectionTrim{1.0, 2.5}));

  // Every member may be left out of an object, so {} reads, but an array needs all five places,
  // with null for an absent one. The id is accepted without hyphens, in braces or with the urn
  // prefix. Errors inside a nested record, such as the missing spread_m, come through without the
  // outer member's name.
  const Case previews[] = {
      {"{}", "read"},
      {"[null,null,null,null,null]", "read"},
      {R"({"track_id":"6F1C2A3B4D5E4F6081728394A5B6C7D8"})", "read"},
      {R"({"track_id":"{6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8}"})", "read"},
      {R"({"track_id":"urn:uuid:6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8"})", "read"},
      {"[]", "invalid length 0, expected struct LineCorrectionPreview with 5 elements"},
      {"[null,null,null,null]", "invalid length 4, expected struct LineCorrectionPreview with 5 elements"},
      {"[null,null,null,null,null,null]", "invalid length 6, expected fewer elements in array"},
      {R"({"track_id":5})", "invalid type: integer `5`, expected a formatted UUID string"},
      {R"({"sync":"x"})", "invalid type: string \"x\", expected struct LandmarkSync"},
      {R"({"measurement":{"line":[1,2,3,4],"marks":[]}})", "missing field `spread_m`"},
      {R"({"sync_error":false})", "invalid type: boolean `false`, expected a string"},
  };
  for (const Case& c : previews) EXPECT_EQ(value_read_error<LineCorrectionPreview>(c.text), c.expected) << c.text;
  // Only the opening of this message is held; what follows it is the parser's own detail.
  EXPECT_TRUE(value_read_error<LineCorrectionPreview>(R"({"track_id":"6f1c2a3b"})").starts_with("UUID parsing failed: "));
  // Ids are compared by value: capitals without hyphens give the same id as the hyphenated
  // lower-case form.
  EXPECT_EQ(value_read<LineCorrectionPreview>(R"({"track_id":"6F1C2A3B4D5E4F6081728394A5B6C7D8"})").track_id,
            uuid("6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8"));
}

TEST(LineCorrectionRecords, CommandArgumentsRefuseWithTheArgumentText) {
  shell::headless::HeadlessShell app("io.r7q.corvale.test",
                                     std::make_shared<platform::XdgFolders>(platform::fixed_environment({})));
  // A new Gather for each parameter, so each is judged alone on the same arguments and a refusal
  // of the draft cannot cover one of the preview or the trim.
  const auto refusal = [&](const auto& param, std::string_view args) -> std::string {
    Gather gather(app, "submit_line_correction", args);
    auto taken = param.take(gather);
    return taken ? "read" : taken.error();
  };
  struct Case {
    std::string_view args;
    std::string draft;
    std::string preview;
    std::string trim;
  };
  const std::string command = " for command `submit_line_correction`: ";
  // The first row gives the draft as an array of two lists, without its rotation, and it still
  // reads. The trim may be absent or null, but once given it must be complete: [0] is refused for
  // its length. For a missing required key the inner text names the command a second time.
  const Case cases[] = {
      {R"({"draft":[[],[]],"expectedPreview":{}})", "read", "read", "read"},
      {R"({"draft":{"line_marks":[]},"expectedPreview":[],"trim":null})",
       "invalid args `draft`" + command + "missing field `landmarks`",
       "invalid args `expectedPreview`" + command +
           "invalid length 0, expected struct LineCorrectionPreview with 5 elements",
       "read"},
      {R"({"trim":[0]})", "invalid args `draft`" + command + "command submit_line_correction missing required key draft",
       "invalid args `expectedPreview`" + command +
           "command submit_line_correction missing required key expectedPreview",
       "invalid args `trim`" + command + "invalid length 1, expected struct CorrectionTrim with 2 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal(record<CorrectionDraft>("draft"), c.args), c.draft) << c.args;
    EXPECT_EQ(refusal(record<LineCorrectionPreview>("expectedPreview"), c.args), c.preview) << c.args;
    EXPECT_EQ(refusal(optional_record<CorrectionTrim>("trim"), c.args), c.trim) << c.args;
  }
}

TEST(LineCorrectionRecords, AnswersInDeclaredOrder) {
  // Compares the written text and not a parsed value, because the order of members and the form of
  // numbers, 10.0 and not 10, are part of the answer.
  const auto text = [](const auto& record) { return json::to_json(record).value(); };
  // Only the id and one error are set. The other members must still appear, as null, so the page
  // finds the same five members in each answer.
  LineCorrectionPreview no_gps;
  no_gps.track_id = uuid("6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8");
  no_gps.sync_error = "Correction unavailable: this session has no local GPS telemetry.";
  EXPECT_EQ(text(no_gps),
            R"({"track_id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","sync":null,"measurement":null,)"
            R"("sync_error":"Correction unavailable: this session has no local GPS telemetry.","line_error":null})");

  const LineCorrectionPreview measured{std::nullopt, small_sync(), small_measurement(), std::nullopt, std::nullopt};
  EXPECT_EQ(text(measured),
            R"({"track_id":null,"sync":{"anchors":[{"elapsed_s":10.0,"video_s":2.0}],"matches":[{"pick":)"
            R"({"lap_number":1,"video_s":2.0,"lat":45.5,"lon":9.25},"elapsed_s":10.0,"lat":45.5,"lon":9.25,)"
            R"("distance_m":1.5,"offset_s":8.0}],"offset_s":8.0,"spread_s":0.0},"measurement":{"line":{"lat":45.5,)"
            R"("lon":9.25,"heading_deg":90.0,"width_m":12.0},"marks":[{"lap_number":1,"video_s":2.0,"elapsed_s":10.0,)"
            R"("lat":45.5,"lon":9.25,"heading_deg":90.0}],"spread_m":0.5,"distance_from_current_m":null},)"
            R"("sync_error":null,"line_error":null})");
  // As a JSON value the members come by key, nested ones too.
  EXPECT_EQ(json::write_value(json::to_value(measured.sync->matches[0]).value()),
            R"({"distance_m":1.5,"elapsed_s":10.0,"lat":45.5,"lon":9.25,"offset_s":8.0,)"
            R"("pick":{"lap_number":1,"lat":45.5,"lon":9.25,"video_s":2.0}})");

  // The preview's text is taken from no_gps, which was compared in full above, so this check is
  // about the members around it and their order.
  LineCorrectionState state{CorrectionDraft{}, no_gps, std::nullopt};
  EXPECT_EQ(text(state),
            R"({"draft":{"landmarks":[],"line_marks":[],"rotation_deg":0.0},"preview":)" + text(no_gps) +
                R"(,"proposal":null})");
  state.proposal = LineProposalStatus{uuid("00000000-0000-4000-8000-000000000002"), "failed", "HTTP 500", std::nullopt};
  // Searches for the proposal's part alone, as the rest was compared above. The two closing braces
  // at the end of the searched text also hold remote_state as the last member of the proposal, and
  // the proposal as the last of the state.
  EXPECT_NE(text(state).find(R"("proposal":{"id":"00000000-0000-4000-8000-000000000002","state":"failed",)"
                             R"("error":"HTTP 500","remote_state":null}})"),
            std::string::npos);
  EXPECT_EQ(text(LineProposalReceipt{uuid("00000000-0000-4000-8000-000000000002"), "awaiting_sign_in"}),
            R"({"proposal_id":"00000000-0000-4000-8000-000000000002","state":"awaiting_sign_in"})");

  EXPECT_EQ(text(AlignmentMapFacts{}), R"({"track_id":null,"track_name":null,"start_finish":null,"device_start":null})");
  // The width is NaN, which JSON cannot express, so it is written as null; the other numbers of
  // the same record are unaffected.
  const AlignmentMapFacts facts{"T-1", "Lonato", AlignmentStartFinish{45.5, 9.25, 90.0, kNaN, "admin"},
                                DeviceStart{45.5, 9.5}};
  EXPECT_EQ(text(facts), R"({"track_id":"T-1","track_name":"Lonato","start_finish":{"lat":45.5,"lon":9.25,)"
                         R"("heading_deg":90.0,"width_m":null,"source":"admin"},"device_start":{"lat":45.5,"lon":9.5}})");
}

// A preview sent back by the page must equal the fresh one by value. The spelling of numbers and
// ids, the order of members and unknown members make no difference, while the smallest change of a
// number does.
TEST(LineCorrectionRecords, ShownPreviewAgainstTheFreshOne) {
  const LineCorrectionPreview fresh{uuid("6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8"), small_sync(), small_measurement(),
                                    std::nullopt, std::nullopt};
  const std::string shown = json::to_json(fresh).value();
  struct Case {
    const char* what;
    std::string text;  // the expectedPreview argument as the page sends it
    bool same;
  };
  std::string rounded = shown;
  // The 14 replaced characters are exactly the text searched for, from the quote to the 5. Should
  // the fixture's spread change, find would miss and replace would throw, so the row cannot
  // quietly test an unchanged text.
  rounded.replace(rounded.find(R"("spread_m":0.5)"), 14, R"("spread_m":0.50001)");
  std::string spelled = shown;
  spelled.replace(spelled.find(R"("spread_m":0.5)"), 14, R"("spread_m":5e-1)");
  // The second row also leaves out sync_error, which reads the same as null. In the third, 5e-1 is
  // the same double as 0.5, whereas 0.50001 is another one. The empty object reads without error,
  // but its absent members differ from those of the fresh preview.
  const Case cases[] = {
      {"sent back as answered", shown, true},
      {"members in another order, one unknown member",
       R"({"line_error":null,"note":1,"measurement":)" + json::to_json(*fresh.measurement).value() +
           R"(,"sync":)" + json::to_json(*fresh.sync).value() +
           R"(,"track_id":"6F1C2A3B-4D5E-4F60-8172-8394A5B6C7D8"})",
       true},
      {"a number spelled otherwise", spelled, true},
      {"a rounded spread", rounded, false},
      {"an empty object", "{}", false},
  };
  for (const Case& c : cases) {
    auto expected = json::from_value<LineCorrectionPreview>(json::parse_json_value(c.text).value());
    // Stops here if the text cannot be read, so that a false result below always comes from the
    // comparison.
    ASSERT_TRUE(expected) << c.what << ": " << json::to_string(expected.error());
    const auto checked = check_expected_preview(*expected, fresh);
    EXPECT_EQ(checked.has_value(), c.same) << c.what;
    if (!checked) {
      EXPECT_EQ(checked.error(), kPreviewChanged);
    }
  }
  LineCorrectionPreview moved = fresh;
  // The next double after 45.5 is about 7e-15 degrees away, far less than any real movement of the
  // line. It must still count as a change: the comparison has no tolerance.
  moved.measurement->line.lat = std::nextafter(moved.measurement->line.lat, 90.0);
  EXPECT_FALSE(check_expected_preview(moved, fresh));
}

TEST(LineCorrectionRecords, UploadBody) {
  // The reliability part is left at its default, which explains the empty lists and zeros in the
  // expected head.
  LineProposalEvidence evidence;
  evidence.id = uuid("6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8");
  evidence.created_at = "2024-05-01T10:00:00Z";
  evidence.filenames = {"GX010001.MP4"};
  evidence.duration_s = 600.0;
  evidence.line = {45.5, 9.25, 90.0, 12.0};
  evidence.method = "landmark";
  evidence.spread_m = 0.5;
  // The session is no member of the evidence; it is passed separately and lands second in the
  // body, right after the proposal's id.
  const Uuid session = uuid("00000000-0000-4000-8000-000000000002");
  const std::string head =
      R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","session_id":"00000000-0000-4000-8000-000000000002",)"
      R"("created_at":"2024-05-01T10:00:00Z","filenames":["GX010001.MP4"],"duration_s":600.0,"line":{"lat":45.5,)"
      R"("lon":9.25,"heading_deg":90.0,"width_m":12.0},"method":"landmark","reliability":{"anchors":[],)"
      R"("matches":[],"offset_s":0.0,"spread_s":0.0},"marks":[],"spread_m":0.5,)";
  struct Case {
    const char* what;
    std::optional<corvale_core::GpsShift> gps_shift;
    double rotation_deg;
    std::optional<double> distance;
    std::string tail;
  };
  // The distance is written in each case, as null when absent, but the shift and the rotation
  // appear only when there is something to tell. Negative zero equals zero, so it is left out. NaN
  // does not equal zero, so the member is written, and its value becomes null.
  const Case cases[] = {
      {"no shift, no rotation", std::nullopt, 0.0, std::nullopt, R"("distance_from_current_m":null})"},
      {"negative zero rotation", std::nullopt, -0.0, 2.5, R"("distance_from_current_m":2.5})"},
      {"shift and rotation", corvale_core::GpsShift{0.5, -0.25}, 1.5, std::nullopt,
       R"("distance_from_current_m":null,"gps_shift":{"lat":0.5,"lon":-0.25},"rotation_deg":1.5})"},
      {"rotation that is not a number", std::nullopt, kNaN, std::nullopt,
       R"("distance_from_current_m":null,"rotation_deg":null})"},
  };
  for (const Case& c : cases) {
    // One evidence record serves all rows, so each row must set all three fields; otherwise the
    // shift of the third row would turn up in the fourth.
    evidence.gps_shift = c.gps_shift;
    evidence.rotation_deg = c.rotation_deg;
    evidence.distance_from_current_m = c.distance;
    EXPECT_EQ(write_line_proposal_upload(evidence, session), head + c.tail) << c.what;
  }
}

}  // namespace
}  // namespace corvale_desktop::commands
