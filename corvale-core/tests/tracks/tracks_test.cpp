/*
 * Checks how cached tracks are stored and found: row conversion, upserts, naming facts,
 * footprints, alias chains, listing passes and the choice of candidates near a position. Tests
 * write through the library or with raw SQL, then read back through the library or with plain
 * queries, so stored columns and returned values are both covered. Bad stored data mostly has to
 * degrade to "none" with a warning, which a log capture counts, while wrong column types have to
 * fail the call. Listing passes, aliases and footprints meet in the candidate tests at the end.
 * The steps of a test share its rows, and several undo or overwrite what an earlier step stored.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "library/schema.hpp"
#include "library/settings.hpp"
#include "library/tracks.hpp"
#include "../library_helpers/library_fixture.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library {
namespace {

using testkit::query_text;
using testkit::run_sql;
using testkit::seed_track;

constexpr std::string_view kA = "00000000-0000-4000-8000-00000000000a";
constexpr std::string_view kB = "00000000-0000-4000-8000-00000000000b";
// Has no row in these tests; it serves as an alias target that does not exist.
constexpr std::string_view kC = "00000000-0000-4000-8000-00000000000c";

// Dereferences the parsed id without a check, so it is meant for well-formed ids.
Uuid uuid(std::string_view text) { return *parse_uuid(text); }

// The id of track n, in byte order of n.
std::string track_id(int n) {
  // Twelve digits and the terminator. The zero padding makes text order equal number order, which
  // the ordering checks below rely on.
  char tail[13];
  std::snprintf(tail, sizeof tail, "%012d", n);
  return "00000000-0000-4000-8000-" + std::string(tail);
}

class TracksTest : public LibraryTest {
 protected:

  // One row of the whole-track query.
  std::expected<TrackRow, db::Error> read_row(std::string_view select) {
    // Selects literals without a table, so a test can put a value of a chosen type in each column.
    // The list must hold 15 values in the order the row reader expects.
    return c().query_row(std::string("SELECT ") + std::string(select), {}, read_track_row);
  }

};

// ---------------------------------------------------------------------------------------------
// Track rows

TEST_F(TracksTest, ReadsTrackRowsColumnByColumn) {
  // The first four columns, id, name and position, which later cases reuse so that only the
  // remaining columns differ.
  const std::string good = "'" + std::string(kA) + "', 'Ring', 45, 9.5";
  auto full = read_row(good + ", 45.1, 9.1, 90.0, 12.0, 'admin', 0.0001, -0.0002, 'Italy', 'IT', 'Lonato', 1200");
  ASSERT_TRUE(full) << full.error().to_string();
  EXPECT_EQ(full->lat, 45.0);  // an integer column reads as a real
  EXPECT_EQ(full->start_finish, (StartFinishLine{45.1, 9.1, 90.0, 12.0}));
  EXPECT_EQ(full->gps_shift, (GpsShift{0.0001, -0.0002}));
  EXPECT_EQ(full->track_length_m, 1200);

  // A line without its width, or a shift without its longitude, is absent; no error.
  auto partial = read_row(good + ", 45.1, 9.1, 90.0, NULL, NULL, 0.0001, NULL, NULL, NULL, NULL, 2147483647");
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->start_finish);
  EXPECT_FALSE(partial->gps_shift);
  // This is the largest signed 32-bit value; the next number up, tried below, must fail instead of
  // wrapping around.
  EXPECT_EQ(partial->track_length_m, 2147483647);

  // Ten empty columns between the position and the track length, which is appended by each case.
  const std::string nulls = ", NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL";
  EXPECT_FALSE(read_row(good + nulls + ", 2147483648"));
  EXPECT_FALSE(read_row("'" + std::string(kA) + "', 'Ring', 'north', 9.5" + nulls + ", NULL"));
  // An id that is not a UUID is reported as a conversion error, the same kind of failure as a
  // wrong type, and not as a missing row.
  auto bad_id = read_row("'track-1', 'Ring', 45, 9.5" + nulls + ", NULL");
  ASSERT_FALSE(bad_id);
  EXPECT_EQ(bad_id.error().kind(), db::Error::Kind::conversion);
}

TEST_F(TracksTest, UpsertKeepsWhatTheDownloadDoesNotCarry) {
  TrackRow track{.id = uuid(kA), .name = "Ring", .lat = 45.0, .lon = 9.0};
  track.start_finish = StartFinishLine{45.1, 9.1, 90.0, 12.0};
  ASSERT_TRUE(upsert_track_row(c(), track));
  // These columns have no field in the track row, so an upsert must leave them alone. The old
  // fetched_at is there to show that the second upsert stamps a new time.
  run_sql(c(), "UPDATE tracks SET sectors = '{}', corners = '[]', footprint_state = 'not_enough', listed_as = 'mine', "
               "short_name = 'RNG', fetched_at = '2000-01-01T00:00:00.000Z' WHERE id = '" + std::string(kA) + "'");
  track.name = "Ring Two";
  // What the row does carry is overwritten even when it is empty, so the stored start line has to
  // disappear. The comparison of the whole row below would show a leftover.
  track.start_finish.reset();
  ASSERT_TRUE(upsert_track_row(c(), track));

  auto stored = read_track(c(), kA);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, track);
  // In SQL, joining with a NULL gives NULL, so this text appears only if all five columns
  // survived.
  EXPECT_EQ(query_text(c(), "SELECT sectors || corners || footprint_state || listed_as || short_name FROM tracks"),
            "{}[]not_enoughmineRNG");
  EXPECT_NE(query_text(c(), "SELECT fetched_at FROM tracks"), "2000-01-01T00:00:00.000Z");
  EXPECT_EQ(read_track(c(), kB).value(), std::nullopt);
}

TEST_F(TracksTest, NamingFactsAreTrimmedAndBlankIsNull) {
  seed_track(c(), kA);
  // U+3000 is a wide space outside ASCII and is trimmed like the others.
  ASSERT_TRUE(set_track_short_name(c(), uuid(kA), "  RNG \u3000"));
  EXPECT_EQ(query_text(c(), "SELECT short_name FROM tracks"), "RNG");
  ASSERT_TRUE(set_track_short_name(c(), uuid(kA), "   "));
  EXPECT_EQ(query_text(c(), "SELECT short_name FROM tracks"), "NULL");
  // The missing retry time is stored as NULL and shows as "-" in the joined text, between the
  // trimmed state and the flag 1.
  ASSERT_TRUE(set_track_name_state(c(), uuid(kA), " named ", std::nullopt));
  ASSERT_TRUE(set_track_name_admin_set(c(), uuid(kA), true));
  EXPECT_EQ(query_text(c(), "SELECT name_state || ifnull(osm_next_try_at, '-') || name_admin_set FROM tracks"),
            "named-1");
  EXPECT_TRUE(set_track_short_name(c(), uuid(kB), "X"));  // no row: nothing changes, no failure
}

// ---------------------------------------------------------------------------------------------
// Footprints

FootprintUpdate parse(std::string_view footprint, std::string_view alias = "") {
  // An empty argument leaves the value unset, as if the download had no such member. That differs
  // from the text null, which is parsed into a JSON null.
  std::optional<json::JsonValue> f;
  std::optional<json::JsonValue> a;
  if (!footprint.empty()) f = *json::parse_json_value(footprint);
  if (!alias.empty()) a = *json::parse_json_value(alias);
  return parse_track_footprint_json(f, a);
}

TEST(TrackFootprint, ReadsTheDownloadedFootprintAndAlias) {
  const std::string points = "[[45.0, 7.0], [45.001, 7.0], [45.001, 7.001]]";
  // Builds a footprint that is complete except for its session count. The extra text must begin
  // with a comma, since it goes in just before the closing brace.
  auto seeded = [&](std::string_view extra) {
    return R"({"state": "seeded", "points": )" + points + R"(, "lap_m": 1100, "radius_m": 35.5)" + std::string(extra) + "}";
  };
  const FootprintUpdate read = parse(seeded(R"(, "sessions": 4)"));
  EXPECT_EQ(read.state, "seeded");
  // The points are written out again in compact form, so the spaces of the input are gone. The
  // whole number 1100 reads as a real, and a missing single_device counts as false.
  EXPECT_EQ(read.points_json, "[[45.0,7.0],[45.001,7.0],[45.001,7.001]]");
  EXPECT_EQ(read.lap_m, 1100.0);
  EXPECT_EQ(read.sessions, 4);
  EXPECT_EQ(read.single_device, false);
  EXPECT_TRUE(read.problems.empty());

  struct Case {
    std::string footprint;
    std::string problem;
  };
  // A session count of 4.0 is a real and so counts as missing, while 0 is an integer out of range.
  // The state is compared with its case, and a missing state is reported like an unknown one.
  const Case cases[] = {
      {seeded(R"(, "sessions": 4.0)"), "a footprint value is missing"},
      {seeded(R"(, "sessions": 0)"), "a footprint value is out of range"},
      {seeded(R"(, "sessions": 4, "single_device": "yes")"), "single_device is not a boolean"},
      {R"({"state": "seeded", "points": {}, "lap_m": 1, "radius_m": 1, "sessions": 1})", "points are not an array"},
      {R"({"state": "Seeded"})", "the footprint state is not known"},
      {R"({"points": []})", "the footprint state is not known"},
      {"[1, 2]", "the footprint is not an object"},
  };
  for (const Case& c : cases) {
    const FootprintUpdate update = parse(c.footprint);
    // One problem is enough to drop the state, so a damaged footprint is not taken over in part.
    EXPECT_EQ(update.problems, std::vector<std::string>{c.problem}) << c.footprint;
    EXPECT_FALSE(update.state) << c.footprint;
  }

  // For a state other than seeded, points and lap length are ignored without being reported as
  // problems. A JSON null likewise gives an empty update with no problem.
  const FootprintUpdate layouts = parse(R"({"state": "not_enough", "points": [[1, 2]], "lap_m": 5})");
  EXPECT_EQ(layouts, (FootprintUpdate{.state = "not_enough"}));
  EXPECT_EQ(parse("null"), FootprintUpdate{});

  // The alias reads on its own; the footprint's problem comes first.
  const FootprintUpdate both = parse(R"({"state": 3})", R"("not-a-uuid")");
  EXPECT_EQ(both.problems, (std::vector<std::string>{"the footprint state is not known", "alias_of is not a track id"}));
  // A valid alias is read along with the footprint; above, a bad one was reported next to the
  // footprint's own problem.
  const FootprintUpdate alias = parse(seeded(R"(, "sessions": 4)"), "\"" + std::string(kB) + "\"");
  EXPECT_EQ(alias.alias_of, uuid(kB));
  EXPECT_EQ(alias.state, "seeded");
  EXPECT_EQ(parse("", "17").problems, std::vector<std::string>{"alias_of is not a track id"});
}

TEST_F(TracksTest, StoredFootprintsReadBackOrCountAsNone) {
  seed_track(c(), kA);
  // The alias names kB, which has no row here; storing it must work even so.
  FootprintUpdate update = parse(R"({"state": "seeded", "points": [[45, 9], [45.001, 9], [45.001, 9.001]],
                                     "lap_m": 900, "radius_m": 20, "sessions": 2, "single_device": true})",
                                 "\"" + std::string(kB) + "\"");
  ASSERT_TRUE(store_track_footprint(c(), uuid(kA), update));
  EXPECT_EQ(query_text(c(), "SELECT alias_of FROM tracks"), kB);
  ASSERT_TRUE(store_track_footprint(c(), uuid(kA), FootprintUpdate{}));  // an absent footprint clears everything
  EXPECT_EQ(query_text(c(), "SELECT ifnull(footprint_state, '') || ifnull(alias_of, '') FROM tracks"), "");

  log::Capture capture;
  const std::string_view warning = "a cached track footprint does not read; the track counts as having no footprint";
  struct Case {
    StoredFootprint stored;
    std::optional<std::string> reason;  // none: no warning
    // Left out in the cases that must not read, where the default false applies.
    bool reads = false;
  };
  // The first case reads although its single-device value is missing. The next three are seeded
  // but damaged, and each warning gives its own reason. several_layouts yields no footprint
  // either, but as a normal state it causes no warning.
  const Case cases[] = {
      {{"seeded", "[[45,9],[45.1,9],[45.1,9.1]]", 900.0, 20.0, 2, std::nullopt}, std::nullopt, true},
      {{"seeded", std::nullopt, 900.0, 20.0, 2, false}, "the points are missing"},
      {{"seeded", "[[45,9]", 900.0, 20.0, 2, false}, "the points are not JSON"},
      {{"seeded", "[[45,9],[45.1,9]]", 900.0, 20.0, 2, false}, "fewer than 3 points"},
      {{"several_layouts", "[[45,9],[45.1,9],[45.1,9.1]]", 900.0, 20.0, 2, false}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Without this, the warnings of earlier cases would be counted again.
    capture.clear();
    EXPECT_EQ(read_cached_footprint(kA, c.stored).has_value(), c.reads);
    const auto events = capture.with_message(warning);
    // Stops the test when the count is off, because the next step reads the first event.
    ASSERT_EQ(events.size(), c.reason ? 1u : 0u);
    if (c.reason) {
      EXPECT_EQ(events[0].field("reason"), *c.reason);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Aliases and listing passes

TEST_F(TracksTest, AliasChainsEndAtThePrimaryTrackOrKeepTheirOwnId) {
  // One capture serves the whole test. That works because each later check counts a different
  // message.
  log::Capture capture;
  EXPECT_EQ(resolve_track_alias(c(), kA).value(), kA);  // no row: itself, silently
  EXPECT_TRUE(capture.events().empty());

  seed_track(c(), kA, {{"alias_of", kB}});
  seed_track(c(), kB);
  EXPECT_EQ(resolve_track_alias(c(), kA).value(), kB);

  // kA now leads to kB and back to kA, so the chain has no end. The answer is the id that was
  // asked for, with one warning.
  run_sql(c(), "UPDATE tracks SET alias_of = '" + std::string(kA) + "' WHERE id = '" + std::string(kB) + "'");
  EXPECT_EQ(resolve_track_alias(c(), kA).value(), kA);
  EXPECT_EQ(capture.with_message("the aliases of a track form a cycle; the track keeps its own id").size(), 1u);

  // kB exists, but its own target does not. The answer falls back to kA, where the chain began,
  // and not to kB, the last track found.
  run_sql(c(), "UPDATE tracks SET alias_of = '" + std::string(kC) + "' WHERE id = '" + std::string(kB) + "'");
  EXPECT_EQ(resolve_track_alias(c(), kA).value(), kA);
  const auto missing =
      capture.with_message("the target of a track alias is not on this computer; the track keeps its own id");
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].field("target"), kC);
}

TEST_F(TracksTest, AliasChainsStopAtTheirLinkLimit) {
  // Track i links to track i+1; track 40 is primary.
  for (int i = 0; i <= 40; ++i) {
    if (i < 40) {
      // The view points into a temporary string, which lives until the end of this statement and
      // so covers the call.
      seed_track(c(), track_id(i), {{"alias_of", std::string_view(track_id(i + 1))}});
    } else {
      seed_track(c(), track_id(i));
    }
  }
  log::Capture capture;
  // From 9 to 40 are 31 links, which still resolve without a warning. From 8 there are 32, which
  // is too many, and the track keeps its own id instead of an id from partway along the chain.
  EXPECT_EQ(resolve_track_alias(c(), track_id(9)).value(), track_id(40));  // 31 links
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(resolve_track_alias(c(), track_id(8)).value(), track_id(8));  // 32 links
  EXPECT_EQ(capture.with_message("the chain of track aliases is too long; the track keeps its own id").size(), 1u);
}

TEST_F(TracksTest, ListingPassCountsForItsOwnAccountOnly) {
  // Two accounts that differ in both server and user, to be compared with the scope stored in the
  // listing.
  const std::string x = R"({"base_url":"https://x","account_user_id":"ux"})";
  const std::string y = R"({"base_url":"https://y","account_user_id":"uy"})";
  struct Case {
    std::string listing;
    std::optional<std::string> sync_scope;
    std::optional<std::string> last_scope;
    std::optional<std::string> pass;
  };
  // A listing without a scope counts for any account. With a scope, the current sync scope
  // decides, and the last one takes over when the current is missing or unreadable: "broken" with
  // last scope x gives p1. With neither known, the pass counts.
  const Case cases[] = {
      {"not json", std::nullopt, std::nullopt, std::nullopt},
      {R"({"scope": null})", std::nullopt, std::nullopt, std::nullopt},
      {R"({"extra": 1, "pass_id": "p1"})", y, std::nullopt, "p1"},
      {R"({"pass_id": "p1", "scope": null})", y, std::nullopt, "p1"},
      {R"({"pass_id": "p1", "scope": )" + x + "}", y, std::nullopt, std::nullopt},
      {R"({"pass_id": "p1", "scope": )" + x + "}", std::nullopt, y, std::nullopt},
      {R"({"pass_id": "p1", "scope": )" + x + "}", "broken", x, "p1"},
      {R"({"pass_id": "p1", "scope": )" + x + "}", std::nullopt, std::nullopt, "p1"},
  };
  for (const Case& cs : cases) {
    // The scopes are written only when a case has them, so leftovers from the case before would
    // decide this one.
    run_sql(c(), "DELETE FROM settings");
    ASSERT_TRUE(set_setting(c(), "tracks_listing", cs.listing));
    if (cs.sync_scope) {
      ASSERT_TRUE(set_setting(c(), "sync_scope", *cs.sync_scope));
    }
    if (cs.last_scope) {
      ASSERT_TRUE(set_setting(c(), "sync_last_scope", *cs.last_scope));
    }
    EXPECT_EQ(read_tracks_listing_pass(c()).value(), cs.pass) << cs.listing;
  }
}

TEST_F(TracksTest, ListingPassesKeepTheNeighboursOfKeptParents) {
  const std::string p = track_id(100);  // an own track whose neighbour list will fail
  const std::string q = track_id(200);  // an own track read afresh
  for (int i = 1; i <= 5; ++i) seed_track(c(), track_id(i), {{"name", "N"}});
  seed_track(c(), p);
  seed_track(c(), q);

  TrackListingPass first{.pass_id = "pass-1", .mine = {uuid(p), uuid(q)}};
  // q names itself among its own neighbours, to show that a track in both roles stays listed as an
  // own track.
  first.fresh_neighbours = {{uuid(p), {uuid(track_id(1))}}, {uuid(q), {uuid(track_id(2)), uuid(q)}}};
  ASSERT_TRUE(store_track_listing_pass(c(), first));
  EXPECT_EQ(query_text(c(), "SELECT listed_as FROM tracks WHERE id = '" + q + "'"), "mine");  // mine wins
  // Track 3 was listed as a neighbour by the first pass but lost its parent.
  run_sql(c(), "UPDATE tracks SET listed_pass = 'pass-1', listed_as = 'neighbour' WHERE id = '" + track_id(3) + "'");

  // p is a kept parent: its links from the first pass stay, and carried neighbours are added to
  // them. q was read afresh, so its old links are replaced by the new list.
  TrackListingPass second{.pass_id = "pass-2", .mine = {uuid(p), uuid(q)}, .kept_parents = {uuid(p)}};
  second.fresh_neighbours = {{uuid(q), {uuid(track_id(4))}}};
  second.carried_neighbours = {{uuid(p), {uuid(track_id(5))}}, {uuid(q), {uuid(track_id(1))}}};
  ASSERT_TRUE(store_track_listing_pass(c(), second));
  // The last three digits identify the tracks. 100>001 remains from the first pass, 100>005 was
  // carried over, and 100>003 is the track without a parent, now attached to the kept one. 200>004
  // is fresh; the link from 200 to 002 is gone, and the carried one to 001 is ignored.
  EXPECT_EQ(query_text(c(), "SELECT group_concat(substr(parent_id, 34) || '>' || substr(track_id, 34), ' ') FROM "
                            "(SELECT * FROM track_neighbour_parents ORDER BY parent_id, track_id)"),
            "100>001 100>003 100>005 200>004");
  EXPECT_EQ(query_text(c(), "SELECT value FROM settings WHERE key = 'tracks_listing'"),
            R"({"pass_id":"pass-2","scope":null})");
  // Track 2 is not part of the new pass, so its row stays but keeps the old pass id.
  EXPECT_EQ(query_text(c(), "SELECT listed_pass FROM tracks WHERE id = '" + track_id(2) + "'"), "pass-1");

  // An orphan of the pass comes once with both parents; so does a track linked to both.
  run_sql(c(), "INSERT INTO track_neighbour_parents VALUES ('" + q + "', '" + track_id(5) + "')");
  run_sql(c(), "UPDATE tracks SET listed_pass = 'pass-2', listed_as = 'neighbour' WHERE id = '" + track_id(2) + "'");
  // Track 2 now belongs to the pass without any link, and track 5 is linked to both p and q.
  auto neighbours = list_track_neighbours(c(), {uuid(p), uuid(q)});
  ASSERT_TRUE(neighbours);
  std::vector<std::pair<std::string, std::size_t>> seen;
  for (const NeighbourTrack& n : *neighbours) seen.emplace_back(to_string(n.id).substr(33), n.parents.size());
  // Track 2 comes first with both own tracks as parents, since no link says which is right. Track
  // 5 appears once, among the neighbours of p, with two parents.
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::size_t>>{{"002", 2}, {"001", 1}, {"003", 1}, {"005", 2}, {"004", 1}}));
  EXPECT_TRUE(list_track_neighbours(c(), {}).value().empty());
}

// ---------------------------------------------------------------------------------------------
// Import candidates

// The latitude d metres north of (45, 9) on the candidate sphere.
double north_of_origin(double d) { return 45.0 + d / 6'371'000.0 * 180.0 / std::numbers::pi; }

// The first corner lies d metres due north of (45, 9) and is the nearest; the others are a little
// further east or north. Six decimals are steps of about 0.11 m, fine enough for the 1 m margins
// used below.
std::string footprint_near(double d) {
  const double lat = north_of_origin(d);
  return "[[" + std::to_string(lat) + ",9.0],[" + std::to_string(lat) + ",9.0001],[" + std::to_string(lat + 0.0001) +
         ",9.0]]";
}

TEST_F(TracksTest, CandidatesLieWithinBothRadiiNearestFirst) {
  // d places the track's reference position, footprint_d its outline. The two are independent, so
  // a track can have a distant reference and a near outline.
  auto seed_at = [&](int n, double d, std::optional<double> footprint_d = std::nullopt) {
    seed_track(c(), track_id(n), {{"lat", north_of_origin(d)}, {"lon", 9.0}});
    if (footprint_d) {
      run_sql(c(), "UPDATE tracks SET footprint_state = 'seeded', footprint_points = '" + footprint_near(*footprint_d) +
                       "', footprint_lap_m = 1000, footprint_radius_m = 30, footprint_sessions = 3 WHERE id = '" +
                       track_id(n) + "'");
    }
  };
  seed_at(1, 9'900.0, 2'000.0);   // far reference, close footprint: a candidate at ~2,000 m
  seed_at(2, 10'100.0, 100.0);    // beyond 10 km: never, however close its footprint
  seed_at(3, 2'500.0);            // no footprint: a candidate at 2,500 m
  seed_at(4, 3'500.0);            // no footprint, beyond 3 km
  seed_at(5, 9'999.0, 2'999.0);   // just inside both radii
  seed_at(6, 10'001.0, 1'000.0);  // just outside the reference radius
  seed_at(7, 3'001.0);            // just outside the candidate radius
  seed_at(8, 2'500.0);            // the same distance as track 3: by id bytes after it
  seed_at(9, 50.0);
  // At 50 m this track would come first, but an alias is no candidate.
  run_sql(c(), "UPDATE tracks SET alias_of = '" + track_id(3) + "' WHERE id = '" + track_id(9) + "'");

  auto candidates = load_track_candidates(c(), 45.0, 9.0);
  ASSERT_TRUE(candidates) << candidates.error().to_string();
  std::vector<std::string> order;
  for (const CachedTrack& t : *candidates) order.push_back(to_string(t.track.id).substr(33));
  // Distances run about 2,000, 2,500, 2,500 and 2,999 m. Track 1 is ranked by its outline and not
  // by its reference at 9,900 m, and the tie between 3 and 8 is settled by id.
  EXPECT_EQ(order, (std::vector<std::string>{"001", "003", "008", "005"}));
  EXPECT_TRUE((*candidates)[0].footprint);
}

TEST_F(TracksTest, CandidatesFollowTheListingPassAndSkipBadRows) {
  seed_track(c(), track_id(1), {{"listed_pass", "p1"}});
  // Carries an older pass than track 1 and a state without a usable outline. It still counts as a
  // candidate and is marked, which the list below shows with a star.
  seed_track(c(), track_id(2), {{"listed_pass", "p0"}, {"footprint_state", "several_layouts"}});
  // One row with a bad id must cost only itself: it is skipped with a warning and the other tracks
  // are still returned.
  seed_track(c(), "not-a-uuid");
  auto ids = [&] {
    std::vector<std::string> out;
    const auto candidates = load_track_candidates(c(), 45.0, 9.0);
    for (const CachedTrack& t : candidates.value()) {
      out.push_back(to_string(t.track.id).substr(33) + (t.several_layouts ? "*" : ""));
    }
    return out;
  };
  log::Capture capture;
  EXPECT_EQ(ids(), (std::vector<std::string>{"001", "002*"}));  // no pass: every primary track
  EXPECT_EQ(capture.with_message("a cached track id is not a track id; the track is no candidate").size(), 1u);
  ASSERT_TRUE(set_setting(c(), "tracks_listing", R"({"pass_id":"p1","scope":null})"));
  // With pass p1 stored, track 2 drops out because it was last listed in p0.
  EXPECT_EQ(ids(), (std::vector<std::string>{"001"}));

  // A footprint value of another storage class fails the call for a track near enough to be read;
  // the footprints of tracks beyond the reference radius are never read.
  run_sql(c(), "UPDATE tracks SET footprint_sessions = 'many' WHERE id = '" + track_id(1) + "'");
  EXPECT_FALSE(load_track_candidates(c(), 45.0, 9.0));
  // One degree of latitude is about 111 km, far beyond the 10 km reference radius, so the bad
  // value goes unread and the call succeeds.
  EXPECT_TRUE(load_track_candidates(c(), 46.0, 9.0));
}

}  // namespace
}  // namespace corvale_core::library
