// The session page: filter, sort and page combinations, the answer rows, the menus' filter values,
// the driver names and menus kept until the library changes, and the counts of sessions without a
// driver or weather.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../reads/reads_fixture.hpp"
#include "base/log.hpp"
#include "library/session_list.hpp"
#include "listing_ids.hpp"

namespace corvale_core::library {
namespace {

using listing_ids::id;
using listing_ids::kTrackB;

using testkit::insert_row;
using testkit::seed_session;
using testkit::seed_track;

// The helpers send each query through the public list reads, so a test sees the finished answer,
// not the tables. A failed read is recorded as a test failure with its error text, and the test
// carries on with an empty page.
class SessionPageTest : public LibraryTest {
 protected:
  SessionListPage page(const SessionListQuery& query) {
    auto read = list_sessions_page(c(), query);
    EXPECT_TRUE(read.has_value()) << (read ? "" : read.error().to_string());
    // After a failed read the caller holds a page without rows, so a test that indexes rows
    // asserts their number first.
    return read ? std::move(*read) : SessionListPage{};
  }
  std::vector<std::string> names(const SessionListQuery& query) {
    std::vector<std::string> out;
    // The loop runs over a member of the page returned here, and binding to that member keeps the
    // whole temporary page alive until the loop ends. A helper that returned a reference into a
    // page would not give that.
    for (const SessionListRow& row : page(query).rows) out.push_back(row.name);
    return out;
  }

  // Five sessions on two tracks, with drivers, vehicles and weather where the sorts need them.
  void seed_five() {
    // This track has a short name and the next has none, so a sort by track has to compare "adria"
    // with "Brno": a short name where there is one, else the name, without regard to case.
    seed_track(c(), kTrack, {{"name", "Adria"}, {"short_name", "adria"}});
    seed_track(c(), kTrackB, {{"name", "Brno"}});
    insert_row(c(), "drivers",
               {{"id", kDriver}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Zoe"}, {"short_name", "ZOE"}});
    insert_row(c(), "kart_profiles",
               {{"id", kKart}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Mini"}});
    // The one session with a driver, which makes it the fixed first row of a sort by pilot,
    // whichever the direction.
    seed_session(c(), id(1),
                 {{"name", "s1"}, {"session_date", "2024-05-01"}, {"created_at", "2024-05-01T09:00:00Z"},
                  {"track_id", kTrack}, {"weather", "wet"}, {"driver_id", kDriver}});
    // Shares its date with s3 and was created an hour earlier, so the order of the two rests on
    // created_at alone. Its vehicle comes from the metadata, as it has no kart profile.
    seed_session(c(), id(2),
                 {{"name", "s2"}, {"session_date", "2024-05-03"}, {"created_at", "2024-05-03T09:00:00Z"},
                  {"track_id", kTrackB}, {"metadata", R"({"vehicle":"kart","racer":"Ann"})"}});
    // Has both a kart profile and a vehicle in the metadata, so the vehicle sort and filter show
    // which one wins: "Mini", not "ignored".
    seed_session(c(), id(3),
                 {{"name", "s3"}, {"session_date", "2024-05-03"}, {"created_at", "2024-05-03T10:00:00Z"},
                  {"track_id", kTrack}, {"weather", "dry"}, {"kart_profile_id", kKart},
                  {"metadata", R"({"vehicle":"ignored"})"}});
    // The oldest date with the newest created_at: first by date ascending, last by upload
    // ascending. A sort that mixed up the two columns would show here. The track is a bare name
    // without a track row.
    seed_session(c(), id(4),
                 {{"name", "s4"}, {"session_date", "2024-04-20"}, {"created_at", "2024-06-01T00:00:00Z"},
                  {"track_name", "Unlisted"}});
    // Archived, so it stays out of a list unless the query sets include_archived. By date it then
    // falls between s2 (May 3) and s1 (May 1).
    seed_session(c(), id(5),
                 {{"name", "s5"}, {"session_date", "2024-05-02"}, {"created_at", "2024-05-02T00:00:00Z"},
                  {"archived_at", "2024-06-01T00:00:00Z"}, {"track_id", kTrackB}});
  }
};

TEST_F(SessionPageTest, FiltersSortsAndPagesAsTheQueryAsks) {
  seed_five();
  using Names = std::vector<std::string>;
  using enum SessionSortKey;
  constexpr auto asc = SessionSortDirection::asc;
  constexpr auto desc = SessionSortDirection::desc;
  struct Case {
    SessionListQuery query;
    // The names in page order. Whole vectors are compared, so a missing, extra or misplaced
    // session fails the case.
    Names expected;
  };
  // Rows that tie, or lack the value sorted by, follow each other by newest created_at. Weather
  // descending, for example, gives wet (s1), dry (s3), then the two without weather: s4, created
  // in June, before s2, created in May. Text filters match part of a value without regard to case:
  // "min" finds "Mini" and "an" finds "Ann".
  const std::vector<Case> cases{
      {{}, {"s3", "s2", "s1", "s4"}},  // newest date first; the same day: newer created_at first
      {{.sort_dir = asc}, {"s4", "s1", "s3", "s2"}},  // ties still newest created_at first
      {{.sort_by = uploaded, .sort_dir = asc}, {"s1", "s2", "s3", "s4"}},
      {{.sort_by = track, .sort_dir = asc}, {"s3", "s1", "s2", "s4"}},  // labels: adria, Brno, Unlisted
      {{.sort_by = pilot, .sort_dir = asc}, {"s1", "s4", "s3", "s2"}},   // no driver: last
      {{.sort_by = pilot, .sort_dir = desc}, {"s1", "s4", "s3", "s2"}},  // ... in both directions
      {{.sort_by = vehicle, .sort_dir = asc}, {"s2", "s3", "s4", "s1"}},  // "kart" < "Mini"
      {{.sort_by = weather, .sort_dir = desc}, {"s1", "s3", "s4", "s2"}},
      {{.track_id = std::string(kTrack), .include_archived = true}, {"s3", "s1"}},
      {{.sort_by = date, .include_archived = true}, {"s3", "s2", "s5", "s1", "s4"}},
      {{.vehicle = "min"}, {"s3"}},  // the kart profile's name, not the metadata's vehicle
      {{.vehicle = "kar"}, {"s2"}},  // the metadata's vehicle without a kart profile
      {{.racer = "an"}, {"s2"}},
      {{.page = 2, .per_page = 3}, {"s4"}},
      {{.page = 3, .per_page = 3}, {}},
      {{.page = -3, .per_page = 0}, {"s3"}},  // page 1 of pages of one
  };
  // The index names the failing case in the output, and EXPECT lets the remaining cases run.
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(names(cases[i].query), cases[i].expected) << i;
}

TEST_F(SessionPageTest, PageFiguresFollowTheClampedPageSize) {
  // 41 sessions are two full pages of the default 20 and one row more, so the page count has to
  // round up to 3.
  for (int n = 1; n <= 41; ++n) {
    // Adding 10 keeps the seconds at two digits and below 60: n = 1 gives 11 and n = 41 gives 51.
    // The stamps stay well formed and distinct.
    seed_session(c(), id(n), {{"session_date", "2024-05-01"}, {"created_at", "2024-05-01T00:00:" + std::to_string(10 + n) + "Z"}});
  }
  struct Case {
    SessionListQuery query;
    std::int64_t page, per_page, pages;
    std::size_t rows;
  };
  // A page size of 1000 is cut to 500 and page 0 is read as 1, but a page beyond the end is
  // answered with its own number and not moved back. With INT64_MAX the row offset, (page - 1) *
  // 500, does not fit 64 bits, and the answer must still be an empty page.
  const Case cases[] = {
      {{}, 1, 20, 3, 20},
      {{.page = 3}, 3, 20, 3, 1},
      {{.page = 4}, 4, 20, 3, 0},  // beyond the end: no rows, the same figures
      {{.page = 0, .per_page = 1000}, 1, 500, 1, 41},
      {{.page = INT64_MAX, .per_page = 500}, INT64_MAX, 500, 1, 0},
  };
  for (const Case& k : cases) {
    const SessionListPage p = page(k.query);
    EXPECT_EQ(p.page, k.page);
    EXPECT_EQ(p.per_page, k.per_page);
    EXPECT_EQ(p.total, 41);
    EXPECT_EQ(p.pages, k.pages);
    EXPECT_EQ(p.rows.size(), k.rows);
  }
}

TEST_F(SessionPageTest, ASessionWithAnUnreadableDateIsLeftOutWithAWarning) {
  seed_session(c(), id(1), {{"name", "good"}, {"session_date", "2024-05-01"}});
  seed_session(c(), id(2), {{"name", "bad"}, {"session_date", "someday"}});
  // The capture has to stand before the read, since the warning is logged while the page is being
  // built.
  log::Capture capture;
  const SessionListPage p = page({});
  const auto events = capture.with_message("a session's date does not read; leaving it out of the list");
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].name, "good");
  // The total leaves the unreadable session out too, so it agrees with the rows that can be paged
  // through.
  EXPECT_EQ(p.total, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::warn);
  EXPECT_NE(events[0].field("error").value_or("").find("session " + id(2) + " has the date someday"),
            std::string::npos);
  // Both sessions lack a driver and weather. Counts of 1 and 1 show that the session with the
  // unreadable date is skipped here as well; otherwise they would be 2 and 2.
  EXPECT_EQ(count_unassigned_sessions(c()).value(), (UnassignedSessionCounts{1, 1}));
}

// Two such rows would answer one id: a session id that is not a UUID fails the list, whichever way
// the page is read.
TEST_F(SessionPageTest, ASessionIdThatIsNotAUuidFailsTheList) {
  // A sound session beside the bad one does not save the list. This differs from an unreadable
  // date, which costs just its own row.
  seed_session(c(), id(1), {{"name", "good"}, {"session_date", "2024-05-01"}});
  seed_session(c(), "legacy-7", {{"name", "old"}, {"session_date", "2024-05-02"}});
  SessionListQuery by_track;
  by_track.sort_by = SessionSortKey::track;
  // The three reads run while the list is built, before the first pass of the loop. The pairs must
  // share one type, so both list functions have to return the same result type.
  for (const auto& [name, read] :
       {std::pair{"by date", list_sessions_page(c(), {})}, std::pair{"by track", list_sessions_page(c(), by_track)},
        std::pair{"in full", list_sessions_page_in_full(c(), {})}}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(read.has_value());
    // The check stops at the colon; what follows is the detail of the failed UUID parse, which
    // this test leaves open.
    EXPECT_TRUE(read.error().to_string().starts_with("schema: session id legacy-7 is not a UUID: "))
        << read.error().to_string();
  }
}

TEST_F(SessionPageTest, RowsCarryResolvedDriversAndTheAccountMark) {
  seed_track(c(), kTrack, {{"name", "Adria"}, {"short_name", "  "}});
  // Makes base_url "b" with user "u" the current account. The driver row below carries the same
  // pair, and that match is what sets driver_in_account to true.
  insert_row(c(), "settings", {{"key", "sync_scope"}, {"value", R"({"base_url":"b","account_user_id":"u"})"}});
  insert_row(c(), "drivers", {{"id", kDriver}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Ana Lima"}});
  // An id that no drivers row holds: the session has a driver, but not one of the account.
  const std::string stranger = "d1d1d1d1-0000-4000-8000-000000000002";
  // The dates fall from session to session, so the default order puts ids 1, 2 and 3 at rows 0, 1
  // and 2.
  seed_session(c(), id(1), {{"session_date", "2024-05-02"}, {"driver_id", kDriver}, {"track_id", kTrack}});
  seed_session(c(), id(2), {{"session_date", "2024-05-01"}, {"driver_id", stranger}, {"pilot", "Bo Berg"}});
  seed_session(c(), id(3), {{"session_date", "2024-04-01"}, {"pilot", "Cy"}});
  testkit::seed_lap(c(), lap(1), id(1), 1, {{"lap_time_ms", 61000}});

  const SessionListPage p = page({});
  ASSERT_EQ(p.rows.size(), 3u);
  const SessionListRow& mine = p.rows[0];
  EXPECT_EQ(mine.driver_in_account, true);
  EXPECT_EQ(mine.driver_name, "Ana Lima");
  EXPECT_TRUE(mine.driver_short_name.has_value());  // derived from the name
  EXPECT_EQ(mine.best_lap_time_ms, 61000);
  EXPECT_EQ(mine.best_lap_id, parse_uuid(lap(1)).value());
  EXPECT_EQ(mine.track_id, parse_uuid(kTrack).value());
  const SessionListRow& other = p.rows[1];
  // The mark has three states: true, false, and empty for a session without a driver id. An empty
  // optional does not equal false, so this comparison tells a stranger from no driver at all.
  EXPECT_EQ(other.driver_in_account, false);
  EXPECT_EQ(other.driver_name, std::nullopt);
  EXPECT_TRUE(other.driver_short_name.has_value());  // from the pilot text
  const SessionListRow& none = p.rows[2];
  EXPECT_EQ(none.driver_id, std::nullopt);
  EXPECT_EQ(none.driver_in_account, std::nullopt);
  // This session has the pilot text "Cy", yet gets no short name: the pilot text is used for one
  // when there is a driver id that could not be resolved, as in the row before.
  EXPECT_EQ(none.driver_short_name, std::nullopt);
}

// One driver id and one kart profile id exist in three accounts under different names, so the name
// shown tells which account was chosen. Each step adds a stronger source and leaves the weaker
// ones in place, which proves the precedence and not just that each source works alone.
TEST_F(SessionPageTest, APersonIsNamedFromTheSessionsAccountThenTheCurrentThenTheLast) {
  for (const auto& [base, name] : {std::pair{"a", "In a"}, std::pair{"b", "In b"}, std::pair{"c", "In c"}}) {
    insert_row(c(), "drivers", {{"id", kDriver}, {"base_url", base}, {"account_user_id", "u"}, {"name", name}});
    insert_row(c(), "kart_profiles",
               {{"id", kKart}, {"base_url", base}, {"account_user_id", "u"}, {"name", name},
                {"deleted", std::string_view(base) == "b" ? 1 : 0}});
  }
  // The cloud id has no effect yet. It ties the session to an account once a sync record with the
  // same id is written below.
  seed_session(c(), id(1), {{"driver_id", kDriver}, {"kart_profile_id", kKart}, {"cloud_id", "cloud-1"}});
  // Reads the list anew at each call, so each expectation sees the settings as they are at that
  // point.
  const auto first = [&] { return query_session_list(c()).value().at(0); };
  const auto scope = [&](std::string_view key, std::string_view base) {
    testkit::run_sql(c(), "INSERT OR REPLACE INTO settings (key, value) VALUES ('" + std::string(key) +
                              "', '{\"base_url\":\"" + std::string(base) + "\",\"account_user_id\":\"u\"}')");
  };
  EXPECT_EQ(first().driver_name, "In a");  // no account: the first row by base_url
  scope("sync_last_scope", "c");
  EXPECT_EQ(first().driver_name, "In c");
  // The last account, "c", is still stored; the current one has to win over it.
  scope("sync_scope", "b");
  const SessionListEntry current = first();
  EXPECT_EQ(current.driver_name, "In b");
  // A profile deleted in the chosen account does not fall back to the live ones of "a" or "c".
  // Name and id are both left empty.
  EXPECT_EQ(current.kart_profile_name, std::nullopt);  // deleted in the chosen account
  EXPECT_EQ(current.kart_profile_id, std::nullopt);
  // The record names "c" while "b" is the current account, so a change of name can come only from
  // the session's own account. Its record_id matches the session's cloud_id.
  insert_row(c(), "sync_records", {{"base_url", "c"}, {"account_user_id", "u"}, {"record_type", "session"},
                                   {"record_id", "cloud-1"}, {"record_revision", 1}});
  const SessionListEntry synced = first();
  EXPECT_EQ(synced.driver_name, "In c");
  EXPECT_EQ(synced.kart_profile_name, "In c");
  EXPECT_EQ(synced.kart_profile_id, kKart);
}

TEST_F(SessionPageTest, FilterValuesOfTheMenus) {
  seed_track(c(), kTrack, {{"name", "Adria"}});
  seed_track(c(), kTrackB, {{"name", "Brno"}});
  // Only a deleted session uses this track. That session also has the latest date, so if it
  // counted, "Gone" would head the track list.
  seed_track(c(), "7ac07ac0-0000-4000-8000-000000000003", {{"name", "Gone"}});
  insert_row(c(), "drivers", {{"id", kDriver}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Zoe"}});
  insert_row(c(), "kart_profiles", {{"id", kKart}, {"base_url", "b"}, {"account_user_id", "u"}, {"name", "Mini"}});
  // The blanks around "Ann" are deliberate: a pilot is offered exactly as stored, while the pilot
  // of the next session, blanks alone, is not offered.
  seed_session(c(), id(1), {{"session_date", "2024-05-01"}, {"track_id", kTrack}, {"pilot", " Ann "},
                            {"metadata", R"({"vehicle":"kart","racer":"R1"})"}, {"driver_id", kDriver}});
  seed_session(c(), id(2), {{"session_date", "2024-05-03"}, {"track_id", kTrack}, {"pilot", "   "},
                            {"metadata", R"({"vehicle":"Kart","racer":"R1"})"}, {"driver_id", kDriver}});
  seed_session(c(), id(3), {{"session_date", "2024-05-02"}, {"track_id", kTrackB}, {"kart_profile_id", kKart},
                            {"archived_at", "2024-06-01T00:00:00Z"}, {"metadata", R"({"vehicle":"kart"})"}});
  seed_session(c(), id(4), {{"session_date", "2024-05-09"}, {"deleted_at", "2024-06-01T00:00:00Z"},
                            {"track_id", "7ac07ac0-0000-4000-8000-000000000003"}});
  seed_session(c(), id(5), {{"session_date", "2024-05-09"}, {"archived_at", "2024-06-01T00:00:00Z"}});

  auto values = list_session_filter_values(c());
  ASSERT_TRUE(values.has_value()) << values.error().to_string();
  ASSERT_EQ(values->tracks.size(), 2u);  // the deleted session's track is not offered
  EXPECT_EQ(values->tracks[0].name, "Adria");  // its latest session is the latest
  EXPECT_EQ(values->tracks[1].name, "Brno");   // an archived session counts
  EXPECT_TRUE(values->has_unassigned);
  // Values that differ in case stay separate entries, but the order ignores case; plain byte order
  // would put "Mini" before "kart". "Mini" comes from the archived session's kart profile.
  EXPECT_EQ(values->vehicles, (std::vector<std::string>{"Kart", "kart", "Mini"}));
  EXPECT_EQ(values->racers, (std::vector<std::string>{"R1"}));
  ASSERT_EQ(values->drivers.size(), 1u);
  EXPECT_EQ(values->drivers[0].name, "Zoe");
  EXPECT_EQ(values->pilots, (std::vector<std::string>{" Ann "}));

  // Unarchived live sessions without a driver (3 is archived, 5 archived) and without weather.
  EXPECT_EQ(count_unassigned_sessions(c()).value(), (UnassignedSessionCounts{0, 2}));
}

TEST_F(SessionPageTest, TheDriverNamesAndTheChoicesAreKeptUntilTheLibraryChanges) {
  const std::string stranger = "d1d1d1d1-0000-4000-8000-000000000002";
  seed_session(c(), id(1), {{"session_date", "2024-05-01"}, {"driver_id", stranger}, {"pilot", "Bo Berg"}});
  seed_session(c(), id(2), {{"session_date", "2024-04-01"}, {"pilot", "Cy"}});
  // These helpers ask again at each call, so comparing a new result with first_names or
  // first_choices shows whether the kept value was replaced.
  const auto names = [&] { return kept_driver_name_map(c()).value(); };
  const auto choices = [&] { return kept_session_filter_values(c()).value(); };
  // Row 0 is session 1, which has the newer date. No drivers row matches its driver id, so its
  // short name depends on the pilot text that the test goes on changing.
  const auto shown = [&] { return page({}).rows.at(0).driver_short_name; };
  // Takes the connection as an argument so that the same update can come from the reading
  // connection or from a second one.
  const auto rename = [&](db::Connection& connection, std::string_view pilot) {
    testkit::run_sql(connection, "UPDATE sessions SET pilot = '" + std::string(pilot) + "' WHERE id = '" + id(1) + "'");
  };

  // Reads, of the list and of the menus, change nothing: both stay as they were worked out.
  const auto first_names = names();
  const auto first_choices = choices();
  const auto bo = shown();
  ASSERT_TRUE(bo.has_value());
  // The map is keyed by the name in lower case, and the list shows the short name that the map
  // holds.
  EXPECT_EQ(bo, first_names->at("bo berg"));
  EXPECT_EQ(names(), first_names);
  EXPECT_EQ(choices(), first_choices);
  EXPECT_EQ(first_choices->pilots, (std::vector<std::string>{"Bo Berg", "Cy"}));

  // A renamed pilot shows at the next read.
  rename(c(), "Dee Ames");
  EXPECT_NE(names(), first_names);
  // The map is fetched again here, as first_names still holds the names from before the update.
  EXPECT_EQ(shown(), names()->at("dee ames"));
  EXPECT_EQ(choices()->pilots, (std::vector<std::string>{"Cy", "Dee Ames"}));

  // What a transaction read is not kept: after its rollback the names are the committed ones.
  testkit::run_sql(c(), "BEGIN");
  rename(c(), "Eve Falk");
  // Inside the transaction the connection sees its own uncommitted update, so the names must
  // already include it. Had that result been kept, the check after the rollback would still find
  // "eve falk".
  EXPECT_TRUE(names()->contains("eve falk"));
  testkit::run_sql(c(), "ROLLBACK");
  EXPECT_FALSE(names()->contains("eve falk"));
  EXPECT_EQ(choices()->pilots, (std::vector<std::string>{"Cy", "Dee Ames"}));

  // A commit of another connection to the file counts as a change too.
  auto other = db::Connection::open((dir_ / "library.sqlite").string(), db::OpenFlags::read_write);
  ASSERT_TRUE(other.has_value());
  rename(*other, "Gus Hale");
  EXPECT_EQ(shown(), names()->at("gus hale"));
  EXPECT_EQ(choices()->pilots, (std::vector<std::string>{"Cy", "Gus Hale"}));
}

TEST_F(SessionPageTest, PickerListCarriesTheVideoCoverage) {
  seed_session(c(), id(1), {{"name", "a"}, {"metadata", R"({"time":"14:05:09"})"}});
  // A time stored as a number is not taken for a session time: 1405 gives an empty value, whereas
  // the text of the first session is passed on unchanged.
  seed_session(c(), id(2), {{"name", "b"}, {"metadata", R"({"time":1405})"}});
  auto items = list_sessions_with_videos(c());
  ASSERT_TRUE(items.has_value()) << items.error().to_string();
  ASSERT_EQ(items->size(), 2u);
  // Expectations go by name, so the test does not depend on the order of the items. No video is
  // seeded, hence "none" for both.
  for (const SessionPickerItem& item : *items) {
    EXPECT_EQ(item.video, "none");
    EXPECT_EQ(item.session_time, item.name == "a" ? std::optional<std::string>("14:05:09") : std::nullopt);
  }
}

}  // namespace
}  // namespace corvale_core::library
