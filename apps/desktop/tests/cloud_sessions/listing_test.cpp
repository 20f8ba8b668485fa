// The listing of the account's cloud sessions that the library does not hold, against the fake
// cloud: what counts as held here, what each row carries, the paging and its cap, and the reads
// that end the listing or only make it incomplete.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/sessions/hidden.hpp"
#include "cloud/sessions/listing.hpp"
#include "cloud_fixture.hpp"

namespace corvale_desktop::testing {
namespace {

namespace down = cloud::sessions;
using corvale_core::db::Connection;
using testkit::FakeReply;

// Builds one session entry of the cloud's list as raw JSON. The `extra` text is spliced in after
// `lap_count` without a separator or escaping, so it must be empty or begin with its own comma, as
// in `,"pilot":"P"`.
std::string item(std::string_view id, std::string_view date, std::string_view extra = "") {
  return R"({"id":")" + std::string(id) + R"(","name":"S","track_name":"T","session_date":")" + std::string(date) +
         R"(","lap_count":3)" + std::string(extra) + "}";
}

// Joins ready-made entries into one page of the list. The comma goes before each entry but the
// first, so an empty vector still gives a valid `"sessions":[]`. `total_pages` is written as given
// and need not match the number of pages a test queues.
std::string page(const std::vector<std::string>& items, std::int64_t total_pages) {
  std::string body = R"({"sessions":[)";
  for (std::size_t i = 0; i < items.size(); ++i) body += (i ? "," : "") + items[i];
  return body + R"(],"pagination":{"total_pages":)" + std::to_string(total_pages) + "}}";
}

// Six cloud entries, told apart by the last digit of their ids, each exercise one rule. Entries 1
// and 2 are held here, by cloud id and by file hash, so 6 in the cloud less 2 held leaves 4 rows.
// Both matches ignore letter case: the library has `AAAAAAAA-...` and `abcdef` where the cloud
// sends `aaaaaaaa-...` and `ABCDEF`.
TEST(CloudSessionsNotHere, EachEntryIsHeldHereOrListedWithWhatThePageNeeds) {
  CloudFixture f;
  f.with([](Connection& c) {
    testkit::seed_track(c, "TRK-1", {{"city", "Lonato"}});
    testkit::seed_session(c, "s1", {{"cloud_id", "AAAAAAAA-0000-4000-8000-000000000001"}});
    testkit::seed_session(c, "s2", {{"file_hash", "abcdef"}});
    // A deleted session does not count as held, even with a matching cloud id, so entry 3 must
    // still be listed.
    testkit::seed_session(c, "s3", {{"cloud_id", "aaaaaaaa-0000-4000-8000-000000000003"}, {"deleted_at", "2024-01-01"}});
  });
  // Hidden under the lower-case id while the cloud answers with the upper-case one, so the lookup
  // has to ignore case. Hiding only flags the row; it stays in the listing.
  ASSERT_TRUE(down::hide_cloud_session_here(f.library, "aaaaaaaa-0000-4000-8000-000000000005"));
  // Entry 4 has both `driver_name` and `pilot`, and the first wins; entry 6 has `pilot` and
  // `racer`, and `pilot` wins. A negative `file_size` is read as no size. The `trk-1` of entry 6
  // finds the local track `TRK-1`, whose city the row then shows.
  f.cloud.on("GET", f.route("/sessions"),
             FakeReply::json(200, page({item("aaaaaaaa-0000-4000-8000-000000000001", "2024-05-02"),
                                        item("aaaaaaaa-0000-4000-8000-000000000002", "2024-05-01"),
                                        item("aaaaaaaa-0000-4000-8000-000000000003", "2024-05-09"),
                                        item("aaaaaaaa-0000-4000-8000-000000000004", "2024-05-03",
                                             R"(,"driver_name":"D","pilot":"P","file_size":12)"),
                                        item("AAAAAAAA-0000-4000-8000-000000000005", "2024-05-04"),
                                        item("aaaaaaaa-0000-4000-8000-000000000006", "2024-05-05",
                                             R"(,"pilot":"P","racer":"R","file_size":-1,"track_id":"trk-1")")},
                                       1)));
  // Entries 4 and 5 say that their file is not stored, which makes them not downloadable. Entries
  // 3 and 6 are missing here on purpose: an entry without a fingerprint stays downloadable and has
  // no hash. `"truncated":false` is needed for the listing to be complete.
  f.cloud.on("GET", f.route("/mobile/sessions/fingerprints"),
             FakeReply::json(200, R"({"truncated":false,"sessions":[
               {"id":"aaaaaaaa-0000-4000-8000-000000000002","file_hash":"ABCDEF"},
               {"id":"aaaaaaaa-0000-4000-8000-000000000004","file_hash":"F00","original_filename":"a.xrk","file_stored":false},
               {"id":"aaaaaaaa-0000-4000-8000-000000000005","file_stored":false}]})"));
  // Feeds only `trash_purge_enabled`. The paging test sets no answer for this route and still
  // expects a complete listing.
  f.cloud.on("GET", f.route("/sessions/trash"), FakeReply::json(200, R"({"purge_enabled":true})"));

  // The track and start date carry spaces to show that they are trimmed before use. The blank end
  // date counts as not given, so the request checked below has no `date_to`.
  auto list = down::list_cloud_sessions_not_here(f.library, *f.state, {" Lonato ", " 2024-05-01 ", ""}, 100, f.compat);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->cloud_total, 6U);
  EXPECT_EQ(list->held_here, 2U);
  EXPECT_TRUE(list->complete);
  EXPECT_FALSE(list->list_capped);
  EXPECT_EQ(list->trash_purge_enabled, true);
  // Fatal on a mismatch, because the loop below indexes `sessions` by the positions of `expected`.
  ASSERT_EQ(list->sessions.size(), 4U);

  // The values that differ between entries. The reason has no field of its own, since the loop
  // derives it from `downloadable`.
  struct Row {
    std::string cloud_id;
    std::optional<std::string> driver;
    bool downloadable;
    bool hidden;
    std::optional<std::uint64_t> file_size;
    std::optional<std::string> track_city;
    std::optional<std::string> file_hash;
  };
  // Rows keep the cloud's order and are not sorted by date: entry 3, of 2024-05-09, comes first.
  // Ids also keep the cloud's spelling, hence the upper-case third row.
  const std::vector<Row> expected{
      {"aaaaaaaa-0000-4000-8000-000000000003", std::nullopt, true, false, std::nullopt, std::nullopt, std::nullopt},
      {"aaaaaaaa-0000-4000-8000-000000000004", "D", false, false, 12, std::nullopt, "F00"},
      {"AAAAAAAA-0000-4000-8000-000000000005", std::nullopt, false, true, std::nullopt, std::nullopt, std::nullopt},
      {"aaaaaaaa-0000-4000-8000-000000000006", "P", true, false, std::nullopt, "Lonato", std::nullopt},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].cloud_id);
    const auto& row = list->sessions[i];
    EXPECT_EQ(row.cloud_id, expected[i].cloud_id);
    EXPECT_EQ(row.driver, expected[i].driver);
    EXPECT_EQ(row.downloadable, expected[i].downloadable);
    // A reason is present exactly when the file cannot be downloaded.
    EXPECT_EQ(row.reason, expected[i].downloadable ? std::nullopt : std::optional<std::string>("not_stored"));
    EXPECT_EQ(row.hidden, expected[i].hidden);
    EXPECT_EQ(row.file_size, expected[i].file_size);
    EXPECT_EQ(row.track_city, expected[i].track_city);
    EXPECT_EQ(row.file_hash, expected[i].file_hash);
    EXPECT_EQ(row.import_status, "ready");
  }
  // The narrowing as sent, and the hashes asked for the page's span of dates.
  const auto lists = f.cloud.requests_to("GET", f.route("/sessions"));
  ASSERT_EQ(lists.size(), 1U);
  EXPECT_EQ(lists[0].target, f.route("/sessions?page=1&per_page=500&track_name=Lonato&date_from=2024-05-01"));
  EXPECT_EQ(lists[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(lists[0].header("X-Corvale-App-Version"), std::nullopt);
  // The span is the earliest and latest date on the page, not its first and last entries, which
  // are of 05-02 and 05-05. Held entries count too: the lower bound comes from entry 2.
  EXPECT_EQ(f.cloud.requests_to("GET", f.route("/mobile/sessions/fingerprints"))[0].target,
            f.route("/mobile/sessions/fingerprints?date_from=2024-05-01&date_to=2024-05-09"));
}

// Checks how many pages are read for a given `total_pages`. A total of 0 still costs one read,
// since the total is known only from the first answer. Exactly 100 pages is not capped; 150 stops
// after 100 and sets `list_capped`.
TEST(CloudSessionsNotHere, PagesStopAtTheirTotalOrAtTheCap) {
  struct Case {
    std::int64_t total_pages;
    std::size_t pages_read;
    bool capped;
  };
  for (const Case c : {Case{3, 3, false}, Case{0, 1, false}, Case{100, 100, false}, Case{150, 100, true}}) {
    SCOPED_TRACE(c.total_pages);
    CloudFixture f;
    // Queues one answer per page, in page order. For small totals the surplus answers stay unused,
    // so reading too far would show up in the request count.
    for (std::int64_t p = 1; p <= 100; ++p) {
      // Pads the page number to the 12 digits of the last UUID group: 7 becomes eleven zeros and a
      // 7. Each page thus brings a distinct id.
      const std::string id = "bbbbbbbb-0000-4000-8000-" + std::string(12 - std::to_string(p).size(), '0') + std::to_string(p);
      // Page 2 is empty: it asks for no hashes.
      f.cloud.then("GET", f.route("/sessions"),
                   FakeReply::json(200, page(p == 2 ? std::vector<std::string>{} : std::vector{item(id, "2024-06-01")},
                                             c.total_pages)));
    }
    f.cloud.on("GET", f.route("/mobile/sessions/fingerprints"), FakeReply::json(200, R"({"sessions":[],"truncated":false})"));
    auto list = down::list_cloud_sessions_not_here(f.library, *f.state, {}, 100, f.compat);
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(f.cloud.requests_to("GET", f.route("/sessions")).size(), c.pages_read);
    // One hash request per page that has entries. With 3 pages read, the empty second one leaves 2
    // requests; with a single page read there is nothing to subtract.
    EXPECT_EQ(f.cloud.requests_to("GET", f.route("/mobile/sessions/fingerprints")).size(),
              c.pages_read - (c.pages_read >= 2 ? 1 : 0));
    EXPECT_EQ(list->list_capped, c.capped);
    // Capped and incomplete are separate states: `complete` stays true at 150 pages, because the
    // hash list of each page read was whole.
    EXPECT_TRUE(list->complete);
    // The library is empty, so nothing is held and each counted entry is also a row. For 3 pages
    // that is 2, as page 2 brings none.
    EXPECT_EQ(list->cloud_total, list->sessions.size());
  }
}

// Only the expired sign-in ends the listing. The other failures cost the hashes, not the rows, so
// the user still sees the sessions.
TEST(CloudSessionsNotHere, HashListsThatFailEndTheListingOrLeaveItIncomplete) {
  struct Case {
    FakeReply reply;
    std::optional<std::string> error;  // the listing's error, else it is answered incomplete
  };
  const std::vector<Case> cases{
      {FakeReply::json(200, R"({"sessions":[]})"), std::nullopt},  // not declared whole
      {FakeReply::json(500, "{}"), std::nullopt},
      {FakeReply::json(404, "{}"), std::nullopt},
      {FakeReply::json(401, "{}"), "Your sign-in expired. Sign in again."},
  };
  // A fresh fixture for each case keeps the sign-in expired by the 401 from reaching another one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply.status_code);
    CloudFixture f;
    f.cloud.on("GET", f.route("/sessions"), FakeReply::json(200, page({item("cccccccc-0000-4000-8000-000000000001", "2024-01-01")}, 1)));
    f.cloud.on("GET", f.route("/mobile/sessions/fingerprints"), c.reply);
    auto list = down::list_cloud_sessions_not_here(f.library, *f.state, {}, 100, f.compat);
    if (c.error) {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error(), *c.error);
      EXPECT_EQ(cloud::current_sign_in(*f.state), std::nullopt);  // marked expired
      continue;
    }
    ASSERT_TRUE(list) << list.error();
    EXPECT_FALSE(list->complete);
    ASSERT_EQ(list->sessions.size(), 1U);
    // Without a usable hash list nothing says that the file is missing, so the row is offered for
    // download.
    EXPECT_TRUE(list->sessions[0].downloadable);
    EXPECT_EQ(list->sessions[0].file_hash, std::nullopt);
  }
}

TEST(CloudSessionsNotHere, RefusedBeforeAnyRequest) {
  struct Case {
    down::CloudSessionQuery query;
    bool signed_in;
    std::string error;
  };
  // The query's fields are track, start date and end date. Dates are checked against the calendar,
  // not just by shape: 2024-02-30 and 2023-02-29 fail, while the leap day 2024-02-29 passes and
  // leaves the missing sign-in as the error. When both dates are bad the start date is named, in
  // its trimmed form.
  const std::vector<Case> cases{
      {{std::nullopt, "2024-05-01", "2024-02-30"}, true, "The date 2024-02-30 is not a date (YYYY-MM-DD)."},
      {{std::nullopt, " 2024/01/01 ", "x"}, true, "The date 2024/01/01 is not a date (YYYY-MM-DD)."},
      {{std::nullopt, "2023-02-29", std::nullopt}, true, "The date 2023-02-29 is not a date (YYYY-MM-DD)."},
      {{std::nullopt, "2024-02-29", std::nullopt}, false, "Sign in to the cloud first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    CloudFixture f;
    if (!c.signed_in) cloud::clear_sign_in_state(*f.state);
    auto list = down::list_cloud_sessions_not_here(f.library, *f.state, c.query, 100, f.compat);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), c.error);
    EXPECT_TRUE(f.cloud.requests_to("GET", f.route("/sessions")).empty());
  }
}

// The whole account at the listing's bound: 100 pages of 500, every tenth held here by cloud id,
// every tenth (another) by file hash, every hundredth hidden.
TEST(CloudSessionsNotHere, FiftyThousandEntriesAreClassified) {
  CloudFixture f;
  // The buffer holds the 36 characters of a UUID and the terminating null: 24 of fixed prefix and
  // 12 zero-padded digits. Local rows, hidden ids and cloud pages all take their ids from here, so
  // equal numbers match.
  auto id_of = [](std::size_t n) {
    char text[37];
    std::snprintf(text, sizeof text, "dddddddd-0000-4000-8000-%012zu", n);
    return std::string(text);
  };
  f.with([&](Connection& c) {
    // One transaction around the 10,000 inserts, so that they are not committed one by one.
    testkit::run_sql(c, "BEGIN");
    for (std::size_t n = 0; n < 50'000; n += 10) {
      testkit::seed_session(c, "local-" + std::to_string(n), {{"cloud_id", std::string_view(id_of(n))}});
      // The hash belongs to entry n + 1, so it never meets the cloud id held for n. It is seeded
      // as `H1`, `H11` and so on, while the cloud sends `h1`, `h11`, which again needs a match
      // without regard to case.
      testkit::seed_session(c, "hash-" + std::to_string(n), {{"file_hash", std::string_view("H" + std::to_string(n + 1))}});
    }
    testkit::run_sql(c, "COMMIT");
  });
  // Numbers 2, 102, up to 49,902 are hidden, 500 in all. They end in 2 while held entries end in 0
  // or 1, so each hidden one is still listed.
  for (std::size_t n = 0; n < 50'000; n += 100) ASSERT_TRUE(down::hide_cloud_session_here(f.library, id_of(n + 2)));
  for (std::size_t p = 0; p < 100; ++p) {
    std::vector<std::string> items;
    std::string prints = R"({"truncated":false,"sessions":[)";
    for (std::size_t i = 0; i < 500; ++i) {
      const std::size_t n = p * 500 + i;
      items.push_back(item(id_of(n), "2024-03-01"));
      prints += std::string(i ? "," : "") + R"({"id":")" + id_of(n) + R"(","file_hash":"h)" + std::to_string(n) + "\"}";
    }
    // The two queues must advance together: the nth hash list describes the entries of the nth
    // page. All dates are equal, so the hash requests cannot be told apart by their span.
    f.cloud.then("GET", f.route("/sessions"), FakeReply::json(200, page(items, 100)));
    f.cloud.then("GET", f.route("/mobile/sessions/fingerprints"), FakeReply::json(200, prints + "]}"));
  }
  auto list = down::list_cloud_sessions_not_here(f.library, *f.state, {}, 100, f.compat);
  ASSERT_TRUE(list) << list.error();
  // Of each ten entries two are held, so 50,000 less 10,000 leaves 40,000. The first row is number
  // 2, because 0 and 1 are held, and the last is 49,999.
  EXPECT_EQ(list->cloud_total, 50'000U);
  EXPECT_EQ(list->held_here, 10'000U);
  EXPECT_EQ(list->sessions.size(), 40'000U);
  EXPECT_FALSE(list->list_capped);
  EXPECT_EQ(std::count_if(list->sessions.begin(), list->sessions.end(), [](const auto& r) { return r.hidden; }), 500);
  EXPECT_EQ(list->sessions.front().cloud_id, id_of(2));
  EXPECT_EQ(list->sessions.back().cloud_id, id_of(49'999));
}

}  // namespace
}  // namespace corvale_desktop::testing
