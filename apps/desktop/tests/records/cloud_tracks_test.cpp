// The cloud's answers about tracks, and the two answers on the road of a track's GPS shift.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/records/tracks.hpp"
#include "cloud_cases.hpp"

namespace corvale_desktop::cloud {
namespace {

using testing::bytes_outcome;
using testing::outcome;

// Checks what the readers of track answers and of the two GPS shift answers make of given JSON.
// Each row hands a text to one reader and compares the outcome as text: the record written back,
// or the error message with its line and column. The expected texts pin the key order, the nulls,
// the number forms and the exact wording of the refusals. The rows share no state, so each one
// stands alone; only the constant texts built here are used by more than one row.
constexpr std::string_view kEmptyTrack =
    R"({"name":null,"short_name":null,"lat":null,"lon":null,"country":null,"country_code":null,"city":null,)"
    R"("track_length_m":null,"start_finish_lat":null,"start_finish_lon":null,"start_finish_heading_deg":null,)"
    R"("start_finish_width_m":null,"start_finish_source":null,"gps_shift_lat":null,"gps_shift_lon":null,)"
    R"("footprint":null,"alias_of":null,"name_state":null,"osm_next_try_at":null,"name_admin_set":false})";

// Builds the expected text of a whole track answer from two texts that are already JSON. Nothing
// is quoted or escaped, so `overrides` has to arrive as valid JSON; the default is the JSON word
// null, not a missing key, because the written form keeps `overrides` even when the input left it
// out.
std::string envelope(std::string_view track, std::string_view overrides = "null") {
  // The views are turned into strings first, since `std::string` has no `+` with a
  // `std::string_view` before C++26.
  return std::string(R"({"track":)") + std::string(track) + R"(,"overrides":)" + std::string(overrides) + "}";
}

// A column in an expected error is where reading stopped, counted from 1. In `[{"name":"x"}]` the
// missing `id` is known only at the closing brace, column 13, while a repeated `id` is refused at
// the closing quote of the second key, column 50, before its value is read. Changing when a check
// runs therefore changes the expected texts even if the same inputs are refused.
TEST(TrackRecords, ReadingTable) {
  // Expected for `{"track":{}}` and also for the one-element array
  // `[{"name_admin_set":false,"Name":"x"}]`: the absent second element becomes null overrides, and
  // `Name` is skipped because keys match by exact case.
  const std::string empty = envelope(kEmptyTrack);
  // Thirteen values are the shortest track array these rows show being accepted. They fill the
  // members up to `start_finish_source`; the seven after it take null, or false for
  // `name_admin_set`. The twelve-value row further down stops one short and is refused.
  const std::string thirteen = R"({"track":["N","S",45,9,"Italy","IT","Lonato",1200,45.1,9.1,90,12,"osm"],"overrides":{"name":" "}})";
  // The length in a short-array error is the zero-based position of the first member the array
  // form can't do without, not always the number of values given. `["N","S"]` reports 4: positions
  // 2 and 3, `lat` and `lon`, may be absent, but `country` at 4 may not. Twelve values report 12,
  // the place of `start_finish_source`. Surplus is refused too: after twenty values the extra 1 at
  // column 112 counts as trailing characters. `track_length_m` goes by how the number is spelled,
  // so 1200.0 and 1.2e3 fail although both are whole, and 2147483648 is one above the largest i32.
  testing::expect_cases({
      // The account's tracks: ids read as UUIDs in any text form, written back hyphenated in lower case.
      {outcome<std::vector<TrackSummary>>,
       R"([{"id":"6F1C2A3B4D5E4F6081728394A5B6C7D8","name":"Lonato","extra":{"x":[1]}},
           ["{00000000-0000-4000-8000-000000000001}","Kart Planet"]])",
       R"([{"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","name":"Lonato"},{"id":"00000000-0000-4000-8000-000000000001","name":"Kart Planet"}])"},
      {outcome<std::vector<TrackSummary>>, "[]", "[]"},
      {outcome<std::vector<TrackSummary>>, "null", "invalid type: null, expected a sequence at line 1 column 4"},
      {outcome<std::vector<TrackSummary>>, R"([{"id":"../admin","name":"x"}])",
       "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 8 at line 1 column 17"},
      {outcome<std::vector<TrackSummary>>, R"([{"id":5,"name":"x"}])",
       "invalid type: integer `5`, expected a formatted UUID string at line 1 column 8"},
      {outcome<std::vector<TrackSummary>>,
       R"([{"id":"00000000-0000-4000-8000-000000000001","id":"00000000-0000-4000-8000-000000000002"}])",
       "duplicate field `id` at line 1 column 50"},
      {outcome<std::vector<TrackSummary>>, R"([{"name":"x"}])", "missing field `id` at line 1 column 13"},
      {outcome<std::vector<TrackSummary>>, R"([["00000000-0000-4000-8000-000000000001"]])",
       "invalid length 1, expected struct TrackSummary with 2 elements at line 1 column 41"},

      // Search hits: the id stays a text; lat and lon are reals.
      {outcome<std::vector<TrackSearchHit>>, R"([{"id":"not-a-uuid","lat":45,"lon":-9.5},["t",0,0]])",
       R"([{"id":"not-a-uuid","lat":45.0,"lon":-9.5},{"id":"t","lat":0.0,"lon":0.0}])"},
      {outcome<std::vector<TrackSearchHit>>, R"([{"id":"t","lat":"45","lon":9}])",
       "invalid type: string \"45\", expected f64 at line 1 column 21"},
      {outcome<std::vector<TrackSearchHit>>, R"([{"id":"t","lat":null,"lon":9}])",
       "invalid type: null, expected f64 at line 1 column 21"},
      {outcome<std::vector<TrackSearchHit>>, R"([["t",1]])",
       "invalid length 2, expected struct TrackSearchHit with 3 elements at line 1 column 8"},

      // Neighbours.
      {outcome<NeighboursEnvelope>, R"({"tracks":[]})", R"({"tracks":[]})"},
      {outcome<NeighboursEnvelope>, "{}", "missing field `tracks` at line 1 column 2"},
      {outcome<NeighboursEnvelope>, "[]", "invalid length 0, expected struct NeighboursEnvelope with 1 element at line 1 column 2"},

      // One track's info: no member of the track is required; only name_admin_set refuses null.
      {outcome<TrackInfoEnvelope>, R"({"track":{}})", empty},
      {outcome<TrackInfoEnvelope>, R"(  [{"name_admin_set":false,"Name":"x"}] )", empty},
      {outcome<TrackInfoEnvelope>, R"({"track":{"name":"","footprint":{"state":"ok"},"alias_of":"t2","track_length_m":-5,"name_admin_set":true},"overrides":[1]})",
       R"({"track":{"name":"","short_name":null,"lat":null,"lon":null,"country":null,"country_code":null,"city":null,)"
       R"("track_length_m":-5,"start_finish_lat":null,"start_finish_lon":null,"start_finish_heading_deg":null,)"
       R"("start_finish_width_m":null,"start_finish_source":null,"gps_shift_lat":null,"gps_shift_lon":null,)"
       R"("footprint":{"state":"ok"},"alias_of":"t2","name_state":null,"osm_next_try_at":null,"name_admin_set":true},"overrides":[1]})"},
      {outcome<TrackInfoEnvelope>, thirteen,
       R"({"track":{"name":"N","short_name":"S","lat":45.0,"lon":9.0,"country":"Italy","country_code":"IT","city":"Lonato",)"
       R"("track_length_m":1200,"start_finish_lat":45.1,"start_finish_lon":9.1,"start_finish_heading_deg":90.0,)"
       R"("start_finish_width_m":12.0,"start_finish_source":"osm","gps_shift_lat":null,"gps_shift_lon":null,)"
       R"("footprint":null,"alias_of":null,"name_state":null,"osm_next_try_at":null,"name_admin_set":false},"overrides":{"name":" "}})"},
      {outcome<TrackInfoEnvelope>, R"({"track":["N","S",45,9,"Italy","IT","Lonato",1200,45.1,9.1,90,12]})",
       "invalid length 12, expected struct TrackInfoTrack with 20 elements at line 1 column 65"},
      {outcome<TrackInfoEnvelope>, R"({"track":["N","S"]})",
       "invalid length 4, expected struct TrackInfoTrack with 20 elements at line 1 column 18"},
      {outcome<TrackInfoEnvelope>, R"({"track":[null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,false,1]})",
       "trailing characters at line 1 column 112"},
      {outcome<TrackInfoEnvelope>, R"({"track":{"name_admin_set":null}})",
       "invalid type: null, expected a boolean at line 1 column 31"},
      {outcome<TrackInfoEnvelope>, R"({"track":{"track_length_m":1200.0}})",
       "invalid type: floating point `1200.0`, expected i32 at line 1 column 33"},
      {outcome<TrackInfoEnvelope>, R"({"track":{"track_length_m":1.2e3}})",
       "invalid type: floating point `1200.0`, expected i32 at line 1 column 32"},
      {outcome<TrackInfoEnvelope>, R"({"track":{"track_length_m":2147483648}})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 37"},
      {outcome<TrackInfoEnvelope>, R"({"track":null})", "invalid type: null, expected struct TrackInfoTrack at line 1 column 13"},
      {outcome<TrackInfoEnvelope>, "{}", "missing field `track` at line 1 column 2"},
      {outcome<TrackInfoEnvelope>, R"({"track":{"city":"a","city":"b"}})", "duplicate field `city` at line 1 column 27"},
  });
}

// Both records carry UUIDs, and the expected texts show them in one form whatever form came in, so
// later comparisons don't depend on spelling. The two differ in what may be left out: an identity
// without `track_id` reads as null, while a shift has to name both coordinates, even if their
// value is null.
TEST(TrackShiftAnswers, ReadingTable) {
  // Serves as the expected text for three spellings of the same id: 32 bare digits in upper case,
  // the braced form, and the array form. It is also an input: it is 61 characters long, so with "
  // x" appended the stray letter stands at column 63, which shows that reading goes on past the
  // end of the record to look for leftovers.
  constexpr std::string_view kId = R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","track_id":null})";
  // The length of an id decides how it is read: 32 bare, 36 hyphenated, 38 in braces, 45 with the
  // `urn:uuid:` prefix. That prefix has to be in lower case although the hex digits may be in
  // either case, so `URN:UUID:` has the right length and still fails on format. Leaving out
  // `track_id` works only in the object form; the array `["6f1c…"]` with one value is refused with
  // length 1. For the shift, a text such as "x" passes through as a coordinate, so whoever uses
  // the value has to check its type.
  testing::expect_cases({
      // A session's identity: the UUID forms all read as one; everything else is skipped.
      {bytes_outcome<CloudSessionIdentity>,
       R"({"name":"Heat","id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","laps":[{"id":1}],"track_id":"urn:uuid:00000000-0000-4000-8000-00000000000A"})",
       R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","track_id":"00000000-0000-4000-8000-00000000000a"})"},
      {bytes_outcome<CloudSessionIdentity>, R"({"id":"6F1C2A3B4D5E4F6081728394A5B6C7D8"})", kId},
      {bytes_outcome<CloudSessionIdentity>, R"({"id":"{6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8}","track_id":null})", kId},
      {bytes_outcome<CloudSessionIdentity>, R"(["6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8",null])", kId},
      {bytes_outcome<CloudSessionIdentity>, R"(["6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8"])",
       "invalid length 1, expected struct CloudSessionIdentity with 2 elements at line 1 column 40"},
      {bytes_outcome<CloudSessionIdentity>, R"({"id":"URN:UUID:6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8"})",
       "UUID parsing failed: invalid format: 45 characters must be `urn:uuid:` followed by the hyphenated form at line 1 column 53"},
      {bytes_outcome<CloudSessionIdentity>, R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d"})",
       "UUID parsing failed: invalid length: expected 32, 36, 38 or 45 characters, found 35 at line 1 column 43"},
      {bytes_outcome<CloudSessionIdentity>, R"({"id":7})", "invalid type: integer `7`, expected a formatted UUID string at line 1 column 7"},
      {bytes_outcome<CloudSessionIdentity>, R"({"track_id":null})", "missing field `id` at line 1 column 17"},
      {bytes_outcome<CloudSessionIdentity>, R"({"track_id":null,"track_id":null})",
       "duplicate field `track_id` at line 1 column 27"},
      {bytes_outcome<CloudSessionIdentity>, std::string(kId) + " x", "trailing characters at line 1 column 63"},

      // The saved shift: each member kept as the JSON value it came as.
      {bytes_outcome<CloudTrackShift>, R"({"id":"6f1c2a3b4d5e4f6081728394a5b6c7d8","gps_shift_lat":null,"gps_shift_lon":null})",
       R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","gps_shift_lat":null,"gps_shift_lon":null})"},
      {bytes_outcome<CloudTrackShift>, R"(["6f1c2a3b4d5e4f6081728394a5b6c7d8",0.001,"x"])",
       R"({"id":"6f1c2a3b-4d5e-4f60-8172-8394a5b6c7d8","gps_shift_lat":0.001,"gps_shift_lon":"x"})"},
      {bytes_outcome<CloudTrackShift>, R"({"id":"6f1c2a3b4d5e4f6081728394a5b6c7d8","gps_shift_lat":1})",
       "missing field `gps_shift_lon` at line 1 column 59"},
      {bytes_outcome<CloudTrackShift>, R"({"gps_shift_lat":1})", "missing field `id` at line 1 column 19"},
      {bytes_outcome<CloudTrackShift>, R"(["6f1c2a3b4d5e4f6081728394a5b6c7d8",1])",
       "invalid length 2, expected struct CloudTrackShift with 3 elements at line 1 column 38"},
      {bytes_outcome<CloudTrackShift>, "null", "invalid type: null, expected struct CloudTrackShift at line 1 column 4"},
  });
}

}  // namespace
}  // namespace corvale_desktop::cloud
