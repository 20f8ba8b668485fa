// The bulk assignment routes, what the list's filters make of the chosen sessions, delete, restore,
// the trash listing and the label suggestions, on seeded sessions asked through the handler.

#include <gtest/gtest.h>

#include "base/db/guards.hpp"
#include "seam_imported.hpp"

namespace corvale_desktop::seam_test {
namespace {

// Builds a well-formed UUID whose last twelve digits are the zero-padded number: session(9) ends
// in 000000000009. The 36 characters and the closing zero fit in the 40 bytes.
std::string session(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// The opening bracket makes the length 1, so the comma is added from the second id on. Ids go in
// unescaped, which suits the plain ids used here.
std::string ids_json(std::initializer_list<std::string> ids) {
  std::string out = "[";
  for (const auto& id : ids) out += (out.size() > 1 ? ",\"" : "\"") + id + "\"";
  return out + "]";
}

// GoogleTest makes a new fixture for each test, so seeded rows and journalled edits don't carry
// over from one test to the next.
struct BulkAndTrash : ::testing::Test {
  AskedLibrary lib;
  void seed(int n, std::initializer_list<testkit::Column> extra = {}) {
    lib.lib.with([&](corvale_core::db::Connection& c) { testkit::seed_session(c, session(n), extra); });
  }
  // Counts the journal as a whole, not per session or group, so a zero means that no edit was left
  // behind anywhere.
  std::int64_t edits() { return lib.number("SELECT count(*) FROM sync_journal"); }
};

TEST_F(BulkAndTrash, BulkRoutesEditEachListedSessionOnce) {
  seed(1);
  seed(2);
  seed(3, {{"deleted_at", "2024-01-01T00:00:00Z"}});
  lib.lib.with([](corvale_core::db::Connection& c) {
    // The track that the track case assigns by this id.
    testkit::seed_track(c, "00000000-0000-4000-8000-0000000000b1");
  });
  // The second session is asked for without its hyphens. The journal query below looks for the
  // hyphenated id, so it shows that the short spelling was brought to the stored form.
  std::string plain = session(2);
  std::erase(plain, '-');
  // Four entries give two edits: the first session is listed twice and counts once, the second
  // comes in its short spelling, and the ninth was never seeded and is passed over without an
  // error.
  const std::string ids = ids_json({session(1), session(1), plain, session(9)});
  // The stored text is the JSON found in the journal's value column, so a string there keeps its
  // quotes.
  struct Case {
    std::string route, value, group, stored;
  };
  // Labels and pilots lose the blanks around them. A null class is journalled as an edit of its
  // own, with the value null. The route session-type writes to the group session_type, and a track
  // is stored as an object with its name beside its id.
  const Case cases[] = {
      {"class", R"("class":"kz")", "class", R"("kz")"},
      {"class", R"("class":null)", "class", "null"},
      {"label", R"("label":" Heat 1 ")", "label", R"("Heat 1")"},
      {"pilot", R"("pilot":" Ann ")", "pilot", R"("Ann")"},
      {"track", R"("track_id":"00000000-0000-4000-8000-0000000000b1")", "track",
       R"({"track_id":"00000000-0000-4000-8000-0000000000b1","track_name":null})"},
      {"weather", R"("weather":"dry")", "weather", R"("dry")"},
      {"session-type", R"("session_type":"heat")", "session_type", R"("heat")"},
  };
  for (const auto& k : cases) {
    const Answer answer = lib.ask("POST", "/sessions/bulk-assign-" + k.route, "",
                                  "{\"session_ids\":" + ids + "," + k.value + "}");
    EXPECT_EQ(answer.status, 200) << k.route << " " << answer.body;
    EXPECT_EQ(answer.body, R"({"updated":2})") << k.route;
    // The value is part of the query, so the two class cases, which share a group in one library,
    // are told apart.
    EXPECT_EQ(lib.number("SELECT count(*) FROM sync_journal WHERE group_name = '" + k.group + "' AND value = '" +
                         k.stored + "' AND session_id = '" + session(2) + "'"),
              1)
        << k.route;
  }
}

// Each chosen session that is still in the library, with whether the list's filters (as GET
// /sessions takes them, its sort and page aside) show it and whether it is archived.
TEST_F(BulkAndTrash, TheChosenSessionsAreJudgedByTheListsFilters) {
  // Sessions 1 and 3 share a track name, 3 is archived and 4 is deleted, so a filter result can be
  // traced to one property.
  seed(1, {{"track_name", "Alpha Ring"}, {"session_date", "2025-02-01"}});
  seed(2, {{"track_name", "Beta Park"}, {"session_date", "2025-02-02"}});
  seed(3, {{"track_name", "Alpha Ring"}, {"session_date", "2025-02-03"}, {"archived_at", "2025-03-01 10:00:00"}});
  seed(4, {{"deleted_at", "2025-03-01T00:00:00Z"}});
  // The order 3, 1, 2 is neither by id nor by date, and the answer must keep it. The deleted
  // session 4 is left out of the answer, while one that is merely filtered away stays in with
  // shown false.
  const std::string body = "{\"session_ids\":" + ids_json({session(3), session(1), session(2), session(4)}) + "}";
  // Writes one answer element with its keys in alphabetical order, as the answer has them.
  const auto judged = [&](const std::string& session_id, bool shown, bool archived) {
    return "{\"archived\":" + std::string(archived ? "true" : "false") + ",\"id\":\"" + session_id + "\",\"shown\":" +
           (shown ? "true" : "false") + "}";
  };
  struct Case {
    std::string query;
    std::string shown;  // of sessions 3, 1 and 2: "1" for each one the filters show
  };
  // Both date limits include their own day: from 2025-02-02 on, session 2 of that day is shown,
  // and session 3, a day later, is hidden just because it is archived. Alpha matches Alpha Ring,
  // so part of a track name is enough. Page 3 of so short a list would be empty, yet sessions 3
  // and 1 are shown, as paging is set aside.
  const Case cases[] = {
      {"", "011"},  // the archived one is hidden without include_archived
      {"include_archived=true", "111"},
      {"track_name=Alpha&include_archived=true&sort_by=track&page=3", "110"},
      {"date_from=2025-02-02", "001"},
      {"date_to=2025-02-01&include_archived=true", "010"},
  };
  for (const Case& k : cases) {
    const Answer answer = lib.ask("POST", "/sessions/chosen", k.query, body);
    ASSERT_EQ(answer.status, 200) << k.query << " " << answer.body;
    // The archived flag is the session's own state and doesn't change with the query: true for
    // session 3 even where the filters show it.
    EXPECT_EQ(answer.body, "{\"sessions\":[" + judged(session(3), k.shown[0] == '1', true) + "," +
                               judged(session(1), k.shown[1] == '1', false) + "," + judged(session(2), k.shown[2] == '1', false) +
                               "]}")
        << k.query;
  }
  // An empty choice is refused instead of answered with an empty list. The sort has no effect on
  // the judgement but is still checked, so an unknown one is refused as well.
  EXPECT_EQ(lib.ask("POST", "/sessions/chosen", "", R"({"session_ids":[]})").status, 400);
  EXPECT_EQ(lib.ask("POST", "/sessions/chosen", "sort_by=nope", body).status, 400);
}

TEST_F(BulkAndTrash, BulkRefusalsWriteNothing) {
  seed(1);
  const std::string ids = ids_json({session(1)});
  struct Case {
    std::string route, body, error;
  };
  // A missing list and an empty one give the same sentence, while an entry that is no session id
  // makes the whole body unreadable. Class and weather words are case-sensitive. A pilot of blanks
  // counts as missing. The label holds the JSON escape for a line break, which is refused once
  // decoded. A missing weather can't be read, but a missing session type is reported as an invalid
  // empty one.
  const Case cases[] = {
      {"class", "nope", "The class could not be read."},
      {"class", R"({"session_ids":[],"class":"kz"})", "session_ids are required"},
      {"class", R"({"class":"kz"})", "session_ids are required"},
      {"class", R"({"session_ids":["x"],"class":"kz"})", "The class could not be read."},
      {"class", R"({"session_ids":[1],"class":"kz"})", "The class could not be read."},
      {"class", "{\"session_ids\":" + ids + ",\"class\":\"KZ\"}", "Invalid class: KZ"},
      {"label", "{\"session_ids\":" + ids + ",\"label\":\"a\\nb\"}", "A label cannot hold line breaks or tabs."},
      {"pilot", R"({"pilot":"Ann"})", "pilot and session_ids are required"},
      {"pilot", "{\"session_ids\":" + ids + ",\"pilot\":\"  \"}", "pilot and session_ids are required"},
      {"track", "{\"session_ids\":" + ids + ",\"track_id\":5}", "The track could not be read."},
      {"weather", "{\"session_ids\":" + ids + "}", "The weather could not be read."},
      {"weather", "{\"session_ids\":" + ids + ",\"weather\":\"Dry\"}", "Invalid weather: Dry"},
      {"session-type", "{\"session_ids\":" + ids + "}", "Invalid session_type: "},
  };
  for (const auto& k : cases) {
    const Answer answer = lib.ask("POST", "/sessions/bulk-assign-" + k.route, "", k.body);
    EXPECT_EQ(answer.status, 400) << k.route << " " << k.body;
    EXPECT_EQ(answer.error(), k.error) << k.route << " " << k.body;
  }
  // Checked once after the loop, so an edit left by any of the refused requests would show here.
  EXPECT_EQ(edits(), 0);
}

TEST_F(BulkAndTrash, ABulkEditRefusedPartWayKeepsNoneOfItsEdits) {
  seed(1);
  seed(2);
  // The journal write of the second session fails: the first one's edit goes with it.
  lib.run("CREATE TEMP TRIGGER refuse_second AFTER INSERT ON sync_journal WHEN NEW.session_id = '" + session(2) +
          "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Session 1 is listed first, so its edit precedes the failing one. RAISE(ABORT) undoes just the
  // statement that fired the trigger and leaves the transaction open; the earlier edit disappears
  // because the whole request is rolled back.
  const Answer answer = lib.ask("POST", "/sessions/bulk-assign-weather", "",
                                "{\"session_ids\":" + ids_json({session(1), session(2)}) + ",\"weather\":\"wet\"}");
  EXPECT_EQ(answer.status, 500);
  // The page gets the general sentence and not the trigger's own text.
  EXPECT_EQ(answer.error(), "Operation failed");
  EXPECT_EQ(edits(), 0);
}

TEST_F(BulkAndTrash, ABulkAssignmentOfAThousandSessions) {
  std::string ids = "[";
  // One transaction for the seeding: a commit per row would wait for the disk a thousand times.
  lib.lib.with([&](corvale_core::db::Connection& c) {
    corvale_core::db::Transaction seeding(c);
    for (int n = 1; n <= 1000; ++n) {
      // Seeds the row and adds its id to the request in the same step, so the list and the library
      // can't differ.
      testkit::seed_session(c, session(n));
      ids += (n > 1 ? ",\"" : "\"") + session(n) + "\"";
    }
    // The assertion leaves the lambda alone, not the test; a failed commit would then show in the
    // counts below as well.
    ASSERT_TRUE(seeding.commit());
  });
  ids += "]";
  // One request carries the thousand ids, so a limit on the list or on bound values below that
  // number would show here.
  const Answer answer = lib.ask("POST", "/sessions/bulk-assign-class", "", "{\"session_ids\":" + ids + ",\"class\":\"ok\"}");
  EXPECT_EQ(answer.body, R"({"updated":1000})");
  EXPECT_EQ(edits(), 1000);
}

TEST_F(BulkAndTrash, DeleteIsJournalledAndGuardedByTheRevisionThePageSaw) {
  // The cloud id ties the local session to the record and the acknowledged edit inserted below.
  seed(1, {{"cloud_id", "c1"}});
  // The revision is looked up for an account, so the scope in the settings has to fit the address
  // and user id of the two rows that follow.
  lib.run("INSERT INTO settings (key, value) VALUES ('sync_scope', '" + std::string(kScope) + "')");
  lib.run("INSERT INTO sync_records (base_url, account_user_id, record_type, record_id, record_revision) VALUES "
          "('https://cloud.test/api/v1', 'u1', 'session', 'c1', 7)");
  // Marks revision 7 as the result of an edit made on this computer. Revision 6 has no such row
  // and therefore counts as somebody else's change.
  lib.run("INSERT INTO sync_acked_edits (edit_id, base_url, account_user_id, session_cloud_id, record_revision) VALUES "
          "('e7', 'https://cloud.test/api/v1', 'u1', 'c1', 7)");
  const std::string path = "/sessions/" + session(1);
  // An empty value, a sign without digits, a trailing letter and a number too large for 64 bits
  // are refused, and none is taken as zero or as a missing base.
  for (const std::string query : {"base_revision=", "base_revision=+", "base_revision=1x", "base_revision=99999999999999999999"}) {
    const Answer bad = lib.ask("DELETE", path, query);
    EXPECT_EQ(bad.status, 400) << query;
    EXPECT_EQ(bad.error(), "Invalid query value for base_revision.") << query;
  }
  // Revision 6 came from elsewhere: changed since the page opened it at 5.
  const Answer changed = lib.ask("DELETE", path, "base_revision=5");
  // From 5 to 7 there are two steps, and the acknowledged edits explain just one of them, the step
  // to 7. The answer carries the current revision beside the reason.
  EXPECT_EQ(changed.status, 409);
  EXPECT_EQ(changed.body,
            R"({"code":"changed_since_opened","error":"This session was changed after you opened it. Reload to see )"
            R"(the change, then delete again.","sync_revision":7})");
  EXPECT_EQ(edits(), 0);
  // The lowest base there is: every step since is more than this computer's own edits explain.
  const Answer lowest = lib.ask("DELETE", path, "base_revision=-9223372036854775808");
  EXPECT_EQ(lowest.status, 409) << lowest.body;
  EXPECT_EQ(edits(), 0);
  // From 6 on, the only step is this computer's own edit.
  EXPECT_EQ(lib.ask("DELETE", path, "base_revision=%2B6").status, 204);
  EXPECT_EQ(lib.text("SELECT value FROM sync_journal WHERE group_name = 'deleted'"), "true");
  // The local row is marked as deleted at once, beside the journalled edit.
  EXPECT_EQ(
      lib.number("SELECT count(*) FROM sessions WHERE deleted_at IS NOT NULL AND id = '" + session(1) + "'"),
      1);
  // The revision is still the cloud's: restoring answers it.
  EXPECT_NE(lib.ask("POST", path + "/restore").body.find(R"("sync_revision":7)"), std::string::npos);
}

TEST_F(BulkAndTrash, TheTrashListsDeletedSessionsAndRestoreIsJournalled) {
  seed(1, {{"deleted_at", "2024-01-01T00:00:00Z"}, {"name", "Heat 1"}});
  seed(2);
  const Answer trash = lib.ask("GET", "/sessions/trash");
  // Stops on a failed answer, because the lines below follow pointers into its JSON without
  // checking them.
  ASSERT_EQ(trash.status, 200) << trash.body;
  const auto value = trash.json();
  // Session 2 is not deleted, so the total is 1 and the first entry must be session 1.
  EXPECT_EQ(value.as_object()->find("total")->as_i64(), std::optional<std::int64_t>(1));
  EXPECT_EQ(*value.as_object()->find("purge_enabled"), corvale_core::json::JsonValue(true));
  EXPECT_EQ(*value.as_object()->find("sessions")->as_array()->front().as_object()->find("id"),
            corvale_core::json::JsonValue(session(1)));

  const Answer restored = lib.ask("POST", "/sessions/" + session(1) + "/restore");
  // The revision is 0 because this session has no cloud record, unlike the 7 of the deletion test.
  EXPECT_EQ(restored.body, R"({"id":")" + session(1) + R"(","outcome":"restored","sync_revision":0})");
  // Never uploaded: the restore takes the deletion back instead of journalling a second edit.
  EXPECT_EQ(
      lib.number("SELECT count(*) FROM sessions WHERE deleted_at IS NULL AND id = '" + session(1) + "'"), 1);
  // An id that the library doesn't have is answered with 404, not with an outcome.
  EXPECT_EQ(lib.ask("POST", "/sessions/" + session(9) + "/restore").status, 404);
}

TEST_F(BulkAndTrash, LabelSuggestions) {
  // Two labels of the same day that differ in number and in the case of their first letter, and a
  // third session of that day without a label.
  seed(1, {{"label", "Heat 2"}, {"session_date", "2024-05-01"}});
  seed(2, {{"label", "heat 3"}, {"session_date", "2024-05-01"}});
  seed(3, {{"session_date", "2024-05-01"}});
  const auto suggested = lib.ask("GET", "/sessions/label-suggestions", "session_id=" + session(3)).json();
  // The proposal continues the highest number of the day and takes over its spelling: after Heat 2
  // and heat 3 comes heat 4.
  EXPECT_EQ(*suggested.as_object()->find("proposed"), corvale_core::json::JsonValue("heat 4"));
  EXPECT_EQ(suggested.as_object()->find("labels")->as_array()->size(), 2u);
  // Without a session there is no day to continue; the key is still present and holds null.
  EXPECT_EQ(lib.ask("GET", "/sessions/label-suggestions").json().as_object()->find("proposed")->is_null(), true);
  // An id that can't be read is a bad request, while a well-formed one that no session has gives
  // 404 below.
  const Answer bad = lib.ask("GET", "/sessions/label-suggestions", "session_id=x");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.error(), "Invalid query value for session_id.");
  EXPECT_EQ(lib.ask("GET", "/sessions/label-suggestions", "session_id=" + session(9)).status, 404);
}

}  // namespace
}  // namespace corvale_desktop::seam_test
