// The session edit body with its three states and its refusals, the lap lookup by id text, and
// the small shared records.

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "answers/shared_records.hpp"
#include "seam/session_edit.hpp"
#include "seam_test_helpers.hpp"
#include "testkit/numbers.hpp"

namespace corvale_desktop::seam {
namespace {

using testkit::kNaN;

using namespace seam_test;
using namespace corvale_desktop::answers;
using json::ThreeState;

// The span borrows the characters without copying them, so it is valid only while the text behind
// it lives; the callers here pass literals.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SessionEditBody, ThreeStatesAndRefusals) {
  struct Case {
    std::string_view text;
    // Positional initialisers follow the body's order: latitude, longitude, racer, kart profile,
    // weather. An empty initialiser stands for a member that was not sent, which a ThreeState
    // keeps apart from an explicit null. The racer has no such third state, so a null racer reads
    // the same as `{}`. The array form fills members by position and leaves a missing tail unsent.
    SessionGpsShiftBody expected;
  };
  const Case read[] = {
      {"{}", {}},
      {R"({"weather":null})", {{}, {}, {}, {}, ThreeState<std::string>::null()}},
      {R"( {"gps_offset_lat":0,"gps_offset_lon":-1.5e-4,"racer":"Ann \"A\"","kart_profile_id":null} )",
       {ThreeState<double>::of(0.0), ThreeState<double>::of(-1.5e-4), std::string("Ann \"A\""),
        ThreeState<std::string>::null(), {}}},
      {R"([null,2])", {ThreeState<double>::null(), ThreeState<double>::of(2.0), {}, {}, {}}},
      {R"({"racer":null})", {}},
  };
  for (const Case& c : read) {
    auto body = read_session_patch_body(bytes(c.text));
    // Stops before the dereference below, which needs a body that was read.
    ASSERT_TRUE(body) << c.text << ": " << json::to_string(body.error());
    EXPECT_EQ(*body, c.expected) << c.text;
  }

  // The column tells where reading stopped. An unknown or repeated name is refused at the closing
  // quote of its key, before its value is read: in `{"Weather":"dry"}` that quote is character 10.
  // Five array elements are read, so the sixth, starting at character 21, counts as trailing. The
  // last text is not a raw literal because `\xff` has to become a single byte.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"Weather":"dry"})",
       "unknown field `Weather`, expected one of `gps_offset_lat`, `gps_offset_lon`, `racer`, `kart_profile_id`, "
       "`weather` at line 1 column 10"},
      {R"({"racer":"A","racer":"A"})", "duplicate field `racer` at line 1 column 20"},
      {R"({"racer":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"gps_offset_lat":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 21"},
      {R"({"gps_offset_lat":true})", "invalid type: boolean `true`, expected f64 at line 1 column 22"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"x", "expected value at line 1 column 1"},
      {"[1,2,null,null,null,null]", "trailing characters at line 1 column 21"},
      {"{\"racer\":\"\xff\"}", "invalid unicode code point at line 1 column 12"},
  };
  for (const auto& [text, error] : refused) {
    auto body = read_session_patch_body(bytes(text));
    ASSERT_FALSE(body) << text;
    EXPECT_EQ(json::to_string(body.error()), error) << text;
  }

  // The lap body reads the same numbers and refuses members it does not know.
  EXPECT_EQ(read_lap_gps_shift_body(bytes(R"({"gps_offset_lon":1})")).value(),
            (LapGpsShiftBody{{}, ThreeState<double>::of(1.0)}));
  EXPECT_EQ(json::to_string(read_lap_gps_shift_body(bytes(R"({"gps_offset_lon":1,"note":"x"})")).error()),
            "unknown field `note`, expected `gps_offset_lat` or `gps_offset_lon` at line 1 column 26");
  // A null counts as a first occurrence, so the second key is a duplicate even though no number
  // came before it.
  EXPECT_EQ(json::to_string(read_lap_gps_shift_body(bytes(R"({"gps_offset_lat":null,"gps_offset_lat":1})")).error()),
            "duplicate field `gps_offset_lat` at line 1 column 39");
}

TEST(SessionEditBody, LapLookupByIdText) {
  std::vector<corvale_core::session_telemetry::SessionDetailLap> laps(2);
  laps[0].id = std::string(kId2);
  laps[1].id = "6F1C2A3B-4D5E-4F60-8172-8394A5B6C7D8";  // as stored by an older import
  // A stored id matches whatever its letter case, but the asked text must be in lower case with
  // hyphens. The upper-case text below therefore finds nothing, although laps[1] stores exactly
  // those characters.
  EXPECT_TRUE(session_has_lap_text(laps, kId2));
  EXPECT_TRUE(session_has_lap_text(laps, kId1));
  EXPECT_FALSE(session_has_lap_text(laps, "6F1C2A3B-4D5E-4F60-8172-8394A5B6C7D8"));
  EXPECT_FALSE(session_has_lap_text(laps, "6f1c2a3b4d5e4f6081728394a5b6c7d8"));
  EXPECT_FALSE(session_has_lap_text(laps, ""));
}

TEST(SharedRecords, GoldenTexts) {
  const corvale_core::StartFinishLine line{45.5, 9.25, 90.0, kNaN};
  std::string out;
  // The byte writer keeps the declared order, while the value writer below sorts by key, which
  // puts heading_deg first. JSON has no NaN, so both write the width as null.
  write_start_finish_line_bytes(out, line);
  EXPECT_EQ(out, R"({"lat":45.5,"lon":9.25,"heading_deg":90.0,"width_m":null})");
  EXPECT_EQ(json::write_value(write_start_finish_line_value(line)),
            R"({"heading_deg":90.0,"lat":45.5,"lon":9.25,"width_m":null})");
  out.clear();
  // The key here is `heading`, not the `heading_deg` of the start-finish line.
  write_sector_boundary_bytes(out, {45.5, 9.25, 359.0});
  EXPECT_EQ(out, R"({"lat":45.5,"lon":9.25,"heading":359.0})");
  out.clear();
  write_gate_corner_json(out, {7, std::nullopt, 45.5, 9.25});
  EXPECT_EQ(out, R"({"number":7,"name":null,"lat":45.5,"lon":9.25})");

  const std::pair<SyncMethod, std::string_view> words[] = {
      {SyncMethod::gps, "gps"}, {SyncMethod::motion, "motion"}, {SyncMethod::landmark, "landmark"},
      {SyncMethod::manual, "manual"}};
  for (const auto& [method, word] : words) EXPECT_EQ(sync_method_word(method), word);
  EXPECT_EQ(json::write_value(sync_sentence_to_json({SyncMethod::manual, "Set by hand."})),
            R"({"method":"manual","sentence":"Set by hand."})");
}

}  // namespace
}  // namespace corvale_desktop::seam
