// A page of the change feed is applied wholly or not at all: a process killed at any point of the
// apply leaves the library as before the page or as after it, and applying the page again after
// the restart ends exactly where one clean apply ends. Each value the page shows leaves its history
// row, in the order of the records and their groups.

#include <gtest/gtest.h>

#include <csignal>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "library/connection.hpp"
#include "library/journal/pull.hpp"
#include "library/journal/session_values.hpp"
#include "testkit/library_seed.hpp"
#include "testkit/temp_dir.hpp"

namespace corvale_core::library::journal {
namespace {

// Applies pages to copies of one seeded library and compares the ends as text: with the state
// before, with a clean apply, or with the same records applied one page each. The fixture seeds
// sessions s1 to s6 under cloud ids c-1 to c-6, and copy gives each run a file of its own to
// change. feed_page and page_of build the input, while library_state and shown_state flatten the
// tables the apply writes. A comparison holds only when both libraries start from the same seed
// and the same preparation.
const Scope kScope{"https://cloud.example/api/v1", "user-1"};
constexpr int kSessions = 6;

std::string cloud_id(int i) { return "c-" + std::to_string(i); }

PullPage feed_page() {
  PullPage page;
  page.scope = kScope;
  page.horizon = "h-1";
  page.complete = true;
  for (int i = 1; i <= kSessions; ++i) {
    FeedRecord record{"session", cloud_id(i), cloud_id(i), 5, {}, std::nullopt};
    // The number completes the last block of the edit id, so the id keeps its UUID shape while
    // kSessions stays below ten.
    const json::JsonValue stamp = json::JsonObject(
        {{"edit_device", "web"}, {"edit_id", "018f0000-0000-7000-8000-00000000000" + std::to_string(i)},
         {"edit_time", "2024-05-01T10:00:00.000Z"}});
    record.groups.insert_or_assign(
        "label", json::JsonObject({{"stamp", stamp}, {"value", "Cloud " + std::to_string(i)}}));
    record.groups.insert_or_assign("weather", json::JsonObject({{"stamp", stamp}, {"value", "wet"}}));
    page.records.push_back(std::move(record));
  }
  // People records ride on the same page.
  for (int i = 1; i <= 3; ++i) {
    FeedRecord driver{"driver", "018f0000-0000-7000-8000-0000000000d" + std::to_string(i), "", 2, {}, std::nullopt};
    driver.groups.insert_or_assign("bio", json::JsonObject({{"stamp", nullptr}, {"value", "Quick"}}));
    driver.groups.insert_or_assign("height_cm", json::JsonObject({{"stamp", nullptr}, {"value", std::int64_t{170}}}));
    page.records.push_back(std::move(driver));
  }
  // The tombstone names c-6, which also has a record on this page, so one apply has to both take
  // its values and handle its removal.
  page.tombstones.push_back({cloud_id(kSessions), std::nullopt, "2024-05-02T00:00:00Z", "2024-05-02T00:00:00Z"});
  return page;
}

// Everything the page writes, as one text.
std::string library_state(db::Connection& c) {
  // Nullable columns go through coalesce because a null would make the session's whole entry null,
  // and group_concat skips nulls: the session would vanish from the text. The row counts are there
  // to show an image, revision or history row written twice.
  return testkit::query_text(
      c,
      "SELECT (SELECT group_concat(id || ':' || coalesce(label, '') || ':' || coalesce(weather, '') || ':' || "
      "coalesce(cloud_id, '') || ':' || (deleted_at IS NOT NULL), ';') FROM (SELECT * FROM sessions ORDER BY id)) "
      "|| '/' || (SELECT count(*) FROM sync_server_images) || '/' || (SELECT count(*) FROM sync_records) || '/' || "
      "(SELECT count(*) FROM sync_history) || '/' || coalesce((SELECT horizon FROM sync_pull_state), '-')");
}

// The sessions' shown columns, the images, the revisions and the history rows, as one text.
std::string shown_state(db::Connection& c) {
  // Images and revisions are listed by rowid and history by id, so two libraries compare equal
  // only if they hold the same rows written in the same order. The ids themselves stay out of the
  // text.
  return testkit::query_text(
      c,
      "SELECT (SELECT group_concat(id || ':' || coalesce(cloud_id, '') || ':' || coalesce(label, '') || ':' || "
      "coalesce(weather, '') || ':' || coalesce(session_type, '') || ':' || coalesce(session_type_source, '') || ':' "
      "|| track_name || ':' || coalesce(track_confidence, '') || ':' || coalesce(pilot, '') || ':' || "
      "coalesce(pilot_source, '') || ':' || coalesce(sync_offset_ms, '') || ':' || coalesce(sync_offset_source, '') "
      "|| ':' || coalesce(gps_offset_lat, '') || ':' || (archived_at IS NOT NULL), ';') FROM (SELECT * FROM sessions "
      "ORDER BY id)) || '/' || (SELECT group_concat(record_type || ' ' || record_id || ' ' || group_name || ' ' || "
      "value || ' ' || record_revision, ';') FROM (SELECT * FROM sync_server_images ORDER BY rowid)) || '/' || "
      "(SELECT group_concat(record_id || ' ' || record_revision, ';') FROM (SELECT * FROM sync_records ORDER BY "
      "rowid)) || '/' || (SELECT group_concat(session_id || ' ' || group_name || ' ' || value, ';') FROM (SELECT * "
      "FROM sync_history ORDER BY id))");
}

PullPage page_of(std::vector<FeedRecord> records) {
  PullPage page;
  page.scope = kScope;
  page.horizon = "h-1";
  page.records = std::move(records);
  return page;
}

// The records applied as one page on `whole` and one page each on `one_each` end alike, with as
// many values shown.
void expect_page_ends_as_one_each(db::Connection& whole, db::Connection& one_each,
                                  const std::vector<FeedRecord>& records) {
  auto applied = pull_change_feed_page(whole, page_of(records), PulledPeople{});
  // A failed ASSERT leaves this helper but not the test that called it; the caller's own checks
  // still run.
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  EXPECT_EQ(applied->records, records.size());
  std::uint64_t shown = 0;
  for (const FeedRecord& one : records) {
    // The single pages are applied in the order of the records, so a later record meets what an
    // earlier one left, just as it must within the whole page.
    auto single = pull_change_feed_page(one_each, page_of({one}), PulledPeople{});
    ASSERT_TRUE(single.has_value()) << single.error().to_string();
    shown += single->shown;
  }
  // A value replaced again by a later record still counts. A label shown as "A" and then as "C"
  // adds two, whether that happens in one page or over two.
  EXPECT_EQ(applied->shown, shown);
  EXPECT_EQ(shown_state(whole), shown_state(one_each));
}

// The text has to parse and has to be a JSON object. The object is returned by value because the
// parsed value it belongs to ends with this function.
json::JsonObject object_of(std::string_view text) {
  const json::JsonValue value = json::parse_json_value(text).value();
  return *value.as_object();
}

std::expected<PullPageResult, LibraryError> apply(db::Connection& c) {
  return pull_change_feed_page(c, feed_page(), PulledPeople{});
}

class PageApply : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::seed_library_file(seeded_, [](db::Connection& c) {
      for (int i = 1; i <= kSessions; ++i) {
        const std::string id = "s" + std::to_string(i);
        const std::string cloud = cloud_id(i);
        // Weather is not seeded, so the first weather a page shows replaces null, and that null is
        // what its history row holds.
        testkit::seed_session(c, id, {{"cloud_id", cloud}, {"label", "Local"}});
      }
    });
  }

  // Names must differ within a test: each one is a separate file in dir_, so changes made to one
  // copy do not reach another or the seed.
  db::Connection copy(const std::string& name) {
    const auto path = dir_ / name;
    testkit::copy_library_file(seeded_, path);
    return open_library(path).value();
  }

  // Members are initialized in the order they are declared, and seeded_ takes its path from dir_,
  // so dir_ has to stay first.
  testkit::TempDir dir_;
  std::filesystem::path seeded_ = dir_ / "seeded.sqlite";
};

TEST_F(PageApply, KilledAtAnyPointLeavesThePageWhollyOrNotAtAll) {
  std::string before;
  std::string after;
  {
    // This block closes the clean library before the first fork; an SQLite connection must not be
    // carried over into a child process.
    auto clean = copy("clean.sqlite");
    before = library_state(clean);
    auto applied = apply(clean);
    ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    EXPECT_EQ(applied->records, static_cast<std::uint64_t>(kSessions + 3));
    EXPECT_TRUE(applied->horizon_stored);
    after = library_state(clean);
    // If the page changed nothing, each killed run would match both states and the test would
    // prove nothing.
    ASSERT_NE(before, after);
  }
  std::set<std::string> seen;
  // SQLite calls the progress handler about every `steps` virtual-machine instructions, and its
  // first call kills the process. Small counts therefore die early in the apply, while large ones
  // die late or let it finish.
  for (int steps : {1, 20, 100, 400, 1'500, 5'000, 20'000, 80'000, 400'000}) {
    SCOPED_TRACE(steps);
    const std::string name = "killed_" + std::to_string(steps) + ".sqlite";
    {
      // Makes the copy and closes it again at once, so the child opens the file afresh and no open
      // connection to it crosses the fork.
      auto connection = copy(name);
    }
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      auto connection = open_library(dir_ / name);
      if (!connection) _exit(2);
      // The handler is set after the library is open, so the kill falls in the apply and not in
      // the opening. SIGKILL cannot be caught: no destructor, rollback or close runs, as when a
      // process is really lost.
      sqlite3_progress_handler(
          connection->handle(), steps, [](void*) -> int { return raise(SIGKILL); }, nullptr);
      // _exit ends the child without running the exit handlers and the rest of the test program it
      // inherited. Code 2 means the library did not open, 3 that the apply returned an error, and
      // 0 that it finished before a kill.
      _exit(apply(*connection) ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    // Codes 2 and 3 fail here, so an apply that ends in an error is not mistaken for one that was
    // killed.
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;

    // Opening the file again lets SQLite discard what the dead process had not committed, before
    // the state is read.
    auto restarted = open_library(dir_ / name).value();
    const std::string left = library_state(restarted);
    EXPECT_TRUE(left == before || left == after) << left;
    seen.insert(left == before ? "before" : "after");
    // A library left as after the page is not given it again; one left as before gets it now. Both
    // must then match the clean run, including its count of history rows.
    if (left == before) {
      ASSERT_TRUE(apply(restarted).has_value());
    }
    EXPECT_EQ(library_state(restarted), after) << "nothing lost, nothing doubled";
  }
  // Both ends have to occur over the list of step counts. If the apply grew so long that no run
  // reached its commit, the list would need a larger count.
  EXPECT_EQ(seen.size(), 2u) << "the kill points reach both inside and past the page";
}

// A page applied in parts, each in its own commit, ends where the whole page ends; a pull cut
// short after a part stores no horizon, and the page brought again ends there too, the parts
// applied before storing nothing twice.
TEST_F(PageApply, APageCutShortAfterAPartAndPulledAgainEndsAsTheWholePage) {
  PullPage page = feed_page();
  // The alias pairs two cloud ids that no seeded session holds; it is here so that the cut has an
  // alias to place.
  page.aliases.push_back({cloud_id(99), cloud_id(98), true});
  auto whole = copy("whole.sqlite");
  ASSERT_TRUE(pull_change_feed_page(whole, page, PulledPeople{}).has_value());
  for (const std::size_t records : {std::size_t{1}, std::size_t{4}, std::size_t{9}}) {
    SCOPED_TRACE(records);
    const auto parts = cut_pull_page(page, PulledPeople{}, records);
    // The division rounds up: the page's nine records make 9 parts of one, 3 parts of up to four
    // (4, 4 and 1), or a single part of nine.
    ASSERT_EQ(parts.size(), (page.records.size() + records - 1) / records);
    std::size_t carried = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const bool last = i + 1 == parts.size();
      // Aliases go with the first part, before the records are applied; tombstones and the
      // complete flag go with the last, so c-6 gets its values before its removal. With nine
      // records a part, the first part is also the last.
      EXPECT_EQ(parts[i].page.aliases.size(), i == 0 ? 1u : 0u);
      EXPECT_EQ(parts[i].page.tombstones.size(), last ? 1u : 0u);
      EXPECT_EQ(parts[i].page.complete, last);
      carried += parts[i].page.records.size();
    }
    EXPECT_EQ(carried, page.records.size());

    auto cut = copy("cut_" + std::to_string(records) + ".sqlite");
    // A single part is the whole page and does store the horizon, so the interrupted pull is
    // played out only when there are several.
    if (parts.size() > 1) {
      ASSERT_TRUE(pull_change_feed_page(cut, parts.front().page, parts.front().people).has_value());
      EXPECT_EQ(testkit::query_int(cut, "SELECT count(*) FROM sync_pull_state"), 0) << "the horizon waits";
    }
    // Starts over from the first part, which this library may already hold. The comparison below
    // includes the number of history rows, so a value stored a second time would show.
    for (const PullPagePart& part : cut_pull_page(page, PulledPeople{}, records)) {
      auto applied = pull_change_feed_page(cut, part.page, part.people);
      ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    }
    EXPECT_EQ(library_state(cut), library_state(whole));
    EXPECT_EQ(shown_state(cut), shown_state(whole));
  }
  // A session's records stay in one part: its lap roles are shown from all its laps at once.
  PullPage laps = page_of({FeedRecord{"session", cloud_id(1), cloud_id(1), 5, {}, std::nullopt},
                           FeedRecord{"lap", "lap-1", cloud_id(1), 5, {}, FeedLap{1, 61'000, 0, 2}},
                           FeedRecord{"lap", "lap-2", cloud_id(1), 5, {}, FeedLap{2, 60'000, 61'000, 2}},
                           FeedRecord{"session", cloud_id(2), cloud_id(2), 5, {}, std::nullopt}});
  std::vector<std::size_t> sizes;
  for (const PullPagePart& part : cut_pull_page(laps, PulledPeople{}, 1)) sizes.push_back(part.page.records.size());
  // The limit of one record gives way to keeping a session whole: c-1 and its two laps make a part
  // of three, and c-2 follows in a part of its own.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 1}));
}

// Every value the page shows leaves one 'pull' history row holding the value it replaced, in the
// order of the records and of the groups; a value kept back (a local edit waits, the value is the
// local one already, the apply refuses it) leaves none and does not stop the rest.
TEST_F(PageApply, EachShownValueLeavesItsHistoryRowInOrder) {
  auto c = copy("history.sqlite");
  // With "dry" everywhere, the page's "wet" replaces a real value, which the history rows can then
  // be checked for.
  testkit::run_sql(c, "UPDATE sessions SET weather = 'dry'");
  // The quote inside the label checks that history holds the old value as escaped JSON text.
  testkit::run_sql(c, "UPDATE sessions SET label = 'Lo\"cal' WHERE id = 's1'");
  TimeEvidence when{1'700'000'000'000, std::nullopt, std::nullopt, std::nullopt};
  // This edit is not pushed, so it still waits when the page arrives: s2 must keep "dry" while its
  // label, which has no waiting edit, is taken from the page.
  ASSERT_TRUE(edit_session_group(c, "s2", "weather", json::JsonValue("dry"), when).has_value());
  const json::JsonValue stamp = json::JsonObject({{"edit_device", "web"}, {"edit_time", "2024-05-01T10:00:00.000Z"}});
  auto session = [&](int i, std::string label) {
    FeedRecord record{"session", cloud_id(i), cloud_id(i), 5, {}, std::nullopt};
    record.groups.insert_or_assign("label", json::JsonObject({{"stamp", stamp}, {"value", std::move(label)}}));
    record.groups.insert_or_assign("weather", json::JsonObject({{"stamp", stamp}, {"value", "wet"}}));
    return record;
  };
  PullPage page;
  page.scope = kScope;
  page.horizon = "h-1";
  // Session 3 comes before session 1 so that the history shows the page's order and not that of
  // the session ids. Its label already is "Local", so only its weather is shown.
  page.records.push_back(session(3, "Local"));
  page.records.push_back(session(1, "Cloud \"1\""));
  FeedRecord driver{"driver", "018f0000-0000-7000-8000-0000000000d1", "", 2, {}, std::nullopt};
  driver.groups.insert_or_assign("bio", json::JsonObject({{"stamp", nullptr}, {"value", "Quick"}}));
  page.records.push_back(std::move(driver));
  page.records.push_back(session(2, "Cloud 2"));
  // A label of 41 characters is refused, yet the weather of the same record must still be shown.
  page.records.push_back(session(4, std::string(41, 'x')));

  auto applied = pull_change_feed_page(c, page, PulledPeople{});
  ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
  // The five are the weather of s3, both values of s1, the label of s2 and the weather of s4. The
  // driver's bio adds nothing to this count.
  EXPECT_EQ(applied->shown, 5u);
  // Within s1 the weather row comes before the label row although the record was given its label
  // first, so the expected text also fixes the order of groups within a record.
  EXPECT_EQ(testkit::query_text(
                c, "SELECT group_concat(session_id || ' ' || group_name || ' ' || value || ' ' || reason || ' ' || "
                   "base_url || ' ' || account_user_id || ' ' || (stamp IS NULL AND edit_id IS NULL AND note IS "
                   "NULL AND record_id IS NULL) || ' ' || record_type, '; ') FROM (SELECT * FROM sync_history WHERE "
                   "reason = 'pull' ORDER BY id)"),
            "s3 weather \"dry\" pull https://cloud.example/api/v1 user-1 1 session; "
            "s1 weather \"dry\" pull https://cloud.example/api/v1 user-1 1 session; "
            "s1 label \"Lo\\\"cal\" pull https://cloud.example/api/v1 user-1 1 session; "
            "s2 label \"Local\" pull https://cloud.example/api/v1 user-1 1 session; "
            "s4 weather \"dry\" pull https://cloud.example/api/v1 user-1 1 session");
  EXPECT_EQ(testkit::query_text(c, "SELECT label || ' ' || weather FROM sessions WHERE id = 's1'"), "Cloud \"1\" wet");
  EXPECT_EQ(testkit::query_text(c, "SELECT label || ' ' || weather FROM sessions WHERE id = 's2'"), "Cloud 2 dry");
  EXPECT_EQ(testkit::query_text(c, "SELECT label || ' ' || weather FROM sessions WHERE id = 's4'"), "Local wet");
}

// A page's session records are stored and shown many at a time: the page ends where its records
// applied one page each end, with a session named twice on the page (an older revision after a
// newer one keeps the newer image), values that set columns of the session row around values
// whose apply does more (a track name, a pilot handed back to its derivation), and a refused value.
TEST_F(PageApply, APageEndsWhereItsRecordsAppliedOnePageEachEnd) {
  auto record = [](int i, std::int64_t revision, std::string_view groups) {
    return FeedRecord{"session", cloud_id(i), cloud_id(i), revision, object_of(groups), std::nullopt};
  };
  // Session c-1 comes at revisions 5, 7 and then 6, with labels A, C and D. C replaces A, and D is
  // too old to replace C. A session of another id and a driver stand between them, so the repeats
  // are not neighbours.
  std::vector<FeedRecord> records{
      record(1, 5,
             R"({"session_type":{"value":"race","stamp":null},"track":{"value":{"track_name":"Other Ring"},)"
             R"("stamp":null},"pilot":{"value":"  ","stamp":null},"weather":{"value":"wet","stamp":null},)"
             R"("clock_offset":{"value":1500,"stamp":null},"label":{"value":"A","stamp":null},)"
             R"("archived":{"value":true,"stamp":null}})"),
      record(2, 5, R"({"gps_offset":{"value":{"lat":0.001,"lon":0.002},"stamp":null},"label":{"value":"B","stamp":null}})"),
      record(1, 7, R"({"label":{"value":"C","stamp":null},"weather":{"value":"dry","stamp":null}})"),
      FeedRecord{"driver", "018f0000-0000-7000-8000-0000000000d1", "", 2,
                 object_of(R"({"bio":{"value":"Quick","stamp":null}})"), std::nullopt},
      record(1, 6, R"({"label":{"value":"D","stamp":null}})"),
      record(3, 5, R"({"label":{"value":")" + std::string(41, 'x') + R"(","stamp":null},"weather":{"value":"wet","stamp":null}})"),
  };
  auto whole = copy("whole.sqlite");
  auto one_each = copy("one_each.sqlite");
  expect_page_ends_as_one_each(whole, one_each, records);
  // The type, track, offset and archived state come from revision 5 and must outlast revision 7,
  // which names just the label and the weather.
  EXPECT_EQ(testkit::query_text(whole, "SELECT label || ' ' || weather || ' ' || session_type || ' ' || track_name || "
                                       "' ' || sync_offset_ms || ' ' || (archived_at IS NOT NULL) FROM sessions "
                                       "WHERE id = 's1'"),
            "C dry race Other Ring 1500 1");
  // The image holds JSON text, so the quotes belong to the value. Revision 7 beside it shows that
  // the late revision 6 changed neither.
  EXPECT_EQ(testkit::query_text(whole, "SELECT value || ' ' || record_revision FROM sync_server_images WHERE "
                                       "record_id = 'c-1' AND group_name = 'label'"),
            "\"C\" 7");
  EXPECT_EQ(testkit::query_text(whole, "SELECT label || ' ' || weather FROM sessions WHERE id = 's3'"), "Local wet");
}

// The session records of a run find their sessions and values as each record alone would: a cloud
// id held by a trashed newer session and by a live one, or by two live ones, a session whose edit
// waits in the journal, and a session taken over through an alias after it was shown under its
// own cloud id (what the run put off for it is written first), with records after that.
TEST_F(PageApply, ARunShowsEachRecordOnTheSessionThatRecordAloneFinds) {
  // Both libraries go through the same preparation, since any difference at the start would show
  // up as a difference in how the records were applied.
  auto prepare = [this](const std::string& name) {
    auto c = copy(name);
    // s7 shares c-2 with s2 and is newer but in the trash, so the record for c-2 has to go to s2.
    testkit::seed_session(c, "s7", {{"cloud_id", cloud_id(2)}, {"label", "Twin"},
                                    {"created_at", "2030-01-01T00:00:00.000Z"},
                                    {"deleted_at", "2030-01-02T00:00:00.000Z"}});
    // s8 shares c-3 with s3 and both are live; here the newer one, s8, takes the record and s3
    // keeps "Local".
    testkit::seed_session(c, "s8", {{"cloud_id", cloud_id(3)}, {"label", "Newer"},
                                    {"created_at", "2030-01-01T00:00:00.000Z"}});
    // The alias ties c-4, the id s4 is seeded with, to c-9, so a record for c-9 finds s4 although
    // no session holds that id yet.
    testkit::insert_row(c, "sync_aliases", {{"base_url", kScope.base_url}, {"account_user_id", kScope.account_user_id},
                                            {"session_cloud_id", cloud_id(4)}, {"alias_of", cloud_id(9)}});
    TimeEvidence when{1'700'000'000'000, std::nullopt, std::nullopt, std::nullopt};
    // EXPECT is used because ASSERT returns without a value, which does not compile in a lambda
    // that returns a connection.
    EXPECT_TRUE(edit_session_group(c, "s5", "label", json::JsonValue("Mine"), when).has_value());
    return c;
  };
  auto record = [](int i, std::string_view groups) {
    return FeedRecord{"session", cloud_id(i), cloud_id(i), 5, object_of(groups), std::nullopt};
  };
  // The record for c-4 comes just before the one for c-9, so s4 is shown "A" and "wet" first and
  // "D" and "dry" after. The record for c-1 at the end checks that the run goes on properly past
  // the takeover.
  const std::vector<FeedRecord> records{
      record(2, R"({"label":{"value":"B","stamp":null}})"),
      record(3, R"({"label":{"value":"C","stamp":null}})"),
      record(5, R"({"label":{"value":"E","stamp":null},"weather":{"value":"wet","stamp":null}})"),
      record(4, R"({"label":{"value":"A","stamp":null},"weather":{"value":"wet","stamp":null}})"),
      record(9, R"({"label":{"value":"D","stamp":null},"weather":{"value":"dry","stamp":null}})"),
      record(1, R"({"label":{"value":"F","stamp":null}})"),
  };
  auto whole = prepare("run_whole.sqlite");
  auto one_each = prepare("run_one_each.sqlite");
  expect_page_ends_as_one_each(whole, one_each, records);
  // s4 ends under c-9 with the values of the later record. s5 keeps its waiting label "Mine" but
  // takes the weather, because a waiting edit holds back its own group and not the session.
  EXPECT_EQ(testkit::query_text(whole, "SELECT group_concat(id || ' ' || cloud_id || ' ' || label || ' ' || "
                                       "coalesce(weather, '-'), '; ') FROM (SELECT * FROM sessions ORDER BY id)"),
            "s1 c-1 F -; s2 c-2 B -; s3 c-3 Local -; s4 c-9 D dry; s5 c-5 Mine wet; s6 c-6 Local -; "
            "s7 c-2 Twin -; s8 c-3 C -");
  // Four rows in two pairs: the record for c-4 replaced null and "Local", then the one for c-9
  // replaced "wet" and "A". If the values put off for c-4 were written too late, the second pair
  // would hold the seeded values instead.
  EXPECT_EQ(testkit::query_text(whole, "SELECT group_concat(group_name || ' ' || value, '; ') FROM (SELECT * FROM "
                                       "sync_history WHERE session_id = 's4' AND reason = 'pull' ORDER BY id)"),
            "weather null; label \"Local\"; weather \"wet\"; label \"A\"");
}

TEST_F(PageApply, APageWithoutItsScopeTouchesNothing) {
  auto c = copy("unscoped.sqlite");
  const std::string before = library_state(c);
  PullPage page = feed_page();
  // The rest of the page would apply, so the refusal can come from the missing scope alone.
  page.scope.reset();
  auto refused = pull_change_feed_page(c, page, PulledPeople{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "schema: a pull page needs its account scope");
  EXPECT_EQ(library_state(c), before);
}

TEST_F(PageApply, AnIncompletePageLeavesTheHorizonAlone) {
  auto c = copy("incomplete.sqlite");
  PullPage page = feed_page();
  page.complete = false;
  auto applied = pull_change_feed_page(c, page, PulledPeople{});
  ASSERT_TRUE(applied.has_value());
  EXPECT_FALSE(applied->horizon_stored);
  EXPECT_EQ(testkit::query_int(c, "SELECT count(*) FROM sync_pull_state"), 0);
  // The values are stored all the same; an incomplete page holds back nothing but the horizon.
  EXPECT_EQ(testkit::query_text(c, "SELECT label FROM sessions WHERE id = 's2'"), "Cloud 2");
}

TEST_F(PageApply, APeopleRecordThatDoesNotReadLeavesNothing) {
  const std::string uuid = "018f0000-0000-7000-8000-0000000000c1";
  const std::string driver_uuid = "018f0000-0000-7000-8000-0000000000d1";
  struct Case {
    std::string name;
    std::string record_type;
    std::string record_id;
    std::string facts;   // JSON object, empty: none
    std::string groups;  // JSON object
    // Whether the record leaves its image. The page itself is applied without an error either way.
    bool kept;
  };
  const std::string day = R"("recorded_on":"2024-05-01")";
  // Null and unreadable facts differ by type: a driver may have no facts or a null created_at, but
  // not one that does not read, while a null day rules out a reading. A driver's own id may be
  // "d-1", but a reading's driver_id has to be a UUID.
  const std::vector<Case> cases{
      {"a driver without facts", "driver", "d-1", "", R"({"bio":{"value":"x","stamp":null}})", true},
      {"a driver whose created_at does not read", "driver", "d-1", R"({"created_at":"yesterday"})",
       R"({"bio":{"value":"x","stamp":null}})", false},
      {"a driver created at a null time", "driver", "d-1", R"({"created_at":null})",
       R"({"bio":{"value":"x","stamp":null}})", true},
      {"a reading whose id is no UUID", "driver_weight", "w-1", "", R"({"weight_kg":{"value":70,"stamp":null}})",
       false},
      {"a reading with its facts", "driver_weight", uuid, R"({"driver_id":")" + driver_uuid + R"(",)" + day + "}",
       R"({"weight_kg":{"value":70,"stamp":null}})", true},
      {"a reading whose driver is no UUID", "driver_weight", uuid, R"({"driver_id":"d-1",)" + day + "}",
       R"({"weight_kg":{"value":70,"stamp":null}})", false},
      {"a reading whose day is null", "driver_weight", uuid, R"({"recorded_on":null})",
       R"({"weight_kg":{"value":70,"stamp":null}})", false},
      {"a reading whose day is no date", "driver_weight", uuid, R"({"recorded_on":"May"})",
       R"({"weight_kg":{"value":70,"stamp":null}})", false},
      {"a track-log entry without facts", "track_log_entry", uuid, "", R"({"notes":{"value":"x","stamp":null}})",
       false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& t = cases[i];
    SCOPED_TRACE(t.name);
    auto c = copy("people_check_" + std::to_string(i) + ".sqlite");
    PullPage page;
    page.scope = kScope;
    page.horizon = "h";
    FeedRecord record{t.record_type, t.record_id, "", 3, object_of(t.groups),
                      std::nullopt};
    page.records.push_back(std::move(record));
    PulledPeople people;
    // Without facts the record gets no entry at all, which is not the same as an entry holding an
    // empty object.
    if (!t.facts.empty()) {
      // Facts travel beside the page and are matched to their record by type and id, so both must
      // be the ones the feed record carries.
      people.page.records.insert_or_assign({t.record_type, t.record_id},
                                           object_of(t.facts));
    }
    auto applied = pull_change_feed_page(c, page, people);
    ASSERT_TRUE(applied.has_value()) << applied.error().to_string();
    // A record that leaves nothing still counts as one of the page's records, so this number does
    // not tell kept from refused; the image count below does. Each record has one group, hence 1
    // or 0.
    EXPECT_EQ(applied->records, 1u);
    EXPECT_EQ(testkit::query_int(c, "SELECT count(*) FROM sync_server_images WHERE record_type <> 'session'"),
              t.kept ? 1 : 0);
  }
}

}  // namespace
}  // namespace corvale_core::library::journal
