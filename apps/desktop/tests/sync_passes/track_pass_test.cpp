/*
 * Tests the track pass and the GPS shift commands against a fake cloud and a library file, and
 * compares the library as text. A pass reads the account's track list, then the tracks' info,
 * neighbours, corners and sectors, follows merged neighbours and stores the listing; a track whose
 * info does not read is skipped, but a list that does not read ends the pass with nothing stored.
 * The shift commands write through the administration routes, and state.track_pass_memory counts
 * their saves for a pass that may be running. The fixture signs in before each test; tests change
 * the routes between passes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "cloud/server_check.hpp"
#include "cloud/state.hpp"
#include "library/connection.hpp"
#include "library/schema.hpp"
#include "sync/gps_shift.hpp"
#include "sync/tracks.hpp"
#include "sync/tracks_store.hpp"
#include "testkit/fake_cloud.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_desktop {
namespace {

using namespace corvale_desktop::sync;

namespace library = corvale_core::library;
namespace db = corvale_core::db;
using testkit::FakeCloud;
using testkit::FakeReply;

// Track n's id; the tables below show it as n.
std::string tid(int n) {
  // An id is 24 fixed characters and 12 digits, 36 in all, so the buffer has room for the final
  // zero. The SQL below relies on this form: substr from 25 takes the digits and ltrim drops the
  // leading zeros, which turns tid(9) into 9.
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}
std::string list_of(const std::vector<std::pair<std::string, std::string>>& tracks) {
  std::string out = "[";
  for (const auto& [id, name] : tracks) out += std::string(out.size() > 1 ? "," : "") + R"({"id":")" + id + R"(","name":")" + name + "\"}";
  return out + "]";
}
std::string info(std::string members) { return R"({"track":{)" + members + "}}"; }
constexpr std::string_view kPlace = R"("lat":45.5,"lon":9.5)";
constexpr std::string_view kLine =
    R"("start_finish_lat":46.0,"start_finish_lon":10.0,"start_finish_heading_deg":90.0,"start_finish_width_m":12.0)";
// user goes in as raw JSON, either null or a quoted id: null makes a shared definition, an id one
// of the user's own.
std::string sectors(int track, std::string_view user) {
  return R"({"id":")" + tid(900 + track) + R"(","track_id":")" + tid(track) + R"(","user_id":)" + std::string(user) +
         R"(,"name":"S","boundaries":[{"lat":1.0,"lon":2.0,"heading":3.0}],"sector_names":["a","b"],"sector_count":2,"is_default":false,"source":"x"})";
}

class TrackPass : public ::testing::Test {
 protected:
  // lib needs dir and client needs the address of cloud, so both are declared earlier. The release
  // check and the sign-in come before the test body, because the passes take compat and state as
  // they stand.
  TrackPass()
      : lib(testkit::library_at_version(dir / "library.sqlite", library::kSchemaVersion)),
        client(cloud::build_cloud_client(cloud.base_url(), "tok", "u1", cloud::kPassTimeouts)) {
    cloud.on("GET", "/api/v1/health", FakeReply::json(200, R"({"release":"9.0.0","min_desktop":"2.0.0"})"));
    compat.start_release_check_base(cloud.base_url());
    cloud::fetch_server_health(compat);
    sign_in = {cloud.base_url(), "ana@example.com", "Ana", "u1", "tok", std::nullopt};
    cloud::set_signed_in_state(state, sign_in, false);
  }

  // A later call for the same path takes the place of the earlier answer; paths left alone answer
  // the same in the next pass.
  void route(std::string_view path, FakeReply reply) { cloud.on("GET", "/api/v1" + std::string(path), std::move(reply)); }
  void track(int n, const std::string& members) { route("/tracks/" + tid(n) + "/info", FakeReply::json(200, info(members))); }

  sync::TrackPassOutcome pass() { return sync::run_track_pass(lib, client, state, sign_in, compat); }

  std::string text(std::string_view sql) {
    return *lib.with([&](db::Connection& c) { return testkit::query_text(c, sql); });
  }
  void sql(std::string_view statements) {
    (void)lib.with([&](db::Connection& c) { testkit::run_sql(c, statements); });
  }

  // One line per track: id, name, point, line source, shift, alias, short name, listing, corners,
  // whether the two sector columns are set.
  std::string tracks_table() {
    // A row counts as current while its listed_pass equals the pass_id in the tracks_listing
    // setting; otherwise, also when one of them is missing, it is marked (old). The two digits
    // after sectors= stand for the columns sectors and shared_sectors, so 10 means that only the
    // first is set. The padded ids sort as text in the order of their numbers.
    return text(
        "SELECT group_concat(r, char(10)) FROM (SELECT ltrim(substr(id,25),'0') || ' ' || name || ' ' || lat || ',' || "
        "lon || ' sf=' || ifnull(start_finish_source,'-') || ' shift=' || ifnull(gps_shift_lat,'-') || ' alias=' || "
        "ifnull(ltrim(substr(alias_of,25),'0'),'-') || ' short=' || ifnull(short_name,'-') || ' ' || "
        "ifnull(listed_as,'-') || (CASE WHEN listed_pass = (SELECT json_extract(value,'$.pass_id') FROM settings "
        "WHERE key='tracks_listing') THEN '' ELSE '(old)' END) || ' corners=' || ifnull(corners,'-') || ' sectors=' || "
        "(sectors IS NOT NULL) || (shared_sectors IS NOT NULL) AS r FROM tracks ORDER BY id)");
  }
  std::string neighbours_table() {
    return text(
        "SELECT group_concat(r, ' ') FROM (SELECT ltrim(substr(parent_id,25),'0') || '>' || "
        "ltrim(substr(track_id,25),'0') AS r FROM track_neighbour_parents ORDER BY parent_id, track_id)");
  }

  testkit::TempDir dir;
  library::LibraryConnection lib;
  FakeCloud cloud;
  cloud::ServerCompatState compat;
  cloud::CloudState state;
  cloud::CloudSignIn sign_in;
  cloud::CloudClient client;
};

TEST_F(TrackPass, FirstPassThenChangesThenAMalformedRecordInTheMiddle) {
  corvale_core::log::Capture log;
  // First pass, into an empty library.
  route("/tracks/mine", FakeReply::json(200, list_of({{tid(1), "Alpha"}, {tid(2), "Bravo"}, {tid(3), "Charlie"}})));
  // The blanks around AL are there to be cut off; the table shows short=AL.
  track(1, std::string(kPlace) + "," + std::string(kLine) +
               R"(,"start_finish_source":"admin","gps_shift_lat":0.001,"gps_shift_lon":0.002,"short_name":" AL ","footprint":{"state":"not_enough"})");
  // No point of its own: the search hit with its id gives it.
  track(2, std::string(kLine) + R"(,"name":"Bravo")");
  // The first hit has another id and must not be taken; only the hit whose id is Bravo's supplies
  // 47.0,11.0.
  route("/tracks", FakeReply::json(200, R"([{"id":")" + tid(9) + R"(","lat":1,"lon":1},{"id":")" + tid(2) +
                                            R"(","lat":47.0,"lon":11.0}])"));
  track(3, std::string(kPlace));
  // Delta is not in the account's list and its info has no name, so the name comes from the
  // neighbours answer.
  track(4, std::string(kPlace));
  route("/tracks/" + tid(3) + "/neighbours", FakeReply::json(200, R"({"tracks":[{"id":")" + tid(4) + R"(","name":"Delta"}]})"));
  route("/tracks/" + tid(1) + "/corners", FakeReply::json(200, R"([{"corner_number":1, "gps_lat":45.0}])"));
  // An answer that is not a list leaves Charlie without corners but does not skip the track.
  route("/tracks/" + tid(3) + "/corners", FakeReply::json(200, R"({"not":"a list"})"));
  route("/tracks/" + tid(1) + "/sectors", FakeReply::json(200, sectors(1, "\"" + tid(77) + "\"")));
  route("/tracks/" + tid(2) + "/sectors", FakeReply::json(200, sectors(2, "null")));

  auto first = pass();
  ASSERT_TRUE(first) << first.error();
  // fetched counts the three listed tracks and not Delta, which is counted under neighbours.
  // Bravo's line counts although its source is missing, hence sf=- in the table. with_shared is 1
  // because only Bravo's definition has no user.
  EXPECT_EQ(*first, (sync::TrackPassCounts{.fetched = 3, .with_line = 2, .with_shift = 1, .skipped = 0, .with_corners = 1,
                                     .with_sectors = 2, .with_shared = 1, .neighbours = 1}));
  // Alpha's definition belongs to a user and fills only the first sector column; Bravo's shared
  // one fills both.
  EXPECT_EQ(tracks_table(),
            "1 Alpha 45.5,9.5 sf=admin shift=0.001 alias=- short=AL mine corners=[{\"corner_number\":1,\"gps_lat\":45.0}] sectors=10\n"
            "2 Bravo 47.0,11.0 sf=- shift=- alias=- short=- mine corners=- sectors=11\n"
            "3 Charlie 45.5,9.5 sf=- shift=- alias=- short=- mine corners=- sectors=00\n"
            "4 Delta 45.5,9.5 sf=- shift=- alias=- short=- neighbour corners=- sectors=00");
  EXPECT_EQ(neighbours_table(), "3>4");
  EXPECT_NE(text("SELECT value FROM settings WHERE key='tracks_synced_at'"), "NULL");
  // The search asked by name; the user's own definition made the pass ask for the default one.
  EXPECT_EQ(cloud.requests_to("GET", "/api/v1/tracks").at(0).target, "/api/v1/tracks?q=Bravo&limit=5");
  EXPECT_EQ(cloud.requests_to("GET", "/api/v1/tracks/" + tid(1) + "/sectors/default").size(), 1u);
  EXPECT_EQ(cloud.requests_to("GET", "/api/v1/tracks/" + tid(2) + "/sectors/default").size(), 0u);
  for (const auto& request : cloud.requests()) {
    if (request.path == "/api/v1/health") continue;
    EXPECT_EQ(request.header("Authorization"), "Bearer tok") << request.path;
    EXPECT_EQ(request.header("X-Corvale-App-Version"), "2.18.0") << request.path;
  }
  sync::log_track_pass(lib, state, sign_in, first);
  ASSERT_EQ(log.with_message("read the cloud's tracks").size(), 1u);
  EXPECT_EQ(log.with_message("read the cloud's tracks")[0].field("with_sectors"), "2");

  // Second pass: Alpha renamed, Bravo no longer listed, Charlie's neighbours unreadable (the earlier
  // ones are carried) and Delta merged into Echo.
  route("/tracks/mine", FakeReply::json(200, list_of({{tid(1), "Alpha Two"}, {tid(3), "Charlie"}})));
  route("/tracks/" + tid(3) + "/neighbours", FakeReply::json(500, "{}"));
  track(4, std::string(kPlace) + R"(,"alias_of":")" + tid(5) + "\"");
  track(5, std::string(kPlace) + R"(,"name":"Echo")");
  // A null answer is still an answer: it removes Alpha's sectors, while the neighbours request
  // that failed with 500 leaves what the earlier pass found.
  route("/tracks/" + tid(1) + "/sectors", FakeReply::json(200, "null"));
  auto second = pass();
  ASSERT_TRUE(second) << second.error();
  // Delta and Echo are both read: the carried Delta names Echo as its alias, and the pass follows
  // it.
  EXPECT_EQ(second->neighbours, 2u);
  // Bravo is kept, not deleted, when the list no longer names it; its listing stays with the
  // earlier pass and so shows (old).
  EXPECT_EQ(tracks_table(),
            "1 Alpha Two 45.5,9.5 sf=admin shift=0.001 alias=- short=AL mine corners=[{\"corner_number\":1,\"gps_lat\":45.0}] sectors=00\n"
            "2 Bravo 47.0,11.0 sf=- shift=- alias=- short=- mine(old) corners=- sectors=11\n"
            "3 Charlie 45.5,9.5 sf=- shift=- alias=- short=- mine corners=- sectors=00\n"
            "4 Delta 45.5,9.5 sf=- shift=- alias=5 short=- neighbour corners=- sectors=00\n"
            "5 Echo 45.5,9.5 sf=- shift=- alias=- short=- neighbour corners=- sectors=00");
  // The parent keeps its link to the merged track and gains one to the track it was merged into.
  EXPECT_EQ(neighbours_table(), "3>4 3>5");

  // Third pass: an id that is no UUID, a track whose info does not read, and a start/finish source
  // this program does not know, between readable tracks.
  cloud.clear_requests();
  // Charlie stands last, so the pass has to get past both bad entries and the unknown source to
  // reach it.
  route("/tracks/mine", FakeReply::json(200, list_of({{tid(1), "Alpha Two"}, {"../../admin", "Bad"}, {tid(6), "Foxtrot"},
                                                      {tid(7), "Golf"}, {tid(3), "Charlie"}})));
  track(6, std::string(kPlace) + R"(,"name_admin_set":null)");
  track(7, std::string(kPlace) + "," + std::string(kLine) + R"(,"start_finish_source":"grid")");
  auto third = pass();
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->fetched, 5u);
  EXPECT_EQ(third->skipped, 2u);
  // Only the source is dropped; the line itself is stored, as its latitude shows.
  EXPECT_EQ(text("SELECT ifnull(start_finish_source,'-') || ' ' || start_finish_lat FROM tracks WHERE id='" + tid(7) + "'"),
            "- 46.0");
  EXPECT_EQ(text("SELECT count(*) || '' FROM tracks WHERE id='" + tid(6) + "'"), "0");
  EXPECT_EQ(text("SELECT name FROM tracks WHERE id='" + tid(3) + "'"), "Charlie");
  EXPECT_EQ(log.with_message("the start/finish source of a track is not known; it is stored as none").size(), 1u);
  // The id that is no UUID must be turned away before a path is built from it, so no request
  // target holds its text.
  for (const auto& request : cloud.requests()) EXPECT_EQ(request.target.find("admin"), std::string::npos) << request.target;
}

TEST_F(TrackPass, OutcomesThatEndThePass) {
  struct Case {
    std::string name;
    FakeReply list;
    bool signed_out;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {"signed out", FakeReply::json(200, "[]"), true, "stopped"},
      {"failing", FakeReply::json(503, "busy"), false, "the cloud answered with status 503: busy"},
      {"not a list", FakeReply::json(200, "{}"), false, "the cloud's response was not understood: the track list is not a list"},
      {"refused", FakeReply::json(401, "{}"), false, "unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Signed in anew for each case, since a case may leave the state signed out, as the first
    // does.
    cloud::set_signed_in_state(state, sign_in, false);
    if (c.signed_out) cloud::clear_sign_in_state(state);
    route("/tracks/mine", c.list);
    auto outcome = pass();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.outcome);
    sync::log_track_pass(lib, state, sign_in, outcome);
    // Whatever ended the pass, the library gets no track and no time of a sync, so a failed pass
    // cannot be taken for a finished one.
    EXPECT_EQ(text("SELECT count(*) || '' FROM tracks"), "0");
    EXPECT_EQ(text("SELECT count(*) || '' FROM settings WHERE key='tracks_synced_at'"), "0");
  }
  // Only the refusal marked the sign-in expired.
  EXPECT_EQ(state.auth_state, cloud::AuthState::expired);
  // The expiry is held in memory and also in the library's settings.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key='cloud_auth_state'"), "expired");
}

// A carried neighbour merged along a chain: up to 31 merges resolve to the last track; a 32nd, or a
// cycle, lists no target.
TEST_F(TrackPass, MergeWalkOnAChainAndACycle) {
  struct Case {
    std::string name;
    int merges;          // N merged into 101, 101 into 102, ...
    bool cycle;          // the last one merged back into N
    int target;          // 0: none
    std::string warning;
  };
  // The limit counts merges followed, not tracks: with 31 the walk reads N and 101 to 131 and ends
  // at 131, which has no alias. With 32 it reads up to 132 and gives up. In the cycle N leads to
  // 101, 101 to 102 and 102 back to N.
  const std::vector<Case> cases{
      {"one merge", 1, false, 101, ""},
      {"31 merges", 31, false, 131, ""},
      {"32 merges", 32, false, 0, "the chain of aliases of a carried neighbour is too long; it lists no target"},
      {"cycle", 2, true, 0, "the aliases of a carried neighbour form a cycle"},
  };
  const int parent = 1, carried = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    corvale_core::log::Capture log;
    // The earlier pass listed `carried` under `parent`.
    sql("DELETE FROM tracks; DELETE FROM track_neighbour_parents;");
    (void)lib.with([&](db::Connection& conn) {
      // Rows and setting share the pass id old, so the library looks as a finished earlier pass
      // left it.
      testkit::seed_track(conn, tid(parent), {{"listed_pass", "old"}, {"listed_as", "mine"}});
      testkit::seed_track(conn, tid(carried), {{"listed_pass", "old"}, {"listed_as", "neighbour"}, {"name", "Old"}});
      testkit::insert_row(conn, "track_neighbour_parents", {{"parent_id", tid(parent)}, {"track_id", tid(carried)}});
      testkit::run_sql(conn, R"(INSERT OR REPLACE INTO settings (key, value) VALUES ('tracks_listing', '{"pass_id":"old","scope":null}'))");
    });
    route("/tracks/mine", FakeReply::json(200, list_of({{tid(parent), "P"}})));
    track(parent, std::string(kPlace));
    // The failed answer makes the pass fall back on the neighbours stored earlier, and that is
    // what starts the walk here.
    route("/tracks/" + tid(parent) + "/neighbours", FakeReply::json(502, "gateway"));
    for (int i = 0; i <= c.merges; ++i) {
      // Step 0 is the carried track itself, step i the track 100 + i, and each but the last is
      // merged into 101 + i: 50 into 101, 101 into 102 and so on.
      const int id = i == 0 ? carried : 100 + i;
      std::string members(kPlace);
      if (i < c.merges) members += R"(,"alias_of":")" + tid(101 + i) + "\"";
      if (i == c.merges && c.cycle) members += R"(,"alias_of":")" + tid(carried) + "\"";
      track(id, members);
    }
    const corvale_core::Scope scope{client.base_url, "u1"};
    // Only the reading half runs here, so the listing can be examined before anything is stored.
    auto listing = sync::pull_cloud_tracks(scope, lib, {compat, client}, [] { return true; });
    ASSERT_TRUE(listing) << listing.error();
    // The parent is listed as carried in each case, also when the walk finds no target; what
    // differs is carried_lists.
    EXPECT_EQ(listing->carried_parents, std::vector<corvale_core::Uuid>{*corvale_core::parse_uuid(tid(parent))});
    if (c.target) {
      ASSERT_EQ(listing->carried_lists.size(), 1u);
      EXPECT_EQ(corvale_core::to_string(listing->carried_lists[0].neighbour_ids.at(0)), tid(c.target));
      EXPECT_EQ(corvale_core::to_string(listing->carried_lists[0].parent), tid(parent));
    } else {
      EXPECT_TRUE(listing->carried_lists.empty());
      EXPECT_EQ(log.with_message(c.warning).size(), 1u);
    }
    // Each track of the chain is read once, at most 32 of them past the carried one.
    EXPECT_EQ(cloud.requests_to("GET", "/api/v1/tracks/" + tid(carried) + "/info").size(), 1u);
    // One for the carried track plus one per merge followed: 32 for 31 merges, 33 for 32, and 3
    // for the cycle, whose return to N is not read again.
    EXPECT_EQ(listing->counts.neighbours, static_cast<std::uint64_t>(1 + std::min(c.merges, 32)));
    cloud.clear_requests();
  }
}

// A GPS shift saved on this computer while the pass ran is not overwritten by what the pass fetched.
TEST_F(TrackPass, ShiftSavedDuringThePassIsKept) {
  struct Case {
    std::string name;
    bool cloud_row_shift;  // the cached cloud row held a shift before the pass
    sync::ShiftSaves live;       // the snapshot is empty
    std::string expected;  // cloud row, changed local, unchanged local; then the links left
  };
  const std::string cloud_id = tid(10), changed_local = tid(11), other_local = tid(12);
  // Nothing saved: the cloud's 0.005 goes to the cloud row and both linked tracks. Saved on the
  // cloud row: its 0.001 stays and spreads to the linked tracks. Saved on linked track 11: that
  // one keeps 0.003, the others take 0.005. Saved on both while the cloud row has no shift: 11
  // supplies its 0.003 to the row and to track 12. The links themselves survive in each case.
  const std::vector<Case> cases{
      {"nothing saved", true, {}, "0.005 0.005 0.005 11,12"},
      {"saved on the cloud row", true, {{cloud_id, 1}}, "0.001 0.001 0.001 11,12"},
      {"saved on a linked track", true, {{changed_local, 2}}, "0.005 0.003 0.005 11,12"},
      {"saved on both, the row had none", false, {{cloud_id, 1}, {changed_local, 1}}, "0.003 0.003 0.003 11,12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM track_cloud_links; DELETE FROM tracks;");
    (void)lib.with([&](db::Connection& conn) {
      const db::Param shift = c.cloud_row_shift ? db::Param(0.001) : db::Param(nullptr);
      testkit::seed_track(conn, cloud_id, {{"gps_shift_lat", shift}, {"gps_shift_lon", shift}});
      testkit::seed_track(conn, changed_local, {{"gps_shift_lat", 0.003}, {"gps_shift_lon", 0.003}});
      // 0.009 occurs in no expected result, so a linked track that was wrongly left alone would be
      // noticed.
      testkit::seed_track(conn, other_local, {{"gps_shift_lat", 0.009}, {"gps_shift_lon", 0.009}});
      for (const auto& local : {changed_local, other_local})
        testkit::insert_row(conn, "track_cloud_links", {{"base_url", client.base_url}, {"account_user_id", "u1"},
                                                        {"local_track_id", local}, {"cloud_track_id", cloud_id},
                                                        {"verified_at", "2026-01-01T00:00:00.000Z"}});
    });
    // The listing is put together by hand, so only the storing half runs and no list has to be
    // read.
    sync::CloudTrackListing listing;
    listing.pass_id = "p";
    listing.scope = {client.base_url, "u1"};
    listing.track_records.push_back({.id = *corvale_core::parse_uuid(cloud_id), .name = "Cloud", .lat = 1, .lon = 2,
                                     .gps_shift = corvale_core::GpsShift{0.005, 0.005}});
    // The live counts stand against an empty snapshot, the last argument below, so a track named
    // here counts as saved since the pass began.
    state.track_pass_memory = c.live;
    auto stored = lib.with([&](db::Connection& conn) {
      return sync::apply_track_pass_signed_in(state, sign_in, conn, listing, sync::ShiftSaves{});
    });
    ASSERT_TRUE(stored && *stored && **stored);
    EXPECT_EQ(text("SELECT (SELECT gps_shift_lat FROM tracks WHERE id='" + cloud_id + "') || ' ' || (SELECT gps_shift_lat "
                   "FROM tracks WHERE id='" + changed_local + "') || ' ' || (SELECT gps_shift_lat FROM tracks WHERE id='" +
                   other_local + "') || ' ' || (SELECT group_concat(ltrim(substr(local_track_id,25),'0'), ',') FROM "
                   "(SELECT local_track_id FROM track_cloud_links ORDER BY 1))"),
              c.expected);
  }
  state.track_pass_memory.clear();
}

// The GPS shift commands, against the fake cloud's administration interface. Track 1 is the library
// track, 2 and 3 cloud tracks; the library shows each track's shift and whether it has sectors,
// then the links.
TEST_F(TrackPass, SaveTrackGpsShift) {
  const std::string local = tid(1), cloud_track = tid(2), other = tid(3);
  const std::string put_local = "/api/v1/admin/tracks/" + local + "/gps-shift";
  const std::string put_cloud = "/api/v1/admin/tracks/" + cloud_track + "/gps-shift";
  // lat and lon are text, so that null can be answered for one or both.
  auto shift_answer = [](const std::string& id, std::string_view lat, std::string_view lon) {
    return FakeReply::json(200, R"({"id":")" + id + R"(","gps_shift_lat":)" + std::string(lat) + R"(,"gps_shift_lon":)" +
                                    std::string(lon) + "}");
  };
  // The link is marked old, and the check at the end lists only links with another verified_at. A
  // link therefore shows there only when the command made or renewed it.
  auto link_to = [&](const std::string& target) {
    sql("INSERT INTO track_cloud_links (base_url, account_user_id, local_track_id, cloud_track_id, verified_at) VALUES ('" +
        client.base_url + "', 'u1', '" + local + "', '" + target + "', 'old')");
  };
  auto synced_session = [&](std::string_view id, int cloud_session) {
    (void)lib.with([&](db::Connection& c) {
      testkit::seed_session(c, id, {{"track_id", local}, {"cloud_id", tid(cloud_session)}, {"sync_state", "uploaded"}});
    });
  };
  auto session_answer = [&](int cloud_session, std::optional<std::string> track) {
    cloud.on("GET", "/api/v1/sessions/" + tid(cloud_session),
             track ? FakeReply::json(200, R"({"id":")" + tid(cloud_session) + R"(","track_id":")" + *track + "\"}")
                   : FakeReply::json(404, "{}"));
  };
  struct Case {
    std::string name;
    std::string track_id;
    std::optional<GpsShift> shift;
    std::function<void()> arrange;
    std::string answer;   // the answer's JSON, or the refusal
    std::string library;  // afterwards
  };
  // Track 1 starts with shift 0.001 and sectors, track 2 with neither. The blank at the end is the
  // separator in front of the links, of which there are none here.
  const std::string untouched = "1=0.001/1 2=-/0 ";
  // The first four refusals come from this computer's own checks, finite before range. After them
  // the track's own id is tried first; if the cloud answers 404 for it, a stored link is used, or
  // the track named by synced sessions, provided they agree on one. What is stored is the cloud's
  // answer and not the value sent: 0.01 is sent and 0.002 stored. A shift goes out as PUT, a
  // missing one as DELETE, and an answer for another track or with one half null changes nothing.
  const std::vector<Case> cases{
      {"too large", local, GpsShift{0.0100001, 0}, [] {},
       "a GPS shift must be at most 0.01 degrees in each direction", untouched},
      {"not finite before too large", local, GpsShift{NAN, 5}, [] {},
       "a GPS shift must be a finite number of degrees", untouched},
      {"not a track id", "../1", GpsShift{0.01, 0.01}, [] {}, "The track id is not valid.", untouched},
      {"not cached", tid(9), GpsShift{0.01, 0.01}, [] {},
       "This track is not in this computer's cache. Sync tracks and try again.", untouched},
      {"own id known; an old link and its sectors go", local, GpsShift{0.01, -0.01},
       [&] {
         link_to(other);
         cloud.on("PUT", put_local, shift_answer(local, "0.002", "0.003"));
       },
       R"({"track_id":")" + local + R"(","gps_shift_lat":0.002,"gps_shift_lon":0.003})", "1=0.002/0 2=-/0 "},
      {"own id unknown; the stored link is used and renewed", local, GpsShift{0.001, 0.001},
       [&] {
         link_to(cloud_track);
         cloud.on("PUT", put_local, FakeReply::json(404, "{}"));
         cloud.on("PUT", put_cloud, shift_answer(cloud_track, "0.004", "0.005"));
       },
       R"({"track_id":")" + local + R"(","gps_shift_lat":0.004,"gps_shift_lon":0.005})",
       "1=0.004/1 2=0.004/0 1>2"},
      {"found through synced sessions, one unknown to the cloud", local, GpsShift{0.001, 0.001},
       [&] {
         synced_session("s1", 71);
         synced_session("s2", 72);
         session_answer(71, std::nullopt);
         session_answer(72, cloud_track);
         cloud.on("PUT", put_local, FakeReply::json(404, "{}"));
         cloud.on("PUT", put_cloud, shift_answer(cloud_track, "0.001", "0.001"));
       },
       R"({"track_id":")" + local + R"(","gps_shift_lat":0.001,"gps_shift_lon":0.001})",
       "1=0.001/1 2=0.001/0 1>2"},
      {"sessions naming two cloud tracks", local, GpsShift{0.001, 0.001},
       [&] {
         synced_session("s1", 71);
         synced_session("s2", 72);
         session_answer(71, other);
         session_answer(72, cloud_track);
         cloud.on("PUT", put_local, FakeReply::json(404, "{}"));
       },
       "Synced recordings resolve to different cloud tracks. Correct their track assignments and try again.",
       untouched},
      {"nothing names a cloud track", local, std::nullopt,
       [&] { cloud.on("DELETE", put_local, FakeReply::json(404, "{}")); },
       "This track cannot be verified in the connected cloud. Sync recordings and tracks, then try again.",
       untouched},
      {"cleared", local, std::nullopt,
       [&] { cloud.on("DELETE", put_local, shift_answer(local, "null", "null")); },
       R"({"track_id":")" + local + R"(","gps_shift_lat":null,"gps_shift_lon":null})", "1=-/1 2=-/0 "},
      {"not an administrator", local, std::nullopt,
       [&] { cloud.on("DELETE", put_local, FakeReply::json(403, "{}")); },
       "This cloud account is not an administrator.", untouched},
      {"another track answered", local, std::nullopt,
       [&] { cloud.on("DELETE", put_local, shift_answer(other, "null", "null")); },
       "The cloud returned a different track. Refresh before trying again.", untouched},
      {"half a correction", local, std::nullopt,
       [&] { cloud.on("DELETE", put_local, shift_answer(local, "0.001", "null")); },
       "The cloud returned an incomplete correction. Refresh before trying again.", untouched},
      {"refused", local, std::nullopt, [&] { cloud.on("DELETE", put_local, FakeReply::json(500, "{}")); },
       "The cloud refused the adjustment (status 500).", untouched},
      {"the identity request refused", local, std::nullopt,
       [&] {
         synced_session("s1", 71);
         cloud.on("GET", "/api/v1/sessions/" + tid(71), FakeReply::json(500, "{}"));
         cloud.on("DELETE", put_local, FakeReply::json(404, "{}"));
       },
       "The cloud identity request failed (status 500).", untouched},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM sessions; DELETE FROM track_cloud_links; DELETE FROM tracks;");
    (void)lib.with([&](db::Connection& conn) {
      testkit::seed_track(conn, local, {{"gps_shift_lat", 0.001}, {"gps_shift_lon", 0.001}, {"sectors", "{}"}});
      testkit::seed_track(conn, cloud_track);
    });
    c.arrange();
    auto saved = sync::save_track_gps_shift(lib, state, c.track_id, c.shift, compat);
    EXPECT_EQ(saved ? *corvale_core::json::to_json(*saved) : saved.error(), c.answer);
    EXPECT_EQ(text("SELECT (SELECT group_concat(ltrim(substr(id,25),'0') || '=' || ifnull(gps_shift_lat,'-') || '/' || "
                   "(sectors IS NOT NULL), ' ') FROM (SELECT * FROM tracks ORDER BY id)) || ' ' || ifnull((SELECT "
                   "group_concat(ltrim(substr(local_track_id,25),'0') || '>' || ltrim(substr(cloud_track_id,25),'0')) "
                   "FROM track_cloud_links WHERE verified_at <> 'old'), '')"),
              c.library);
    // Back to 404, or the answer one case set for the track's own id would serve the next case
    // too.
    cloud.on("PUT", put_local, FakeReply::json(404, "{}"));
    cloud.on("DELETE", put_local, FakeReply::json(404, "{}"));
  }
  // A save counts for every track it touched, for the track pass that may be running.
  EXPECT_EQ(state.track_pass_memory[local], 4);
  EXPECT_EQ(state.track_pass_memory[cloud_track], 2);
  // The write sent the shift as a JSON body with the token.
  const auto puts = cloud.requests_to("PUT", put_local);
  ASSERT_FALSE(puts.empty());
  // The first PUT recorded is that of the fifth case, since the four before it were refused
  // without sending one.
  EXPECT_EQ(puts[0].body, R"({"lat":0.01,"lon":-0.01})");
  EXPECT_EQ(puts[0].header("Authorization"), "Bearer tok");
}

TEST_F(TrackPass, TrackGpsCapability) {
  const std::string local = tid(1), linked = tid(2);
  // The answer to this administration request decides: 200 means available, 403 not an
  // administrator, 404 leads on to a linked track and 503 means unavailable.
  const std::string probe_local = "/api/v1/admin/tracks/" + local + "/line-proposals";
  struct Case {
    std::string name;
    bool signed_in;
    std::string track_id;
    FakeReply own;
    bool link;
    std::string answer;
  };
  // The sign-in is looked at before the id, so a bad id gives signed_out while signed out and the
  // refusal only when signed in.
  const std::vector<Case> cases{
      {"signed out, even for a bad id", false, "x", FakeReply::json(200, "{}"), false, "signed_out"},
      {"bad id", true, "x", FakeReply::json(200, "{}"), false, "The track id is not valid."},
      {"available", true, local, FakeReply::json(200, "[]"), false, "available"},
      {"not an administrator", true, local, FakeReply::json(403, "{}"), false, "not_admin"},
      {"unknown, nothing links it", true, local, FakeReply::json(404, "{}"), false, "not_found"},
      {"unknown, its link is known", true, local, FakeReply::json(404, "{}"), true, "available"},
      {"cloud failing", true, local, FakeReply::json(503, "{}"), false, "unavailable"},
  };
  // The linked track would answer in every case but counts only where a link leads to it, hence
  // not_found without one.
  cloud.on("GET", "/api/v1/admin/tracks/" + linked + "/line-proposals", FakeReply::json(200, "[]"));
  (void)lib.with([&](db::Connection& c) { testkit::seed_track(c, local); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud::set_signed_in_state(state, sign_in, false);
    if (!c.signed_in) cloud::clear_sign_in_state(state);
    sql("DELETE FROM track_cloud_links;");
    if (c.link)
      sql("INSERT INTO track_cloud_links (base_url, account_user_id, local_track_id, cloud_track_id, verified_at) VALUES ('" +
          client.base_url + "', 'u1', '" + local + "', '" + linked + "', 'x')");
    cloud.on("GET", probe_local, c.own);
    auto answer = sync::track_gps_capability(lib, state, c.track_id, compat);
    EXPECT_EQ(answer ? std::string(to_text(*answer)) : answer.error(), c.answer);
  }
}

}  // namespace
}  // namespace corvale_desktop
