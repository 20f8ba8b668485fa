// The session edit routes on an imported session, asked through the handler: each edit journalled
// with its group and value, each refusal with its text and nothing written, and PATCH of a session
// kept whole or not at all.

#include <gtest/gtest.h>

#include "seam_imported.hpp"

namespace corvale_desktop::seam_test {
namespace {

namespace json = corvale_core::json;

constexpr std::string_view kProfile = "00000000-0000-4000-8000-0000000000a1";

struct SessionWrites : ::testing::Test {
  // GoogleTest builds a new fixture for each test, so each starts with its own imported library
  // and an empty journal, which the exact counts below depend on.
  ImportedLibrary lib;
  std::string path(std::string_view rest = "") { return "/sessions/" + lib.session_id + std::string(rest); }
  // Counts the whole journal with no filter by session or group, so a stray edit of another kind
  // shows up too.
  std::int64_t edits() { return lib.number("SELECT count(*) FROM sync_journal"); }
  // The value of the newest journal edit of the group.
  std::string journalled(std::string_view group) {
    // The newest row has the highest rowid. This lets one test edit the same group twice and read
    // each value right after its request. The group is pasted into the SQL, so it must hold no
    // single quote.
    return lib.text("SELECT value FROM sync_journal WHERE group_name = '" + std::string(group) +
                    "' ORDER BY rowid DESC LIMIT 1");
  }
  // Writes the rows directly, without a route, so that the setup itself adds nothing to the
  // journal. The setting gives the library its account scope and the profile row is a listed one
  // of account u1.
  void add_kart_profile() {
    lib.run("INSERT INTO settings (key, value) VALUES ('sync_scope', '" + std::string(kScope) + "')");
    lib.run("INSERT INTO kart_profiles (id, base_url, account_user_id, name, listed) VALUES ('" +
            std::string(kProfile) + "', 'https://cloud.test/api/v1', 'u1', 'Blue kart', 1)");
  }
};

TEST_F(SessionWrites, EachEditIsJournalledWithItsGroupAndValue) {
  struct Case {
    std::string method, rest, body;
    int status;
    std::string group, value;
  };
  // Read before the table is built, because the id is part of both the request path and the
  // expected group, "lap_role:" followed by the id.
  const std::string lap = lib.text("SELECT id FROM laps ORDER BY lap_number LIMIT 1");
  // The cases run in order on one library, so a later one acts on what an earlier one left:
  // unarchive follows archive, and the null pair clears the shift set just before. Text is trimmed
  // before it is journalled: "  Heat 2  " becomes "Heat 2", while three spaces leave nothing and
  // become null.
  const Case cases[] = {
      {"PATCH", "/label", R"({"label":"  Heat 2  "})", 200, "label", R"("Heat 2")"},
      {"PATCH", "/label", R"({"label":"   "})", 200, "label", "null"},
      {"PATCH", "/class", R"({"class":"kz2"})", 200, "class", R"("kz2")"},
      {"PATCH", "/type", R"({"session_type":"race"})", 200, "session_type", R"("race")"},
      {"PATCH", "/laps/" + lap + "/type", R"({"lap_type":"in_lap"})", 200, "lap_role:" + lap, R"("in_lap")"},
      {"PUT", "/archive", "", 204, "archived", "true"},
      {"PUT", "/unarchive", "", 204, "archived", "false"},
      {"PATCH", "", R"({"racer":"  Bo "})", 200, "pilot", R"("Bo")"},
      {"PATCH", "", R"({"weather":"wet"})", 200, "weather", R"("wet")"},
      {"PATCH", "", R"({"gps_offset_lat":0.01,"gps_offset_lon":-0.01})", 200, "gps_offset",
       R"({"lat":0.01,"lon":-0.01})"},
      {"PATCH", "", R"({"gps_offset_lat":null,"gps_offset_lon":null})", 200, "gps_offset", "null"},
  };
  for (const auto& k : cases) {
    const Answer answer = lib.ask(k.method, path(k.rest), "", k.body);
    EXPECT_EQ(answer.status, k.status) << k.rest << " " << k.body << " " << answer.body;
    EXPECT_EQ(journalled(k.group), k.value) << k.rest << " " << k.body;
  }
  // One journal row for each request, 11 in all. The lookup above would not notice a request that
  // wrote two rows; this count does. The latitude and longitude of a shift therefore have to
  // travel as one edit.
  EXPECT_EQ(edits(), static_cast<std::int64_t>(std::size(cases)));
}

// A class, a type or conditions set and then cleared with null: the clear is journalled as an edit to
// no value, and the session holds none (its type guessed again from its laps).
TEST_F(SessionWrites, ClearsAreJournalledAndLeaveNoValue) {
  struct Case {
    std::string rest, set, clear, group, stored, answer_member;
  };
  // Each stored query answers 1 once the value is gone. The type uses IS NOT because in SQLite
  // that yields 1 for a NULL source as well, where <> would yield NULL.
  const Case cases[] = {
      {"/class", R"({"class":"kz2"})", R"({"class":null})", "class", "SELECT class IS NULL FROM sessions", "class"},
      {"/type", R"({"session_type":"race"})", R"({"session_type":null})", "session_type",
       "SELECT session_type_source IS NOT 'manual' FROM sessions", "session_type_source"},
      {"", R"({"weather":"wet"})", R"({"weather":null})", "weather", "SELECT weather IS NULL FROM sessions", "weather"},
  };
  for (const auto& k : cases) {
    // The set has to succeed first, or the clear would find nothing to remove and its checks would
    // prove little.
    ASSERT_EQ(lib.ask("PATCH", path(k.rest), "", k.set).status, 200) << k.set;
    const Answer cleared = lib.ask("PATCH", path(k.rest), "", k.clear);
    EXPECT_EQ(journalled(k.group), "null") << k.clear;
    EXPECT_EQ(lib.number(k.stored), 1) << k.clear;
    EXPECT_EQ(cleared.status, 200) << k.clear << " " << cleared.body;
    // The failed status is already reported; going on would look for members in an error body. The
    // next case still runs.
    if (cleared.status != 200) continue;
    const json::JsonValue answer = cleared.json();
    const json::JsonValue* member = answer.as_object()->find(k.answer_member);
    ASSERT_NE(member, nullptr) << cleared.body;
    // The type's answer names the source of the type guessed again; the others answer no value.
    if (k.group == "session_type") {
      EXPECT_NE(*member, json::JsonValue("manual")) << cleared.body;
    } else {
      EXPECT_TRUE(member->is_null()) << cleared.body;
    }
  }
  // Three cases with a set and a clear each make 6 rows, so a clear adds an edit of its own and
  // does not remove the one before it.
  EXPECT_EQ(edits(), 6);
}

TEST_F(SessionWrites, AnswersCarryTheRoutesMembers) {
  // Whole bodies are compared as text, so the order of the members counts here as well as their
  // values.
  EXPECT_EQ(lib.ask("PATCH", path("/class"), "", R"({"class":"ok"})").body,
            R"({"class":"ok","session_id":")" + lib.session_id + R"("})");
  EXPECT_EQ(lib.ask("PATCH", path("/type"), "", R"({"session_type":"heat"})").body,
            R"({"session_id":")" + lib.session_id +
                R"(","session_type":"heat","session_type_confidence":1.0,"session_type_source":"manual"})");
  // The body asks for two edits at once, a racer and a shift, but the answer describes the shift
  // alone. The longitude is a plain 0, which is a real shift value and not a clear.
  const auto shift = lib.ask("PATCH", path(), "", R"({"racer":"Bo","gps_offset_lat":0.001,"gps_offset_lon":0})").json();
  EXPECT_EQ(*shift.as_object()->find("gps_offset_lat"), json::JsonValue(0.001));
  EXPECT_NE(shift.as_object()->find("gps_shift_effective"), nullptr);
  EXPECT_EQ(shift.as_object()->find("pilot"), nullptr);  // the pilot edit stands, its answer is dropped
  EXPECT_EQ(journalled("pilot"), R"("Bo")");
  // An empty object is accepted and answers the three members of the shift set above. It is kept
  // to compare with the next request.
  const auto stored = lib.ask("PATCH", path(), "", "{}").json();
  EXPECT_EQ(stored.as_object()->size(), 3u);
  // A null racer is no racer: the body asks for nothing and the stored shift is answered.
  EXPECT_EQ(lib.ask("PATCH", path(), "", R"({"racer":null})").json(), stored);
}

TEST_F(SessionWrites, RefusalsAnswerTheirTextAndWriteNothing) {
  struct Case {
    std::string method, rest, body;
    int status;
    std::string error;
  };
  // A value of the wrong JSON type and a string outside the accepted set get different texts: 5
  // "could not be read", while "KZ2" is an "Invalid class", so the match is case-sensitive. The
  // label of 41 characters is one over the limit of 40. The row with dry weather and a shift of 1
  // degree pairs a good member with a bad one, so the good one must not be written either.
  const Case cases[] = {
      {"PATCH", "/label", "[]", 400, "The label could not be read."},
      {"PATCH", "/label", R"({"label":5})", 400, "The label could not be read."},
      {"PATCH", "/label", R"({"label":"a\tb"})", 400, "A label cannot hold line breaks or tabs."},
      {"PATCH", "/label", R"({"label":")" + std::string(41, 'x') + R"("})", 400, "A label has at most 40 characters."},
      {"PATCH", "/class", R"({"class":5})", 400, "The class could not be read."},
      {"PATCH", "/class", R"({"class":"KZ2"})", 400, "Invalid class: KZ2"},
      {"PATCH", "/type", R"({"session_type":3})", 400, "The session type could not be read."},
      {"PATCH", "/type", R"({"session_type":"Race"})", 400, "Invalid session_type: Race"},
      {"PATCH", "/laps/x/type", R"({"lap_type":""})", 400, "Invalid lap_type: "},
      {"PATCH", "/track", R"({"track_name":"   "})", 400, "Either track_id or track_name must be provided"},
      {"PATCH", "/track", R"({"track_id":"nope"})", 400, "The track could not be read."},
      {"PATCH", "", R"({"racer":"a","name":"x"})", 501, "Editing is not available on this computer yet."},
      {"PATCH", "", "{", 400, "The adjustment could not be read."},
      {"PATCH", "", R"({"weather":"damp","kart_profile_id":null})", 400, "Invalid weather: damp"},
      {"PATCH", "", R"({"weather":"dry","gps_offset_lat":1,"gps_offset_lon":1})", 400,
       "a GPS shift must be at most 0.01 degrees in each direction"},
      {"PATCH", "", R"({"gps_offset_lat":null})", 400,
       "Send both gps_offset_lat and gps_offset_lon, or send both as null to clear the shift."},
      {"PATCH", "", R"({"kart_profile_id":"nope"})", 400, "The kart profile could not be read."},
      {"PATCH", "", R"({"kart_profile_id":"00000000-0000-4000-8000-0000000000a9"})", 400,
       "kart_profile_id does not belong to the authenticated user"},
  };
  for (const auto& k : cases) {
    const Answer answer = lib.ask(k.method, path(k.rest), "", k.body);
    EXPECT_EQ(answer.status, k.status) << k.rest << " " << k.body;
    EXPECT_EQ(answer.error(), k.error) << k.rest << " " << k.body;
  }
  // Checked once after the loop, which covers all the refusals together: a single row left by one
  // of them fails the test.
  EXPECT_EQ(edits(), 0);
  // The body is one the class route accepts, so the 404 can only come from the session id.
  const Answer missing = lib.ask("PATCH", "/sessions/00000000-0000-4000-8000-000000000999/class", "", R"({"class":"ok"})");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.error(), "Session not found");
}

TEST_F(SessionWrites, AKartProfileOfTheAccountIsSetFromAnyIdForm) {
  add_kart_profile();
  std::string plain(kProfile);
  // Takes out the four dashes and leaves 32 hex digits. The answer and the stored column must both
  // hold the dashed form again, so the id is normalised before it is written.
  std::erase(plain, '-');
  const Answer answer = lib.ask("PATCH", path(), "", R"({"kart_profile_id":")" + plain + R"("})");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.body, R"({"id":")" + lib.session_id + R"(","kart_profile_id":")" + std::string(kProfile) +
                             R"(","vehicle":"Blue kart"})");
  EXPECT_EQ(lib.text("SELECT kart_profile_id FROM sessions"), kProfile);
}

TEST_F(SessionWrites, APatchWhoseLaterStepIsRefusedKeepsNoneOfItsSteps) {
  add_kart_profile();
  // The weather step answers 404 for a session in the trash, after the kart profile step wrote.
  lib.run("UPDATE sessions SET deleted_at = '2024-01-01T00:00:00Z'");
  // Both members are well formed and the profile belongs to the account, so nothing is refused
  // while the body is read. The failure comes only once the steps run, which is what puts the undo
  // to the test.
  const Answer answer =
      lib.ask("PATCH", path(), "", R"({"kart_profile_id":")" + std::string(kProfile) + R"(","weather":"dry"})");
  EXPECT_EQ(answer.status, 404);
  EXPECT_EQ(answer.error(), "Session not found");
  // The journal and the session row are checked separately, because undoing only one of them would
  // leave a value without its edit or an edit without its value.
  EXPECT_EQ(edits(), 0);
  EXPECT_EQ(lib.number("SELECT count(*) FROM sessions WHERE kart_profile_id IS NOT NULL"), 0);
}

TEST_F(SessionWrites, PerLapShiftsAreGone) {
  const std::string lap = lib.text("SELECT id FROM laps ORDER BY lap_number LIMIT 1");
  const std::string body = R"({"gps_offset_lat":0,"gps_offset_lon":0})";
  // A lap that exists answers 409 even for a shift of zero, so the route refuses the request
  // whatever it asks for.
  EXPECT_EQ(lib.ask("PATCH", path("/laps/" + lap + "/gps-shift"), "", body).status, 409);
  std::string upper = lap;
  // The parameter is an unsigned char because std::toupper is undefined for negative values. The
  // changed id must differ from the real one for the 404 below, so the lap id needs at least one
  // letter. Lap ids are matched exactly here, unlike the kart profile id, which is also taken
  // without dashes.
  std::ranges::transform(upper, upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  const Answer other = lib.ask("PATCH", path("/laps/" + upper + "/gps-shift"), "", body);
  EXPECT_EQ(other.status, 404);
  EXPECT_EQ(other.error(), "Lap not found");
}

TEST_F(SessionWrites, ATriggerMadeByHandOnAKeptTableGoesAtTheNextOpen) {
  lib.run("CREATE TRIGGER zz_hold BEFORE UPDATE ON kept_value_changes BEGIN SELECT RAISE(ABORT, 'held'); END");
  // Shows that the trigger really blocks the edit, which updates the table it sits on. Without
  // this the success after the reopen would say nothing about the trigger.
  EXPECT_EQ(lib.ask("PATCH", path(), "", R"({"racer":"Bo"})").status, 500);
  (void)corvale_core::library::open_library(lib.lib.dir / "library.sqlite").value();
  // Sent through the fixture's own handler, not the library opened above, so the removal must have
  // reached the file that both use. The name differs from the blocked one, so the journal value
  // below can only come from this request.
  EXPECT_EQ(lib.ask("PATCH", path(), "", R"({"racer":"Al"})").status, 200);
  EXPECT_EQ(journalled("pilot"), R"("Al")");
}

}  // namespace
}  // namespace corvale_desktop::seam_test
