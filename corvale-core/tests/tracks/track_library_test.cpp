/*
 * Checks the track library's reads and writes against a database: track info, sector definitions,
 * corners, track lists, search, lap traces and schema probes. Tests seed rows through the testkit
 * helpers, bend single columns into odd states with raw SQL, then call the library and compare its
 * answer. Many answers are compared as serialized JSON text, so member order and number formatting
 * are part of the check. Steps within a test build on the rows and settings left by earlier steps,
 * so reordering them changes what is tested. Several reads answer on two levels: an error for a
 * failed read, an empty optional for an unknown track.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "library/gates.hpp"
#include "library/schema.hpp"
#include "library/settings.hpp"
#include "library/track_library.hpp"
#include "../library_helpers/library_fixture.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

using json::JsonValue;
using testkit::run_sql;
using testkit::seed_lap;
using testkit::seed_session;
using testkit::seed_track;

// kT is the track most tests seed. kU is often left unseeded, so that a read with it gives the
// answer for an unknown track.
constexpr std::string_view kT = "00000000-0000-4000-8000-000000000001";
constexpr std::string_view kU = "00000000-0000-4000-8000-000000000002";
// Contains letters, unlike the track ids above, so a comparison of the same id in capitals means
// something.
constexpr std::string_view kUser = "6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f";

std::string json_text(const JsonValue& value) { return json::write_value(value); }

class TrackLibraryTest : public LibraryTest {
 protected:
  // The assignments are spliced into the statement as they stand, so text values must bring their
  // own SQL quotes. This also lets a test store a value of the wrong type. Columns that are not
  // named keep what an earlier step stored.
  void set_track(std::string_view id, std::string_view assignments) {
    run_sql(c(), "UPDATE tracks SET " + std::string(assignments) + " WHERE id = '" + std::string(id) + "'");
  }
  // A recording aligned to the session, with its chapters given as (on_disk, library_path) pairs.
  void aligned_recording(std::string_view id, std::string_view session, std::string_view updated_at,
                         std::vector<std::pair<int, std::optional<std::string>>> chapters) {
    // The recording row comes first, then its alignment, then its chapters. The alignment id is
    // derived from the recording id, so this can run once per recording id in a test.
    testkit::seed_recording(c(), id, {{"camera_model", "Cam"}});
    run_sql(c(), "INSERT INTO alignments (id, recording_id, session_id, anchors, method, updated_at) VALUES ('a-" +
                     std::string(id) + "', '" + std::string(id) + "', '" + std::string(session) + "', '[]', 'gps', '" +
                     std::string(updated_at) + "')");
    // Chapters are numbered from 1 by their place in the list: the second chapter of r1 gets the
    // id r1-2 and the file name GX02.MP4. An empty list leaves an aligned recording without
    // chapters.
    int n = 0;
    for (const auto& [on_disk, path] : chapters) {
      ++n;
      run_sql(c(), "INSERT INTO recording_chapters (id, recording_id, chapter_no, file_hash, original_filename, "
                   "library_path, offset_s, duration_s, size_bytes, on_disk) VALUES ('" + std::string(id) + "-" +
                       std::to_string(n) + "', '" + std::string(id) + "', " + std::to_string(n) + ", 'h-" +
                       std::string(id) + std::to_string(n) + "', 'GX0" + std::to_string(n) + ".MP4', " +
                       (path ? "'" + *path + "'" : "NULL") + ", 0, 1, 1, " + std::to_string(on_disk) + ")");
    }
  }

};

// ---------------------------------------------------------------------------------------------
// Track info

TEST(TrackInfo, FootprintMembers) {
  // Only the state, the points and the single-device number vary; the lap length, radius and
  // session count are the same in each call.
  struct Case {
    std::optional<std::string> state;
    std::optional<std::string> points;
    std::optional<std::int64_t> single;
    std::string json;
  };
  // Without a state the whole footprint is null, and not_enough keeps the state but blanks the
  // measurements that were passed in. For seeded, points must be a JSON array: an object and
  // broken text both become null while the other members stay. The single-device number maps 2 to
  // true, 0 to false and a missing value to null.
  const Case cases[] = {
      {std::nullopt, "[[1,2]]", 1, "null"},
      {"not_enough", "[[1,2]]", 1,
       R"({"lap_m":null,"points":null,"radius_m":null,"sessions":null,"single_device":null,"state":"not_enough"})"},
      {"seeded", R"({"a":1})", 2,
       R"({"lap_m":900.0,"points":null,"radius_m":20.5,"sessions":3,"single_device":true,"state":"seeded"})"},
      {"seeded", "[[1,2]]", 0,
       R"({"lap_m":900.0,"points":[[1,2]],"radius_m":20.5,"sessions":3,"single_device":false,"state":"seeded"})"},
      {"seeded", "not json", std::nullopt,
       R"({"lap_m":900.0,"points":null,"radius_m":20.5,"sessions":3,"single_device":null,"state":"seeded"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_text(footprint_to_json(c.state, c.points, 900.0, 20.5, 3, c.single)), c.json);
  }
}

TEST_F(TrackLibraryTest, TrackInfoIsSortedJsonWithItsCorrectionTargets) {
  seed_track(c(), kT, {{"name", "Ring"}, {"country", "Italy"}, {"fetched_at", "2024-01-01T00:00:00.000Z"}});
  // SQLite reads 9e999 as infinity, which JSON cannot express, so the shift is expected as null.
  // Any nonzero flag counts as set, hence 3 comes back as true.
  set_track(kT, "gps_shift_lat = 9e999, footprint_state = 'not_enough', name_admin_set = 3");
  const std::string track =
      R"({"city":null,"country":"Italy","country_code":null,"external_links":null,"fia_grade":null,)"
      R"("footprint":{"lap_m":null,"points":null,"radius_m":null,"sessions":null,"single_device":null,)"
      R"("state":"not_enough"},"gps_shift_lat":null,"gps_shift_lon":null,"id":")" +
      std::string(kT) +
      R"(","lat":45.0,"lon":9.0,"name":"Ring","name_admin_set":true,"name_state":null,"osm_next_try_at":null,)"
      R"("sanctioning_body":null,"short_name":null,"source":null,"start_finish_heading_deg":null,)"
      R"("start_finish_lat":null,"start_finish_lon":null,"start_finish_source":null,"start_finish_width_m":null,)"
      R"("track_length_computed_m":null,"track_length_m":null,"website":null})";
  // The outer level tells whether the read worked, the inner one whether the track exists; both
  // must hold before the double dereference below.
  auto info = read_track_info(c(), kT);
  ASSERT_TRUE(info && *info) << (info ? "" : info.error().to_string());
  // No session exists yet, so there are no correction targets. The fetched_at value seeded above
  // returns as facts_fetched_at, and "sectors" is among the unavailable parts because no
  // definition is stored.
  EXPECT_EQ(json_text(**info),
            R"({"correction_targets":[],"overrides":{},"read_context":{"facts":"cached",)"
            R"("facts_fetched_at":"2024-01-01T00:00:00.000Z","stats_scope":"this_computer",)"
            R"("trace_scope":"fastest_local_valid_lap","unavailable":["cloud_stats","source","official_metadata",)"
            R"("sectors","records","overrides","canonical_line_edit","proposal_review","satellite_map"]},"track":)" +
                track + "}");

  // Targets: live sessions' recordings with every chapter on disk; newest session, then newest
  // alignment first.
  seed_session(c(), "s-old", {{"track_id", kT}, {"session_date", "2024-01-01"}, {"pilot", "Ada"}});
  seed_session(c(), "s-new", {{"track_id", kT}, {"session_date", "2024-06-01"}});
  // The trashed and the archived session belong to the same track as the live ones, so their
  // recordings r6 and r7 can only be missing because of these timestamps.
  seed_session(c(), "s-trash", {{"track_id", kT}, {"deleted_at", "2024-07-01"}});
  seed_session(c(), "s-archived", {{"track_id", kT}, {"archived_at", "2024-07-01"}});
  aligned_recording("r1", "s-old", "2024-02-01", {{1, "/v/1"}, {1, "/v/2"}});
  // r2 and r3 share a session, so the alignment time decides between them: June 3 puts r3 ahead of
  // r2. r1 follows because its session is older.
  aligned_recording("r2", "s-new", "2024-06-02", {{1, "/v/3"}});
  aligned_recording("r3", "s-new", "2024-06-03", {{1, "/v/4"}});
  // One chapter off disk drops the whole recording, even though the other chapter is present. r5
  // below has no chapters at all and is dropped too.
  aligned_recording("r4", "s-new", "2024-06-04", {{1, "/v/5"}, {0, "/v/6"}});
  aligned_recording("r5", "s-new", "2024-06-05", {});
  aligned_recording("r6", "s-trash", "2024-06-05", {{1, "/v/7"}});
  aligned_recording("r7", "s-archived", "2024-06-05", {{1, "/v/8"}});
  // The chapter is flagged as on disk but has no path, which is not enough. With the newest
  // alignment of the newest session, r8 would lead the list if it counted.
  aligned_recording("r8", "s-new", "2024-06-06", {{1, std::nullopt}});
  info = read_track_info(c(), kT);
  ASSERT_TRUE(info && *info);
  std::vector<std::string> targets;
  for (const JsonValue& t : *(**info).as_object()->find("correction_targets")->as_array()) {
    targets.push_back(*t.as_object()->find("recording_id")->as_string());
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"r3", "r2", "r1"}));
  const JsonValue& oldest = (*(**info).as_object()->find("correction_targets")->as_array())[2];
  // The label is the file name of the first chapter, although r1 has two. The pilot and the date
  // come from the session, the method from the alignment row.
  EXPECT_EQ(json_text(oldest),
            R"({"alignment_confirmed":false,"alignment_method":"gps","camera_model":"Cam","pilot":"Ada",)"
            R"("recording_id":"r1","recording_label":"GX01.MP4","session_date":"2024-01-01","session_id":"s-old",)"
            R"("session_name":"Session"})");

  // An unknown track is a successful read with an empty answer, while the failed read below
  // carries an error. Callers have to keep the two apart.
  EXPECT_EQ(read_track_info(c(), kU).value(), std::nullopt);
  set_track(kT, "lat = 'north'");  // a column of another type fails the read
  EXPECT_FALSE(read_track_info(c(), kT));
}

// ---------------------------------------------------------------------------------------------
// Sector definitions

std::string definition(std::string_view user_id) {
  // The owner is inserted as raw JSON, so a user id must be passed with its double quotes, while
  // null and 42 go in bare. The text has no single quotes, because the callers wrap it in an SQL
  // literal.
  return R"({"id":"x","track_id":"t","user_id":)" + std::string(user_id) +
         R"(,"name":"S","boundaries":[{"lat":45.0,"lon":9.0,"heading":90.0}],"extra":true})";
}

TEST_F(TrackLibraryTest, OwnSectorDefinitionsShowForTheirUserOnly) {
  seed_track(c(), kT);
  // Unwraps the call and then the track, so what remains is the definition itself, or JSON null
  // when it is hidden or unreadable.
  auto shown = [&] { return read_track_sectors(c(), kT).value().value(); };
  set_track(kT, "sectors = '" + definition("\"" + std::string(kUser) + "\"") + "'");
  EXPECT_FALSE(shown().is_null());  // no account was ever signed in
  ASSERT_TRUE(set_setting(c(), "sync_scope", R"({"base_url":"https://x","account_user_id":")" +
                                                 std::string("6F1C2D3E-4A5B-4C6D-8E9F-0A1B2C3D4E5F") + "\"}"));
  EXPECT_TRUE(shown().as_object()->contains("extra"));  // the same user in capitals; members pass through
  // A different signed-in account hides the definition, though the row itself has not changed.
  ASSERT_TRUE(set_setting(c(), "sync_scope", R"({"base_url":"https://x","account_user_id":"someone"})"));
  EXPECT_TRUE(shown().is_null());
  // An owner that is not a string matches no account, so the definition stays hidden instead of
  // counting as one for everyone.
  set_track(kT, "sectors = '" + definition("42") + "'");
  EXPECT_TRUE(shown().is_null());

  // The capture starts before the unreadable value is stored. An array is valid JSON but not a
  // definition: it reads as none and leaves one warning instead of an error.
  log::Capture capture;
  set_track(kT, "sectors = '[]'");
  EXPECT_TRUE(shown().is_null());
  EXPECT_EQ(capture.with_message("the stored sector definition of a track cannot be read; it counts as none").size(), 1u);
  auto info = read_track_info(c(), kT);
  ASSERT_TRUE(info && *info);
  // Nine is the full list, with "sectors" in it, since the stored array counts as no definition.
  EXPECT_EQ((**info).as_object()->find("read_context")->as_object()->find("unavailable")->as_array()->size(), 9u);

  // A null owner makes the definition visible to everyone, even with the account "someone" still
  // set. "sectors" then leaves the list, which shrinks from nine entries to eight.
  set_track(kT, "sectors = '" + definition("null") + "'");
  info = read_track_info(c(), kT);
  EXPECT_EQ((**info).as_object()->find("read_context")->as_object()->find("unavailable")->as_array()->size(), 8u);
  EXPECT_EQ(read_track_sectors(c(), kU).value(), std::nullopt);
}

TEST_F(TrackLibraryTest, DefaultSectorDefinitionFallsBackToADefinitionForEveryone) {
  seed_track(c(), kT);
  // The text "null" means that the track exists but has no default. An unknown track gives an
  // empty optional and is checked on its own at the end.
  auto defaults = [&] { return json_text(*read_default_sector_definition(c(), kT).value()); };
  set_track(kT, "sectors = '" + definition("null") + "'");
  EXPECT_NE(defaults(), "null");
  set_track(kT, "sectors = '" + definition("\"" + std::string(kUser) + "\"") + "'");
  EXPECT_EQ(defaults(), "null");  // one user's own definition is never the default
  log::Capture capture;
  // The unreadable shared definition is passed over in favour of the one in sectors, whose owner
  // is null. The single event is the warning for the unreadable text.
  set_track(kT, "sectors = '" + definition("null") + "', shared_sectors = 'not json'");
  EXPECT_NE(defaults(), "null");
  EXPECT_EQ(capture.events().size(), 1u);
  // Once readable, the shared definition wins over the sectors column, which still holds a usable
  // definition from the step above. It is returned as stored, even without boundaries.
  set_track(kT, "shared_sectors = '{\"name\":\"shared\"}'");
  EXPECT_EQ(defaults(), R"({"name":"shared"})");
  EXPECT_EQ(read_default_sector_definition(c(), kU).value(), std::nullopt);
}

TEST_F(TrackLibraryTest, SectorWritesAndSessionBoundaries) {
  seed_track(c(), kT);
  seed_track(c(), kU, {{"alias_of", kT}});
  SectorDefinitionResponse def{.id = *parse_uuid(kT), .track_id = *parse_uuid(kT), .name = "S"};
  def.boundaries = {{45.0, 9.0, 90.0}, {45.1, 9.1, 180.0}};
  // No track has this id. The call succeeds and answers false, so a caller learns that nothing was
  // written without handling an error.
  EXPECT_FALSE(write_track_sectors(c(), "00000000-0000-4000-8000-000000000009", def).value());
  EXPECT_TRUE(write_track_sectors(c(), kT, def).value());
  EXPECT_TRUE(write_track_shared_sectors(c(), kT, def).value());
  EXPECT_EQ(count_shared_sector_tracks(c()).value(), 1u);
  // Infinity has no JSON form, so the write is refused with an error that names the column. From
  // here on def must not be used for another write.
  def.boundaries[0].lat = std::numeric_limits<double>::infinity();
  auto refused = write_track_shared_sectors(c(), kT, def);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().to_string().starts_with("schema: tracks.shared_sectors: ")) << refused.error().to_string();
  // An empty definition clears the column, which takes the count from one to zero. The track's own
  // sectors from the earlier write remain and serve the boundary reads below.
  EXPECT_TRUE(write_track_shared_sectors(c(), kT, std::nullopt).value());
  EXPECT_EQ(count_shared_sector_tracks(c()).value(), 0u);

  // A session of the alias takes the primary track's boundaries; both list the primary once.
  seed_session(c(), "s1", {{"track_id", kU}});
  seed_session(c(), "s2", {{"track_id", kT}});
  // Session s1 hangs on kU, which never had sectors of its own. The two boundaries can only come
  // from kT through the alias.
  auto boundaries = read_track_sector_boundaries(c(), "s1");
  ASSERT_TRUE(boundaries && *boundaries);
  EXPECT_EQ((*boundaries)->size(), 2u);
  EXPECT_EQ(list_primary_tracks_with_sessions(c()).value(), std::vector<std::string>{std::string(kT)});
  EXPECT_EQ(read_track_sector_boundaries(c(), "none").value(), std::nullopt);

  log::Capture capture;
  // The definition is an object, but its boundaries are a number. The read then answers as if
  // there were none and logs a warning instead of failing.
  set_track(kT, "sectors = '{\"boundaries\": 5}'");
  EXPECT_EQ(read_track_sector_boundaries(c(), "s2").value(), std::nullopt);
  EXPECT_EQ(capture.with_message("the boundaries of the stored sector definition of a track cannot be read").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Corners

TEST_F(TrackLibraryTest, CornersComeSortedByNumberInStableOrder) {
  seed_track(c(), kT);
  // The stored value is an SQL literal with its quotes, so a bare NULL can be passed too. "no
  // answer" keeps a failed or empty read distinct from the empty list "[]".
  auto corners = [&](std::string_view stored) {
    set_track(kT, "corners = " + std::string(stored));
    const auto answer = read_track_corners(c(), kT);
    return answer && *answer ? json_text(**answer) : "no answer";
  };
  // Entries without an integer corner number go first, in stored order: 2.5, "2" and the bare 7.
  // Then come 1, the two entries numbered 2 in stored order, and 3. Nothing is dropped, and the
  // members within an entry come out sorted.
  EXPECT_EQ(corners(R"('[{"corner_number":3},{"corner_number":1,"name":"b"},{"corner_number":2,"z":1,"a":2},)"
                    R"({"corner_number":2,"name":"second two"},{"corner_number":2.5},{"corner_number":"2"},7]')"),
            R"([{"corner_number":2.5},{"corner_number":"2"},7,{"corner_number":1,"name":"b"},)"
            R"({"a":2,"corner_number":2,"z":1},{"corner_number":2,"name":"second two"},{"corner_number":3}])");
  // An object, JSON null, SQL NULL and broken text all count as no corners; none of them is an
  // error.
  for (const char* empty : {"'{\"a\":1}'", "'null'", "NULL", "'[1,'"}) {
    EXPECT_EQ(corners(empty), "[]") << empty;
  }
  EXPECT_EQ(read_track_corners(c(), kU).value(), std::nullopt);

  // A long list in reverse order.
  std::string reversed = "'[";
  for (int i = 200; i >= 1; --i) reversed += "{\"corner_number\":" + std::to_string(i) + "},";
  // The loop leaves a trailing comma, which becomes the closing bracket here. The closing SQL
  // quote is added in the call below.
  reversed.back() = ']';
  const JsonValue sorted = *json::parse_json_value(corners(reversed + "'"));
  for (std::size_t i = 0; i < 200; ++i) {
    EXPECT_EQ((*sorted.as_array())[i].as_object()->find("corner_number")->as_u64(), i + 1);
  }
}

TEST(Corners, CornerRecordsNeedANumberAndAPosition) {
  auto read = [](std::string_view text) { return read_corner_record(*json::parse_json_value(text)); };
  // A whole-number latitude reads as a real, a null name as no name, and unknown members are
  // ignored.
  EXPECT_EQ(read(R"({"corner_number":4,"name":null,"gps_lat":45,"gps_lon":9.5,"more":1})"),
            (CornerRecord{4, std::nullopt, 45.0, 9.5}));
  EXPECT_EQ(read(R"({"corner_number":-4,"name":"Hairpin","gps_lat":45,"gps_lon":9.5})")->name, "Hairpin");
  // 4294967296 is 2 to the power 32, so it needs more than 32 bits. 1.0 is a real and not an
  // integer, "45" is text, and the last two lack a longitude or are not an object. Each gives no
  // record instead of an error.
  for (const char* bad : {R"({"corner_number":4294967296,"gps_lat":45,"gps_lon":9})",
                          R"({"corner_number":1.0,"gps_lat":45,"gps_lon":9})",
                          R"({"corner_number":1,"gps_lat":"45","gps_lon":9})", R"({"corner_number":1,"gps_lat":45})",
                          "[1]"}) {
    EXPECT_EQ(read(bad), std::nullopt) << bad;
  }
}

// ---------------------------------------------------------------------------------------------
// Lists, search and trace

TEST_F(TrackLibraryTest, MyTracksAndKnownTracks) {
  const std::string a = "00000000-0000-4000-8000-00000000000a";
  const std::string b = "00000000-0000-4000-8000-00000000000b";
  const std::string d = "00000000-0000-4000-8000-00000000000d";
  const std::string e = "00000000-0000-4000-8000-00000000000e";
  seed_track(c(), a, {{"name", "beta"}, {"listed_pass", "p1"}});
  seed_track(c(), b, {{"name", "Alpha"}});
  seed_track(c(), d, {{"name", "archived only"}});
  seed_track(c(), e, {{"name", "alias"}, {"alias_of", a}});
  seed_track(c(), kT, {{"name", "unlisted"}});
  seed_session(c(), "s1", {{"track_id", a}, {"session_date", "2024-05-01"}});
  seed_session(c(), "s2", {{"track_id", b}, {"session_date", "2024-05-01"}});
  seed_session(c(), "s3", {{"track_id", d}, {"archived_at", "2024-06-01"}});
  seed_session(c(), "s4", {{"track_id", e}});
  // The zero time of l2 would be the minimum if it counted; the expected best is 61000. The out
  // lap l3 gives Alpha no best time.
  seed_lap(c(), "l1", "s1", 1, {{"lap_type", "racing"}, {"is_valid", 1}, {"lap_time_ms", 61'000}});
  seed_lap(c(), "l2", "s1", 2, {{"lap_type", "racing"}, {"is_valid", 1}, {"lap_time_ms", 0}});
  seed_lap(c(), "l3", "s2", 1, {{"lap_type", "out_lap"}, {"is_valid", 1}});

  auto mine = list_my_tracks(c());
  ASSERT_TRUE(mine) << mine.error().to_string();
  std::vector<std::string> names;
  for (const JsonValue& t : *mine->as_array()) names.push_back(*t.as_object()->find("name")->as_string());
  // The track whose only session is archived and the one without sessions are left out. The alias
  // is listed under its own name and not folded into its primary track.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alias", "beta"}));
  const json::JsonObject& alpha = *(*mine->as_array())[0].as_object();
  EXPECT_TRUE(alpha.find("best_lap_ms")->is_null());
  EXPECT_EQ(json_text(*(*mine->as_array())[2].as_object()->find("best_lap_ms")), "61000");
  EXPECT_EQ(json_text(*alpha.find("read_context")), R"({"stats_scope":"this_computer"})");

  auto known = [&] {
    std::vector<std::string> out;
    // The loop walks a pointer into this value, so the value is kept in a local until the loop
    // ends.
    const JsonValue known_tracks = list_known_tracks(c()).value();
    for (const JsonValue& t : *known_tracks.as_array())
      out.push_back(*t.as_object()->find("name")->as_string());
    return out;
  };
  // Here the alias is left out, while archived and unused tracks appear, in order of name.
  EXPECT_EQ(known(), (std::vector<std::string>{"Alpha", "archived only", "beta", "unlisted"}));
  // With a listing pass stored, a track needs that pass or a session to stay. beta has the pass,
  // Alpha and "archived only" have sessions, and "unlisted" has neither.
  ASSERT_TRUE(set_setting(c(), "tracks_listing", R"({"pass_id":"p1","scope":null})"));
  EXPECT_EQ(known(), (std::vector<std::string>{"Alpha", "archived only", "beta"}));
}

TEST_F(TrackLibraryTest, SearchFindsKnownTracksByName) {
  for (int i = 0; i < 120; ++i) {
    char id[40];
    // Numbering from 100 keeps these ids clear of kT, which ends in 001. There are 120 matches,
    // more than the 100 a search returns.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i + 100);
    seed_track(c(), id, {{"name", "Kartodromo " + std::to_string(i)}});
  }
  seed_track(c(), kT, {{"name", "ÉCOLE Ring"}});
  auto count = [&](std::string_view query, std::uint64_t limit) {
    return search_tracks(c(), query, limit).value().as_array()->size();
  };
  // Trimming leaves a single letter, which is too short to search with, although 120 names would
  // match it.
  EXPECT_EQ(count("  k  ", 20), 0u);
  EXPECT_EQ(count("kart", 500), 100u);
  EXPECT_EQ(count("kart", 0), 0u);
  EXPECT_EQ(count("kart", 7), 7u);
  // Two letters are enough after trimming, and the small é finds the capital É, so case is ignored
  // beyond ASCII.
  const JsonValue hits = search_tracks(c(), " éc ", 20).value();
  ASSERT_EQ(hits.as_array()->size(), 1u);
  EXPECT_EQ(json_text((*hits.as_array())[0]),
            R"({"city":null,"country":null,"id":")" + std::string(kT) +
                R"(","lat":45.0,"lon":9.0,"name":"ÉCOLE Ring","osm_id":null,"sector_count":3,"source":"cache",)"
                R"("website":null})");
}

TEST_F(TrackLibraryTest, TraceOfTheFastestValidLap) {
  seed_track(c(), kT);
  seed_session(c(), "s1", {{"track_id", kT}});
  seed_lap(c(), "l1", "s1", 1, {{"lap_type", "racing"}, {"is_valid", 1}, {"lap_time_ms", 60'000}});
  seed_lap(c(), "l2", "s1", 2, {{"lap_type", "racing"}, {"is_valid", 1}, {"lap_time_ms", 59'000}});
  // This lap is the fastest but not valid, so lap 2 with 59,000 ms is the one to trace.
  seed_lap(c(), "l3", "s1", 3, {{"lap_type", "racing"}, {"is_valid", 0}, {"lap_time_ms", 50'000}});
  std::vector<std::string> asked;
  // Stands in for the reader of stored points and notes which sessions it is asked for, so the
  // test can show that one read of s1 was enough.
  const SessionTrackPointsReader points = [&](db::Connection&, std::string_view session)
      -> std::expected<std::optional<std::vector<TracePointSource>>, LibraryError> {
    asked.emplace_back(session);
    // The fields are lap number, seconds, latitude and longitude. Of lap 2 the point with latitude
    // 0 is dropped, and time starts at the first kept point: 1.2 s becomes 0.0, and 1.3004 s is
    // 100.4 ms later, reported as 100.0.
    return std::vector<TracePointSource>{
        {1, 0.5, 45.0, 9.0}, {2, 1.0, 0.0, 9.0}, {2, 1.2, 45.1, 9.1}, {2, 1.3004, 45.2, 9.2}, {3, 2.0, 45.3, 9.3}};
  };
  auto trace = read_track_trace(c(), kT, points);
  ASSERT_TRUE(trace && *trace);
  EXPECT_EQ(asked, std::vector<std::string>{"s1"});
  EXPECT_EQ(json_text(**trace), R"({"points":[{"elapsed_ms":0.0,"heading":null,"lat":45.1,"lon":9.1},)"
                           R"({"elapsed_ms":100.0,"heading":null,"lat":45.2,"lon":9.2}],"track_id":")" +
                               std::string(kT) + "\"}");
  EXPECT_EQ(read_track_trace(c(), kU, points).value(), std::nullopt);
  // Once the track exists but has no lap, the answer is an empty list of points and no longer an
  // empty optional.
  seed_track(c(), kU);
  EXPECT_EQ(json_text(*read_track_trace(c(), kU, points).value()),
            R"({"points":[],"track_id":")" + std::string(kU) + "\"}");
}

// ---------------------------------------------------------------------------------------------
// Schema probes

TEST_F(TrackLibraryTest, SchemaProbes) {
  EXPECT_EQ(stored_schema_sql(c(), "table", "no_such_table").value(), std::nullopt);
  auto tracks = stored_schema_sql(c(), "table", "tracks");
  ASSERT_TRUE(tracks && *tracks);
  // The stored statement keeps the layout it was written with, so it is collapsed before its start
  // is compared.
  EXPECT_TRUE(collapse_sql_whitespace(**tracks).starts_with("CREATE TABLE tracks ( id TEXT PRIMARY KEY,"));
  // Unicode spaces such as U+2003, and U+00A0 below, count as whitespace. A run inside the text
  // becomes one space, and runs at either end disappear.
  EXPECT_EQ(collapse_sql_whitespace(" \n\t\u2003 "), "");
  EXPECT_EQ(collapse_sql_whitespace("a\n   b"), "a b");
  EXPECT_EQ(collapse_sql_whitespace("  CREATE\u00A0TABLE\r\n  x  "), "CREATE TABLE x");
}

}  // namespace
}  // namespace corvale_core::library
