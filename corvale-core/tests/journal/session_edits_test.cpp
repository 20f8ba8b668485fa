/*
 * Checks edits of session groups from the call down to the tables they touch: the session or lap
 * row, the journal, the local stamps and the history. An edit is validated, written, and
 * journalled together with the cloud state it was made against, while a refused or failed edit
 * must leave the stored state as it was. A second fixture pairs laps with their cloud copies and
 * shows pulled roles on them. The last part checks start and finish lines by pure calculation.
 * Whether a scope is stored, that is, whether the user is signed in, changes what is journalled,
 * so tests sign in only where they need it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "journal_fixture.hpp"
#include "library/journal/edit_rows.hpp"
#include "library/journal/laps.hpp"
#include "library/journal/people_edits.hpp"
#include "library/journal/redecide.hpp"
#include "library/journal/server_images.hpp"
#include "library/journal/session_edits.hpp"
#include "library/journal/session_groups.hpp"
#include "library/journal/session_values.hpp"
#include "library/people.hpp"
#include "testkit/record_checks.hpp"
#include "testkit/telemetry_laps.hpp"

namespace corvale_core::library::journal {
namespace {

using corvale_core::record_checks::json_value;

// Holds one session on one track with a single lap whose role was guessed. Nobody is signed in
// until a test calls sign_in.
class SessionEditTest : public JournalTest {
 protected:
  // The lap's role starts with the source auto, so a role set by an edit can be told apart from
  // the guess.
  void SetUp() override {
    JournalTest::SetUp();
    testkit::seed_track(c(), "t1", {{"name", "North Loop"}, {"lat", 45.0}, {"lon", 7.0}});
    testkit::seed_session(c(), "s1", {{"track_id", "t1"}, {"track_confidence", "high"}});
    testkit::seed_lap(c(), "l1", "s1", 1, {{"lap_type", "racing"}, {"lap_type_source", "auto"}});
  }
  // A failing ASSERT in here leaves only this helper; the calling test goes on.
  void sign_in() { ASSERT_TRUE(store_sync_scope(c(), scope_)); }
  // Gives the new person's local id, which the driver and kart_profile groups take as their value.
  std::string person(std::string_view record_type, const json::JsonValue& values) {
    auto created = create_people_record(c(), record_type, values, scope_, now());
    EXPECT_TRUE(created) << (created ? "" : to_string(created.error()));
    return created ? created->first : std::string();
  }
  // For edits that must succeed. It returns the id of the new edit so that a test can find its
  // journal row and stamp, or an empty string after a recorded failure.
  std::string edit(std::string_view group, const json::JsonValue& value, std::string_view session = "s1") {
    auto edited = edit_session_group(c(), session, group, value, now());
    EXPECT_TRUE(edited) << group << ": " << (edited ? "" : to_string(edited.error()));
    return edited ? *edited : std::string();
  }
  // For edits that must fail. One that goes through gives "accepted", which then shows up in the
  // mismatch, but its changes stay in the database.
  std::string refusal(std::string_view group, const json::JsonValue& value, std::string_view session = "s1") {
    auto edited = edit_session_group(c(), session, group, value, now());
    return edited ? std::string("accepted") : to_string(edited.error());
  }
  // A group without a value reads as the text "absent", which keeps it apart from a group that is
  // present and holds null.
  json::JsonValue value_of(std::string_view group, std::string_view session = "s1") {
    return read_session_group_value(c(), session, group).value().value_or(json::JsonValue("absent"));
  }
  // Rows are sorted in the inner query so that they are joined in the order they were written.
  // People records have no session id, so their rows drop out, and an empty journal gives an empty
  // string instead of NULL.
  std::string session_journal() {
    return text("SELECT coalesce(group_concat(group_name || '=' || value, ' '), '') FROM (SELECT * FROM sync_journal "
                "WHERE session_id IS NOT NULL ORDER BY seq)");
  }
};

// The value read back has its own field because normalising may change it: "  Heat 1 " is stored
// as "Heat 1".
struct GroupCase {
  std::string group;
  std::string valid;     // JSON
  std::string read;      // the group's value read back, JSON
  std::string invalid;   // JSON
  std::string sentence;  // the refusal
};

TEST_F(SessionEditTest, EveryGroupTakesItsValueAndRefusesAnInvalidOne) {
  sign_in();
  const std::string driver = person("driver", json_value(R"({"name":{"first_name":"Ada"}})"));
  const std::string kart = person("kart_profile", json_value(R"({"name":"Blue kart"})"));
  // The order matters: deleted must stay last, because a session in the trash refuses further
  // edits. Limits are tried at the edge: a shift of 0.01 degrees is accepted and 0.0100001
  // refused, a clock offset of 86400000 is accepted and -86400001 refused, and a label of 41
  // characters is one too long.
  const std::vector<GroupCase> cases = {
      {"class", R"("kz")", R"("kz")", R"("kz9")", "Invalid class: kz9"},
      {"session_type", R"("race")", R"("race")", R"("sprint")", "Invalid session_type: sprint"},
      {"track", R"({"track_id":"t1"})", R"({"track_id":"t1","track_name":null})", R"({"track_id":"nope"})",
       "Track not found"},
      {"pilot", R"(" Ana ")", R"("Ana")", "5", "This value is not valid for the group pilot."},
      {"driver", "\"" + driver + "\"", "\"" + driver + "\"", R"("ghost")", "driver not found"},
      {"kart_profile", "\"" + kart + "\"", "\"" + kart + "\"", R"("ghost")",
       "kart_profile_id does not belong to the authenticated user"},
      {"weather", R"("wet")", R"("wet")", R"("snow")", "Invalid weather: snow"},
      {"gps_offset", R"({"lat":0.01,"lon":-0.01})", R"({"lat":0.01,"lon":-0.01})", R"({"lat":0.0100001,"lon":0})",
       "a GPS shift must be at most 0.01 degrees in each direction"},
      {"clock_offset", "86400000", "86400000", "-86400001", "This value is not valid for the group clock_offset."},
      {"label", R"("  Heat 1 ")", R"("Heat 1")", "\"" + std::string(41, 'x') + "\"",
       "A label has at most 40 characters."},
      {"setup_driver_weight", R"({"driver_weight_kg":70})", R"({"driver_weight_kg":70})",
       R"({"driver_weight_kg":300})", "The weight must be between 10 and 250 kg."},
      {"archived", "true", "true", "null", "This value is not valid for the group archived."},
      {"lap_role:l1", R"("out_lap")", R"("out_lap")", R"("wheelie")", "Invalid lap_type: wheelie"},
      {"deleted", "true", "true", R"("yes")", "This value is not valid for the group deleted."},
  };
  for (const GroupCase& g : cases) {
    SCOPED_TRACE(g.group);
    // The state is taken before the invalid value is tried, so any trace left by a refusal shows
    // up as a difference.
    const std::string before = journal_state();
    EXPECT_EQ(refusal(g.group, json_value(g.invalid)), g.sentence);
    EXPECT_EQ(journal_state(), before);
    // The valid value follows on the same session, so each group is edited on top of the ones
    // before it.
    const std::string edit_id = edit(g.group, json_value(g.valid));
    EXPECT_EQ(json::write_value(value_of(g.group)), g.read);
    // Lap roles are journalled as lap records, the other groups as session records.
    EXPECT_EQ(text("SELECT group_name || ' ' || record_type || ' ' || source FROM sync_journal WHERE edit_id = '" +
                   edit_id + "'"),
              g.group + (g.group.starts_with("lap_role:") ? " lap edit" : " session edit"));
    // The stamp is filed under the session's id even for a lap role, and it names the edit just
    // made.
    EXPECT_EQ(count("SELECT count(*) FROM sync_local_stamps WHERE record_key = 's1' AND group_name = '" + g.group +
                    "' AND edit_id = '" + edit_id + "'"),
              1);
  }
  EXPECT_EQ(refusal("wheels", 1), "The group wheels does not sync from this computer yet.");
  // Without a colon and a lap id the name is no known group, so it is refused like any other
  // unknown one.
  EXPECT_EQ(refusal("lap_role", "racing"), "The group lap_role does not sync from this computer yet.");
}

TEST_F(SessionEditTest, AnEditThatFailsInTheMiddleLeavesNothingBehind) {
  // The label is read as well, so a session row that changed without its journal row would be
  // noticed.
  const std::string before = journal_state() + text("SELECT coalesce(label, '-') FROM sessions");
  // The trigger makes the journal insert fail inside SQLite, so the edit stops partway and its
  // other writes have to be rolled back.
  testkit::run_sql(c(), "CREATE TEMP TRIGGER no_journal BEFORE INSERT ON sync_journal BEGIN SELECT RAISE(ABORT, "
                        "'the journal is full'); END");
  auto edited = edit_session_group(c(), "s1", "label", "Heat 2", now());
  ASSERT_FALSE(edited);
  // A database failure is reported as a library error and does not come back as a refusal of the
  // value.
  EXPECT_TRUE(edited.error().is_library());
  EXPECT_EQ(journal_state() + text("SELECT coalesce(label, '-') FROM sessions"), before);
}

TEST_F(SessionEditTest, HistoryKeepsTheValueBeforeAndSkipsAnEqualValue) {
  edit("label", "Heat 1");
  edit("label", " Heat 1");
  edit("label", "   ");
  // Three edits give three journal rows, the second one included although trimming makes it equal
  // to the first. Blank text is journalled as null.
  EXPECT_EQ(session_journal(), R"(label="Heat 1" label="Heat 1" label=null)");
  // History stores the value that was replaced: null before the first edit and "Heat 1" before the
  // third. The second edit replaced nothing, so it has no row.
  EXPECT_EQ(text("SELECT group_concat(value || ':' || reason, ' ') FROM sync_history"),
            R"(null:local_edit "Heat 1":local_edit)");
  // Two edits in one millisecond get increasing ids.
  EXPECT_EQ(count("SELECT count(DISTINCT edit_id) FROM sync_journal"), 3);
  // Sorting by id must give the same sequence as sorting by seq, so the ids themselves carry the
  // order of the edits.
  EXPECT_EQ(text("SELECT group_concat(edit_id, ' ') FROM (SELECT edit_id FROM sync_journal ORDER BY seq)"),
            text("SELECT group_concat(edit_id, ' ') FROM (SELECT edit_id FROM sync_journal ORDER BY edit_id)"));
}

TEST_F(SessionEditTest, TheTrashRuleAndAnUnsentDeletionTakenBack) {
  edit("label", "Heat 1");
  edit("deleted", true);
  // The deletion records what it was based on: the waiting label edit of this computer, and
  // revision 0 because no cloud revision is known.
  EXPECT_EQ(text("SELECT delete_base FROM sync_journal WHERE group_name = 'deleted'"),
            R"({"own_edit_ids":[")" + text("SELECT edit_id FROM sync_journal WHERE group_name = 'label'") +
                R"("],"record_revision":0})");
  // In the trash a session behaves as if it did not exist, both for other groups and for a second
  // deletion.
  EXPECT_EQ(refusal("pilot", "Ana"), "session not found");
  EXPECT_EQ(refusal("deleted", true), "session not found");

  // Never uploaded: the restore takes the deletion back and writes no journal row of its own.
  edit("deleted", false);
  // The deletion's own journal row is gone too, so nothing about the deletion is left to send.
  EXPECT_EQ(session_journal(), R"(label="Heat 1")");
  EXPECT_EQ(count("SELECT count(*) FROM sync_local_stamps WHERE group_name = 'deleted'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sessions WHERE deleted_at IS NULL"), 1);
  // A live session has no deletion to take back, so the restore is refused like an unknown
  // session.
  EXPECT_EQ(refusal("deleted", false), "session not found");
  EXPECT_EQ(refusal("label", "x", "nope"), "session not found");

  // Undeleting a session whose file is live again as another session.
  edit("deleted", true);
  // The second session gets the first one's file hash while the first is in the trash. Restoring
  // would make two live sessions of one file, so it is refused and names the live one.
  testkit::seed_session(c(), "s2", {{"file_hash", "hash-s1"}});
  EXPECT_EQ(refusal("deleted", false), "the same file is live as session s2");
}

TEST_F(SessionEditTest, TheBaseNamesTheCloudStateTheEditWasMadeAgainst) {
  // With a cloud id the session can be matched to server images, which are stored under that id
  // and not under s1.
  testkit::run_sql(c(), "UPDATE sessions SET cloud_id = 'C1'");
  // Signed out, no account known: no scope and no base.
  edit("label", "a");
  EXPECT_EQ(text("SELECT coalesce(base_url, 'NULL') || ' ' || coalesce(base, 'NULL') FROM sync_journal"),
            "NULL NULL");

  sign_in();
  // The image is at revision 6 with stamp e and names a different track from the one about to be
  // chosen.
  ASSERT_TRUE(store_server_image(c(), scope_, {"session", "C1", "C1", "track"},
                                 json_value(R"({"track_id":"t9","track_name":"Cloud Loop"})"),
                                 json_value(R"({"edit_id":"e"})"), 6));
  edit("track", json_value(R"({"track_id":"t1"})"));
  // The edit gave only a track id, so the journalled value takes the name from the image. The base
  // repeats the image's revision and stamp together with the account they belong to.
  EXPECT_EQ(text("SELECT value || ' ' || base_url || ' ' || base FROM sync_journal WHERE group_name = 'track'"),
            R"({"track_id":"t1","track_name":"Cloud Loop"} https://cloud.example/api/v1 )"
            R"({"record_revision":6,"scope":{"account_user_id":"user-1","base_url":"https://cloud.example/api/v1"},)"
            R"("stamp":{"edit_id":"e"}})");
  // No image of the group, but a known revision of the record.
  edit("weather", "dry");
  // The record's revision is known through the track image, but there is no image for weather, so
  // the stamp is null.
  EXPECT_EQ(json::parse_json_value(text("SELECT base FROM sync_journal WHERE group_name = 'weather'"))
                ->as_object()
                ->find("stamp")
                ->is_null(),
            true);

  // Signed out again: the row has no scope, the base still uses the last account.
  ASSERT_TRUE(store_sync_scope(c(), std::nullopt));
  edit("pilot", "Ana");
  EXPECT_EQ(text("SELECT coalesce(base_url, 'NULL') || ' ' || json_extract(base, '$.record_revision') FROM "
                 "sync_journal WHERE group_name = 'pilot'"),
            "NULL 6");
}

TEST_F(SessionEditTest, LapRolesJournalTheLapKey) {
  auto edited = record_lap_role_edit(c(), "s1", "l1", "in_lap", now());
  ASSERT_TRUE(edited);
  // The key describes the lap by its number, its time and the session's lap count, so it can be
  // recognised without the local id l1. An unknown file start is written as null.
  EXPECT_EQ(text("SELECT lap FROM sync_journal"),
            R"({"lap_number":1,"lap_time_ms":60000,"file_start_ms":null,"lap_count":1})");
  // An unknown lap is refused with the same sentence as an unknown session.
  EXPECT_EQ(to_string(record_lap_role_edit(c(), "s1", "nope", "in_lap", now()).error()), "session not found");
  // Cleared: the lap keeps its role as a guess and the group reads null.
  edit("lap_role:l1", nullptr);
  EXPECT_EQ(text("SELECT lap_type || ' ' || lap_type_source FROM laps"), "in_lap auto");
  // Only a role chosen by hand counts as the group's value, so once the source is auto the group
  // reads null although the lap still has a role.
  EXPECT_EQ(value_of("lap_role:l1"), json::JsonValue());
}

TEST_F(SessionEditTest, ClearedChoicesAreDecidedAgain) {
  // A session type set by hand is guessed again; a guessed one stays.
  edit("session_type", "race");
  edit("session_type", nullptr);
  // Clearing does not leave the type as a manual choice: its source changes to guessed, and the
  // group then reads null.
  EXPECT_EQ(text("SELECT session_type_source FROM sessions"), "guessed");
  EXPECT_EQ(value_of("session_type"), json::JsonValue());

  // A track typed as a name only that cannot be decided keeps its name without a confidence.
  edit("track", json_value(R"({"track_name":" Back Yard "})"));
  // A name alone is a valid track; it is trimmed and the track id stays null.
  EXPECT_EQ(json::write_value(value_of("track")), R"({"track_id":null,"track_name":"Back Yard"})");
  edit("track", nullptr);
  EXPECT_EQ(text("SELECT track_name || ' ' || coalesce(track_confidence, 'NULL') FROM sessions"), "Back Yard NULL");

  // The bounds belong to the weaker word: 0.5 km is already medium and 2.0 km already low. NaN
  // compares false with any bound, so low has to be the answer when no bound is met.
  for (const auto& [km, word] : std::vector<std::pair<double, std::string_view>>{
           {0.3, "high"}, {0.5, "medium"}, {1.5, "medium"}, {2.0, "low"}, {5.0, "low"}, {NAN, "low"}}) {
    EXPECT_EQ(track_confidence_of_distance(km), word) << km;
  }
}

TEST_F(SessionEditTest, PeopleLinksCompareThroughAliases) {
  sign_in();
  const std::string driver = person("driver", json_value(R"({"name":{"first_name":"Ada"}})"));
  testkit::run_sql(c(), "UPDATE drivers SET cloud_id = 'cloud-ada'");
  edit("driver", driver);
  // The local id and the cloud id count as one driver, but only within an account; without a scope
  // the two are plain, different strings.
  EXPECT_TRUE(group_values_equal_via_aliases(c(), scope_, "driver", driver, "cloud-ada").value());
  EXPECT_FALSE(group_values_equal_via_aliases(c(), std::nullopt, "driver", driver, "cloud-ada").value());
  // The same driver under its cloud id writes a journal row but no history row.
  const auto history = count("SELECT count(*) FROM sync_history");
  // The cloud id is accepted as input and turned into the local id before it is stored, so the
  // session row does not change.
  edit("driver", "cloud-ada");
  EXPECT_EQ(count("SELECT count(*) FROM sync_history"), history);
  EXPECT_EQ(text("SELECT driver_id FROM sessions"), driver);

  testkit::run_sql(c(), "UPDATE drivers SET refused = 'Too young'");
  // A refused driver cannot be chosen, even for the session that already links to it, and the
  // cloud's reason is passed on to the user.
  EXPECT_EQ(refusal("driver", driver), "The cloud refused this driver: Too young");
}

// A session of three driven laps whose cloud copy knows four laps: three pair by their keys, the
// fourth pairs with none.
class LapRoleTest : public JournalTest {
 protected:
  // The cloud's lap keys are copied from the keys computed for the local laps, so the pairing does
  // not depend on exact lap times from the generated telemetry.
  void SetUp() override {
    JournalTest::SetUp();
    testkit::StoredLapSpec each;
    each.start_time_s = 1.7e9;
    testkit::seed_driven_session(c(), "s9", testkit::TrackOutline::oval({45.46, 10.48}, 120.0, 25.0), 3, each, 1,
                                 {{"cloud_id", "C9"}});
    const auto local = read_local_lap_keys(c(), "s9").value();
    ASSERT_EQ(local.size(), 3u);
    // The loop runs one step past the local laps on purpose. Records r1 to r3 take the local keys,
    // and r4 takes a made-up key for lap number 4 that fits none of them; the size check keeps
    // that step from reading past the end.
    for (std::size_t i = 0; i <= local.size(); ++i) {
      FeedLap lap = i < local.size() ? local[i].lap : FeedLap{4, 1000, 9'000'000, 3};
      testkit::insert_row(c(), "sync_lap_keys",
                          {{"base_url", scope_.base_url}, {"account_user_id", scope_.account_user_id},
                           {"record_id", "r" + std::to_string(i + 1)}, {"session_cloud_id", "C9"},
                           {"lap_number", lap.lap_number}, {"lap_time_ms", lap.lap_time_ms},
                           {"file_start_ms", lap.file_start_ms}, {"lap_count", lap.lap_count}});
    }
    // The second lap is paired with record r2, which the tests rely on.
    lap2_ = local[1].lap_id;
  }
  // The revision is fixed at 3, which later appears as the base of a local edit of the same lap.
  void role_image(std::string_view record, const json::JsonValue& value) {
    ASSERT_TRUE(store_server_image(c(), scope_, {"lap", record, "C9", "lap_role"}, value, nullptr, 3));
  }
  std::string lap2_;
};

TEST_F(LapRoleTest, PulledRolesShowOnPairedLapsAndOpenOneConflictOtherwise) {
  EXPECT_EQ(match_session_lap_keys(c(), scope_, "C9", "s9", lap2_).value(), "r2");
  // A lap id the session does not have gives no match, not an error.
  EXPECT_EQ(match_session_lap_keys(c(), scope_, "C9", "s9", "nope").value(), std::nullopt);

  role_image("r2", "out_lap");
  role_image("r4", "in_lap");
  // The result counts laps that changed: r2 reaches its lap, while r4 has no lap to show its role
  // on.
  EXPECT_EQ(show_pulled_lap_roles(c(), scope_, "C9", "s9").value(), 1u);
  // A pulled role is stored as manual, so it counts as a chosen role and not as a guess.
  EXPECT_EQ(text("SELECT lap_type || ' ' || lap_type_source FROM laps WHERE id = '" + lap2_ + "'"), "out_lap manual");
  // The role that could not be placed is kept in a conflict with its lap number, so it is not
  // lost.
  EXPECT_EQ(text("SELECT kind || ' ' || lap_number || ' ' || replaced_value FROM sync_conflicts"),
            R"(unmatched_lap 4 "in_lap")");
  EXPECT_EQ(count("SELECT count(*) FROM sync_history WHERE reason = 'unmatched_lap' AND note = 'lap 4'"), 1);
  // Shown again: nothing new, no second conflict.
  EXPECT_EQ(show_pulled_lap_roles(c(), scope_, "C9", "s9").value(), 0u);
  EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts"), 1);
  // The cloud cleared the role: the conflict is settled.
  role_image("r4", nullptr);
  EXPECT_EQ(show_pulled_lap_roles(c(), scope_, "C9", "s9").value(), 0u);
  // The conflict row may stay, but it must be marked as resolved.
  EXPECT_EQ(count("SELECT count(*) FROM sync_conflicts WHERE resolved_at IS NULL"), 0);

  // A local edit of the lap takes its base from the paired cloud lap.
  ASSERT_TRUE(store_sync_scope(c(), scope_));
  ASSERT_TRUE(record_lap_role_edit(c(), "s9", lap2_, "racing", now()));
  // The base has revision 3 because the lap was matched to r2 and that record's image was used.
  EXPECT_EQ(text("SELECT json_extract(base, '$.record_revision') || ' ' || record_type FROM sync_journal"), "3 lap");
  // A waiting local edit keeps its value.
  role_image("r2", "dnf");
  // The edit to racing has not been sent yet, so the pulled dnf must not overwrite it and no lap
  // counts as changed.
  EXPECT_EQ(show_pulled_lap_roles(c(), scope_, "C9", "s9").value(), 0u);
}

TEST(StartFinishLine, ChecksPositionHeadingWidthAndDistance) {
  const std::pair<double, double> track{45.0, 7.0};
  // 0.01798 degrees of latitude are 1.999 km; 0.01808 are 2.01 km.
  const std::vector<std::pair<StartFinishLine, std::optional<std::string>>> cases = {
      {{45.0, 7.0, 0.0, 200.0}, std::nullopt},
      {{45.0, 7.0, 360.0, 10.0}, "heading_deg must be in [0, 360)"},
      {{45.0, 7.0, 90.0, 200.5}, "width_m must be between 1 and 200"},
      {{91.0, 7.0, 90.0, 0.5}, "lat/lon out of range"},
      {{45.01798, 7.0, 90.0, 10.0}, std::nullopt},
      {{45.01808, 7.0, 90.0, 10.0}, "the line must lie within 2 km of the track"},
  };
  // Only the first refusal is returned. The row with latitude 91 also has a width that is too
  // small and lies far from the track, yet it reports the position, so that check comes first. A
  // heading of 0 passes and 360 does not.
  for (const auto& [line, refusal] : cases) {
    EXPECT_EQ(check_start_finish_line(line, track), refusal) << line.lat << " " << line.heading_deg;
  }
  // Without a track position there is nothing to measure from, so the distance rule is skipped and
  // latitude 80 passes.
  EXPECT_EQ(check_start_finish_line({80.0, 7.0, 90.0, 10.0}, std::nullopt), std::nullopt);
  // One degree along a meridian is about 111.195 km on the sphere used, so this fraction of a
  // degree must come out as 1 km.
  EXPECT_NEAR(great_circle_km(45.0, 7.0, 45.0 + 1.0 / 111.19492664455873, 7.0), 1.0, 1e-9);
}

}  // namespace
}  // namespace corvale_core::library::journal
