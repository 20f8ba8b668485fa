/*
 * Runs setup storage and the retry for sessions without a track against a library database,
 * through the connection c(). The setup tests write groups of columns into session_setups, use
 * plain SQL to plant states that the rules would refuse, and read the rows back. The track tests
 * follow a cycle: read the candidates, run a pass for each pending session, then store the
 * outcomes with the same work object. That order matters, because the stored state decides which
 * sessions the next read offers.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../library_helpers/library_fixture.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "library/missing_tracks.hpp"
#include "library/settings.hpp"
#include "library/setup_storage.hpp"
#include "testkit/record_checks.hpp"

namespace corvale_core::library {
namespace {

using corvale_core::record_checks::json_text;
using corvale_core::record_checks::json_value;

using testkit::insert_row;
using testkit::query_int;
using testkit::query_text;
using testkit::run_sql;
using testkit::seed_session;

class SetupStorage : public LibraryTest {
 protected:
  // Turns the JSON value into columns, then writes those columns. A failed ASSERT leaves just this
  // helper, so the calling test goes on after the failure is recorded.
  void write(std::string_view session, SetupGroup group, std::string_view value) {
    auto columns = setup_group_value_to_columns(group, json_value(value));
    ASSERT_TRUE(columns) << columns.error();
    auto written = write_session_setup_groups(c(), session, group, *columns);
    ASSERT_TRUE(written) << written.error().to_string();
  }
  // Maps three outcomes to text: the error, the words for a missing session when the inner
  // optional is empty, and otherwise the JSON, which reads null when the group holds nothing.
  std::string group_value(std::string_view session, SetupGroup group) {
    auto value = read_setup_group_value(c(), session, group);
    if (!value) return value.error().to_string();
    return *value ? json_text(**value) : "no session";
  }
};

TEST_F(SetupStorage, WritesInsertUpdateAndDeleteTheRow) {
  seed_session(c(), "s1");
  write("s1", SetupGroup::setup_notes, R"({"notes":"dry"})");
  // One string covers three facts about a fresh row: equal timestamps, an id of 36 characters, and
  // NULL in a column of a group that was not written.
  EXPECT_EQ(query_text(c(), "SELECT (created_at = updated_at) || ' ' || length(id) || ' ' || quote(front_sprocket) "
                            "FROM session_setups"),
            "1 36 NULL");
  write("s1", SetupGroup::setup_tires, R"({"tire_make":"Vega","tire_sessions":3.0})");
  run_sql(c(), "UPDATE session_setups SET chain_type = '" + std::string(60, 'c') + "'");  // refused by today's rules
  // A write replaces the whole group: tire_sessions was 3 and becomes null because the new object
  // leaves it out. chain_type belongs to another group, so its text of 60 characters, over the
  // limit of 50, must survive and must not make this write fail.
  write("s1", SetupGroup::setup_tires, R"({"tire_make":"Komet"})");
  EXPECT_EQ(group_value("s1", SetupGroup::setup_tires),
            R"({"tire_compound":null,"tire_compound_class":null,"tire_make":"Komet","tire_sessions":null,"tire_set_id":null})");
  EXPECT_EQ(query_int(c(), "SELECT length(chain_type) FROM session_setups"), 60);
  // The row exists but brakes is empty, which reads differently from a session that does not
  // exist.
  EXPECT_EQ(group_value("s1", SetupGroup::setup_brakes), "null");
  EXPECT_EQ(group_value("nobody", SetupGroup::setup_brakes), "no session");

  // The row is deleted once no group holds a value. After tires and notes are cleared, chain_type
  // still keeps it alive, so that column is emptied by SQL before the last write removes the row.
  write("s1", SetupGroup::setup_tires, "null");
  write("s1", SetupGroup::setup_notes, "null");
  run_sql(c(), "UPDATE session_setups SET chain_type = NULL");
  write("s1", SetupGroup::setup_gearing, "null");
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM session_setups"), 0);
  write("s1", SetupGroup::setup_gearing, "null");  // no row: the delete runs, nothing is inserted
  EXPECT_EQ(query_int(c(), "SELECT count(*) FROM session_setups"), 0);
}

TEST_F(SetupStorage, AnObjectThatDoesNotReadIsLoggedAndNull) {
  seed_session(c(), "s1");
  write("s1", SetupGroup::setup_pressures_cold, R"({"pressures_cold":{"fl":0.8}})");
  // Plants broken JSON beside two good values, so the read has to show that one unreadable column
  // does not cost the rest of the row.
  run_sql(c(), "UPDATE session_setups SET pressures_cold = '{oops', notes = 'n', driver_weight_kg = 70.5");
  // The capture has to exist before the read, or the log event would be missed.
  log::Capture capture;
  auto setup = read_session_setup_row(c(), "s1");
  // The first operand rules out an error, the second an empty result; both must hold before values
  // is touched.
  ASSERT_TRUE(setup && *setup);
  EXPECT_EQ(json_text(*(*setup)->values.find("pressures_cold")), "null");
  EXPECT_EQ(json_text(*(*setup)->values.find("driver_weight_kg")), "70.5");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message, "a stored setup value did not read");
  EXPECT_EQ(events[0].field("column"), "pressures_cold");
  const json::JsonObject json = setup_record_to_json(**setup);
  EXPECT_EQ(json.size(), 24u);
  EXPECT_EQ(json_text(*json.find("session_id")), R"("s1")");
}

TEST_F(SetupStorage, ViewBorrowsTheNewestOtherSetupUnlessEdited) {
  seed_session(c(), "old", {{"session_date", "2024-05-01"}});
  seed_session(c(), "a", {{"session_date", "2024-05-02"}, {"created_at", "2024-05-02T00:00:00.000Z"}});
  seed_session(c(), "b", {{"session_date", "2024-05-02"}, {"created_at", "2024-05-02T00:00:00.000Z"}});
  seed_session(c(), "gone", {{"session_date", "2024-06-01"}, {"deleted_at", "2024-06-02T00:00:00Z"}});
  seed_session(c(), "new");
  // The deleted session gets a setup as well. Its later date would win if deleted sessions were
  // not skipped.
  for (std::string_view id : {"old", "a", "b", "gone"}) write(id, SetupGroup::setup_notes, R"({"notes":"x"})");

  auto view = answer_session_setup_view(c(), "new");
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->carried_over);
  // a and b share session date and creation time, and both are newer than old; the tie goes to b.
  EXPECT_EQ(view->setup->session_id, "b");
  // A session with a setup of its own gets that one and borrows nothing.
  EXPECT_FALSE(answer_session_setup_view(c(), "a")->carried_over);

  // A journal entry is enough to count as setup history, even with a null value and no row in
  // session_setups. From then on the view is empty for this session, so a setup that was cleared
  // by an edit is not replaced by a borrowed one.
  insert_row(c(), "sync_journal", {{"edit_id", "e1"}, {"session_id", "new"}, {"group_name", "setup_notes"},
                                   {"value", "null"}, {"evidence", "{}"}, {"source", "edit"}, {"created_at", "t"}});
  EXPECT_TRUE(*session_has_setup_history(c(), "new"));
  view = answer_session_setup_view(c(), "new");
  EXPECT_FALSE(view->setup);
  EXPECT_FALSE(view->carried_over);
}

TEST_F(SetupStorage, FieldDefinitionsOfAnAccount) {
  const Scope scope{"https://cloud.test/api/v1", "u1"};
  // An account without definitions gives an empty list and not an error.
  EXPECT_TRUE(list_setup_field_definitions(c(), scope)->empty());
  const std::vector<SetupFieldDefinition> definitions{
      {"d1", "u1", "zeta", "Zeta", "number", "mm", json_value("[1,2]"), 1, "t1"},
      {"d2", "u1", "alpha", "Alpha", std::string(setup_field_default_kind()), std::nullopt, nullptr, 1, "t2"},
      {"d3", "u1", "first", "First", "text", std::nullopt, nullptr, 0, "t3"},
  };
  ASSERT_TRUE(replace_setup_field_definitions(c(), scope, definitions));
  // Breaks the stored options of one row. The list must still be readable, with null in place of
  // those options.
  run_sql(c(), "UPDATE setup_field_definitions SET options = 'not json' WHERE field_key = 'first'");
  auto listed = list_setup_field_definitions(c(), scope);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  // Rows come back by the number that stands before the last member, then by key: first has 0,
  // while alpha and zeta share 1. The order they were passed in does not matter.
  EXPECT_EQ((*listed)[0].field_key, "first");
  EXPECT_TRUE((*listed)[0].options.is_null());
  EXPECT_EQ((*listed)[1].field_key, "alpha");
  EXPECT_EQ((*listed)[1].field_type, "text");
  EXPECT_EQ(json_text((*listed)[2].options), "[1,2]");
  EXPECT_EQ((*listed)[2].user_id, "u1");

  // Makes the third insert of the next replace fail, when a and b have already gone in.
  run_sql(c(), "CREATE TRIGGER refuse BEFORE INSERT ON setup_field_definitions WHEN NEW.field_key = 'c' BEGIN "
               "SELECT RAISE(ABORT, 'no'); END");
  const std::vector<SetupFieldDefinition> failing{{"x", "u1", "a", "A", "text", {}, nullptr, 0, "t"},
                                                  {"y", "u1", "b", "B", "text", {}, nullptr, 0, "t"},
                                                  {"z", "u1", "c", "C", "text", {}, nullptr, 0, "t"}};
  EXPECT_FALSE(replace_setup_field_definitions(c(), scope, failing));
  // Three rows mean the old list is still in place. Had the removal of the old rows and the first
  // two inserts been kept, there would be two.
  EXPECT_EQ(list_setup_field_definitions(c(), scope)->size(), 3u);
}

class MissingTracks : public LibraryTest {
 protected:
  // A GPS position in the summary together with a null track_id makes the session a candidate for
  // a retry.
  void trackless(std::string_view id) {
    seed_session(c(), id, {{"content_summary", R"({"first_gps_lat":45.5})"}, {"track_id", nullptr}});
  }
  // Runs the passes in pending order, so outcomes[i] belongs to pending[i]. An error from the
  // redecide callback arrives as an outcome, not as a failed pass.
  std::vector<std::pair<std::string, TrackRetryOutcome>> run_all(const MissingTracksWork& work,
                                                                 const RedecideSessionTrack& redecide) {
    std::vector<std::pair<std::string, TrackRetryOutcome>> outcomes;
    for (const std::string& id : work.pending) outcomes.emplace_back(id, *run_missing_tracks_pass(c(), id, redecide));
    return outcomes;
  }
};

TEST_F(MissingTracks, FingerprintOfTheCachedTracks) {
  // Digests computed outside the program (python3 hashlib) over the lines written by hand.
  EXPECT_EQ(*missing_tracks_fingerprint(c()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The table was empty above and still had a fingerprint, so adding the first tracks is noticed
  // like a later change. t1 has a bare position, t2 adds footprint columns, and t3 is an alias of
  // t1.
  testkit::seed_track(c(), "t1", {{"lat", 45.5}, {"lon", 9.0}});
  testkit::seed_track(c(), "t2", {{"lat", 0.1}, {"lon", -0.25}, {"footprint_state", "seeded"}, {"footprint_points", "[]"},
                                  {"footprint_lap_m", 1200.5}, {"footprint_sessions", 3}, {"footprint_single_device", 1}});
  testkit::seed_track(c(), "t3", {{"alias_of", "t1"}});
  EXPECT_EQ(*missing_tracks_fingerprint(c()), "35e530dd75a0053dee2925fb095276439a52faca3436bfd67d6a236f4607f3ec");
  // A bound belongs to the lower grade: below 500 is high, 500 to 1999 is medium, and 2000 or more
  // is low.
  EXPECT_EQ(track_confidence_for_distance(499), "high");
  EXPECT_EQ(track_confidence_for_distance(500), "medium");
  EXPECT_EQ(track_confidence_for_distance(1999), "medium");
  EXPECT_EQ(track_confidence_for_distance(2000), "low");
}

TEST_F(MissingTracks, EachSessionIsTriedOncePerStateOfTheTracks) {
  trackless("s1");
  trackless("s2");
  trackless("s3");
  // Has a position and no track, yet stays out of the pending list because its confidence is
  // manual. The session after it stays out because it is given no position.
  seed_session(c(), "manual", {{"content_summary", R"({"first_gps_lat":1})"}, {"track_id", nullptr},
                               {"track_confidence", "manual"}});
  seed_session(c(), "no_gps", {{"track_id", nullptr}});
  testkit::seed_track(c(), "t1", {{"name", "Lonato"}});
  // Replaces the real decision and gives the three sessions one result each: a track at distance
  // 499, an error, and no track.
  const RedecideSessionTrack redecide = [](db::Connection&, std::string_view id)
      -> std::expected<std::optional<RedecidedTrack>, LibraryError> {
    if (id == "s1") return RedecidedTrack{"t1", "Lonato", 499};
    if (id == "s2") return std::unexpected(LibraryError::file("broken"));
    return std::nullopt;
  };
  auto work = read_missing_tracks_candidates(c());
  // The first operand rules out an error, the second an empty optional, which means that there is
  // nothing to do.
  ASSERT_TRUE(work && *work);
  EXPECT_EQ((*work)->pending, (std::vector<std::string>{"s1", "s2", "s3"}));
  const auto outcomes = run_all(**work, redecide);
  EXPECT_EQ(outcomes[0].second, TrackRetryOutcome::got_track);
  EXPECT_EQ(outcomes[1].second, TrackRetryOutcome::decision_failed);
  EXPECT_EQ(outcomes[2].second, TrackRetryOutcome::no_track);
  // Distance 499 is just under the first bound, so the confidence is stored as high along with the
  // track's id and name.
  EXPECT_EQ(query_text(c(), "SELECT track_id || ' ' || track_name || ' ' || track_confidence FROM sessions WHERE id = 's1'"),
            "t1 Lonato high");
  ASSERT_TRUE(store_missing_tracks_state(c(), **work, outcomes));
  const std::string state = *(*query_setting_value(c(), "missing_tracks_state"));
  // Just s3 is recorded as decided. s1 has a track now and needs no entry, and s2 failed, so it
  // must stay open for another try. The candidates value from the read is stored beside the list.
  EXPECT_EQ(state, R"({"candidates":")" + (*work)->candidates + R"(","decided":["s3"]})");

  // The failed one is tried again; once it has no track either, nothing is left to do.
  work = read_missing_tracks_candidates(c());
  ASSERT_TRUE(*work);
  EXPECT_EQ((*work)->pending, (std::vector<std::string>{"s2"}));
  const RedecideSessionTrack nothing = [](db::Connection&, std::string_view)
      -> std::expected<std::optional<RedecidedTrack>, LibraryError> { return std::nullopt; };
  ASSERT_TRUE(store_missing_tracks_state(c(), **work, run_all(**work, nothing)));
  // With s2 and s3 both decided and the tracks unchanged, the read returns an empty optional.
  EXPECT_FALSE(*read_missing_tracks_candidates(c()));

  // A deleted decided session leaves work without pending sessions, and the store drops it.
  run_sql(c(), "UPDATE sessions SET deleted_at = 'now' WHERE id = 's3'");
  work = read_missing_tracks_candidates(c());
  ASSERT_TRUE(*work);
  EXPECT_TRUE((*work)->pending.empty());
  ASSERT_TRUE(store_missing_tracks_state(c(), **work, {}));
  EXPECT_EQ(query_text(c(), "SELECT json_extract(value, '$.decided') FROM settings WHERE key = 'missing_tracks_state'"),
            R"(["s2"])");

  // A new track between the read and the store leaves the setting as it was.
  trackless("s4");
  work = read_missing_tracks_candidates(c());
  // The decision for s4 now rests on an outdated set of tracks. Recording it would keep s4 from
  // being tried against t9, so the store succeeds without adding it.
  testkit::seed_track(c(), "t9");
  ASSERT_TRUE(store_missing_tracks_state(c(), **work, run_all(**work, nothing)));
  EXPECT_EQ(query_text(c(), "SELECT json_extract(value, '$.decided') FROM settings WHERE key = 'missing_tracks_state'"),
            R"(["s2"])");

  ASSERT_TRUE(set_setting(c(), "missing_tracks_state", "not json"));
  // Text that is not JSON does not fail the read, and the sessions are offered again. s1 stays out
  // because it has a track, s3 because it is deleted.
  EXPECT_EQ((*read_missing_tracks_candidates(c()))->pending, (std::vector<std::string>{"s2", "s4"}));
}

TEST_F(MissingTracks, ATrackSetByHandMeanwhileIsKept) {
  trackless("s1");
  // The callback changes the session in the middle of its own pass, so the pass must respect the
  // confidence as it stands when the track is written, not as it was at the start.
  const RedecideSessionTrack redecide = [](db::Connection& connection, std::string_view)
      -> std::expected<std::optional<RedecidedTrack>, LibraryError> {
    run_sql(connection, "UPDATE sessions SET track_confidence = 'manual'");
    return RedecidedTrack{"t1", "Lonato", 10};
  };
  // Although the callback returned a track, the outcome is no_track and track_id stays NULL: the
  // manual mark wins.
  EXPECT_EQ(*run_missing_tracks_pass(c(), "s1", redecide), TrackRetryOutcome::no_track);
  EXPECT_EQ(query_text(c(), "SELECT quote(track_id) FROM sessions"), "NULL");
}

}  // namespace
}  // namespace corvale_core::library
