// Reading tables of the local API's session edit bodies: the written form shows a three-state
// member left out apart from one given as null, while the racer is none either way; both bodies
// refuse keys they do not know.

#include <gtest/gtest.h>

#include "cloud_cases.hpp"
#include "seam/session_edit.hpp"

namespace corvale_desktop::seam {
namespace {

using cloud::testing::entry_outcome;

// Runs the readers of the session body and the lap body against tables of JSON texts and compares
// what comes out as text. Each reader is bound to a short name once, and the rows then pair that
// name with an input and the expected written form or error. Because left out and null are written
// differently, the tables can tell whether a reader kept the two apart.
constexpr auto session = entry_outcome<read_session_patch_body>;
constexpr auto lap = entry_outcome<read_lap_gps_shift_body>;

// No member is required, so `{}` and `[]` are both accepted, and so is an array that stops early:
// `[1,2]` fills the two offsets and leaves the rest out. Output follows the order of declaration,
// not of the input.
TEST(SessionGpsShiftBodyRecord, ReadingTable) {
  // An unknown key is refused as soon as it has been read, before its value: `label` ends at
  // column 20, and that is the column reported. Case counts, so `Weather` is unknown too. The
  // array form is refused at its sixth value, column 21, because the body has five members.
  cloud::testing::expect_cases({
      {session, " {} ", R"({"racer":null})"},
      {session, R"({"gps_offset_lat":null})", R"({"gps_offset_lat":null,"racer":null})"},
      {session, R"({"gps_offset_lat":0.004})", R"({"gps_offset_lat":0.004,"racer":null})"},
      {session, R"({"gps_offset_lon":5,"gps_offset_lat":0})", R"({"gps_offset_lat":0.0,"gps_offset_lon":5.0,"racer":null})"},
      {session, R"({"racer":null})", R"({"racer":null})"},
      {session, R"({"weather":"dry","racer":"Ann \"A\"","kart_profile_id":null})",
       R"({"racer":"Ann \"A\"","kart_profile_id":null,"weather":"dry"})"},
      {session, "[1,2]", R"({"gps_offset_lat":1.0,"gps_offset_lon":2.0,"racer":null})"},
      {session, "[]", R"({"racer":null})"},
      {session, R"([null,-1.5e-4,null,"k",null])",
       R"({"gps_offset_lat":null,"gps_offset_lon":-0.00015,"racer":null,"kart_profile_id":"k","weather":null})"},
      {session, "[1,2,null,null,null,null]", "trailing characters at line 1 column 21"},
      {session, R"({"racer":"a","label":"x"})",
       "unknown field `label`, expected one of `gps_offset_lat`, `gps_offset_lon`, `racer`, `kart_profile_id`, "
       "`weather` at line 1 column 20"},
      {session, R"({"Weather":"dry"})",
       "unknown field `Weather`, expected one of `gps_offset_lat`, `gps_offset_lon`, `racer`, `kart_profile_id`, "
       "`weather` at line 1 column 10"},
      {session, R"({"weather":"dry","weather":"dry"})", "duplicate field `weather` at line 1 column 26"},
      {session, R"({"kart_profile_id":5})", "invalid type: integer `5`, expected a string at line 1 column 20"},
      {session, R"({"racer":true})", "invalid type: boolean `true`, expected a string at line 1 column 13"},
      {session, R"({"gps_offset_lat":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 21"},
      {session, R"({"gps_offset_lon":[1]})", "invalid type: sequence, expected f64 at line 1 column 18"},
      {session, "null", "invalid type: null, expected struct SessionGpsShiftBody at line 1 column 4"},
      {session, "", "EOF while parsing a value at line 1 column 0"},
      {session, "{} x", "trailing characters at line 1 column 4"},
  });
}

// The lap body has only the two offsets, and neither is filled in when absent: `{}` is written
// back as `{}`, and `[null]` gives a null latitude with no longitude key at all.
TEST(LapGpsShiftBodyRecord, ReadingTable) {
  // A repeated key is refused even if its first value was null, so null counts as given. With two
  // known keys the message joins them with "or", where the session body's longer list says "one
  // of".
  cloud::testing::expect_cases({
      {lap, R"({"gps_offset_lat":0.001,"gps_offset_lon":-0.002})", R"({"gps_offset_lat":0.001,"gps_offset_lon":-0.002})"},
      {lap, "{}", "{}"},
      {lap, R"({"gps_offset_lon":null})", R"({"gps_offset_lon":null})"},
      {lap, "[null]", R"({"gps_offset_lat":null})"},
      {lap, "[1,2,3]", "trailing characters at line 1 column 6"},
      {lap, R"({"gps_offset_lon":1,"note":"x"})",
       "unknown field `note`, expected `gps_offset_lat` or `gps_offset_lon` at line 1 column 26"},
      {lap, R"({"gps_offset_lat":null,"gps_offset_lat":1})", "duplicate field `gps_offset_lat` at line 1 column 39"},
      {lap, R"({"gps_offset_lat":false})", "invalid type: boolean `false`, expected f64 at line 1 column 23"},
      {lap, R"("x")", "invalid type: string \"x\", expected struct LapGpsShiftBody at line 1 column 3"},
      {lap, "", "EOF while parsing a value at line 1 column 0"},
  });
}

}  // namespace
}  // namespace corvale_desktop::seam
