// The weather feed pull against the fake cloud: pages followed by their token from the stored
// horizon (both percent-encoded into the address), the horizon moved only by a complete page, and
// every other answer ending the pull with its flag or error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages_fixture.hpp"
#include "sync/weather.hpp"
#include "testkit/fake_cloud.hpp"

namespace corvale_desktop::testing {
namespace weather_feed_test {

using testkit::FakeReply;

constexpr std::string_view kFeed = "/api/v1/sync/session-weather";

// A row of the feed in which only the ids vary; the measurement is the same in every row.
std::string row(std::string_view id, std::string_view session) {
  return R"({"id":")" + std::string(id) + R"(","session_id":")" + std::string(session) +
         R"(","ambient_temp":21.5,"source":"measured","created_at":"2024-05-01T10:00:00Z"})";
}

// Builds one page of the feed. The horizon and the token go into the JSON unescaped, so they must
// hold no quote or backslash. Without a token next_page is null, not an empty text.
FakeReply page(std::vector<std::string> rows, std::string horizon, std::optional<std::string> next, bool complete) {
  std::string joined;
  for (const auto& r : rows) joined += (joined.empty() ? "" : ",") + r;
  return FakeReply::json(200, R"({"rows":[)" + joined + R"(],"horizon":")" + horizon + R"(","next_page":)" +
                                  (next ? "\"" + *next + "\"" : "null") + R"(,"complete":)" +
                                  (complete ? "true" : "false") + "}");
}

std::string describe(const sync::WeatherPullOutcome& o) {
  // Counts come first and flags only when set, so an equal text also rules out any unexpected flag
  // or error.
  return "pages=" + std::to_string(o.pages) + " rows=" + std::to_string(o.rows) + (o.complete ? " complete" : "") +
         (o.missing ? " missing" : "") + (o.unauthorized ? " unauthorized" : "") + (o.stopped ? " stopped" : "") +
         (o.offline ? " offline" : "") + (o.error ? " error=" + *o.error : "");
}

std::vector<std::string> targets(const testkit::FakeCloud& cloud) {
  std::vector<std::string> out;
  // The target includes the query, so the encoded values can be compared exactly as they were
  // sent.
  for (const auto& request : cloud.requests_to("GET", kFeed)) out.push_back(request.target);
  return out;
}

TEST(WeatherFeed, PagesFollowTheStoredHorizonWithEveryValueEncoded) {
  StagesFixture f;
  // Sent without encoding, this horizon would end at the & and add a page parameter of its own.
  const std::string horizon = "h 1&page=x";
  // The token holds characters with a meaning in an address and one character of two bytes, each
  // of which is encoded by itself: %C3%A9.
  f.cloud.on("GET", kFeed, page({row("w1", "cs-1")}, horizon, "t/+=&?#\xc3\xa9", false));
  // w3 is for the same session as w1 on the first page, so three rows are received but only two
  // remain stored.
  f.cloud.then("GET", kFeed, page({row("w2", "cs-2"), row("w3", "cs-1")}, horizon, std::nullopt, true));
  EXPECT_EQ(describe(sync::pull_weather_feed(f.library, f.compat, f.client(), kAlwaysGoOn)), "pages=2 rows=3 complete");
  // Nothing is stored before the first pull, so its first request has no query. The second has
  // only the token: the horizon named by the first page is not used yet.
  EXPECT_EQ(targets(f.cloud), (std::vector<std::string>{std::string(kFeed),
                                                          std::string(kFeed) + "?page=t%2F%2B%3D%26%3F%23%C3%A9"}));
  EXPECT_EQ(f.number("SELECT count(*) FROM session_weather"), 2);  // the later row of cs-1 replaced the first
  EXPECT_EQ(f.text("SELECT horizon FROM session_weather_pull_state"), horizon);

  // The next pull starts at the stored horizon and sends it and the page token as single values.
  f.cloud.clear_requests();
  // An empty page that is not complete is still followed by its token.
  f.cloud.on("GET", kFeed, page({}, "h2", "n 2", false));
  f.cloud.then("GET", kFeed, page({}, "h2", std::nullopt, true));
  EXPECT_EQ(describe(sync::pull_weather_feed(f.library, f.compat, f.client(), kAlwaysGoOn)), "pages=2 rows=0 complete");
  // Both requests carry the old horizon, although the first page already names h2. The new one is
  // stored only once the complete page has arrived.
  EXPECT_EQ(targets(f.cloud), (std::vector<std::string>{std::string(kFeed) + "?horizon=h%201%26page%3Dx",
                                                          std::string(kFeed) + "?horizon=h%201%26page%3Dx&page=n%202"}));
  EXPECT_EQ(f.text("SELECT horizon FROM session_weather_pull_state"), "h2");
}

TEST(WeatherFeed, OtherAnswersEndThePullAndLeaveTheHorizon) {
  struct Case {
    FakeReply reply;
    std::string outcome;
    std::int64_t rows_stored;
  };
  // The first page has no token but is not complete either: its row is kept, while the horizon is
  // not. The last answer has a valid row but lacks the other fields, so the page is refused whole,
  // its row is not stored, and the error names the status 200. Only 404 and 401 have flags of
  // their own; the 503 becomes an error text, without the body.
  const std::vector<Case> cases{
      {page({row("w1", "cs-1")}, "h9", std::nullopt, false), "pages=1 rows=1", 1},
      {FakeReply::status(404), "pages=0 rows=0 missing", 0},
      {FakeReply::status(401), "pages=0 rows=0 unauthorized", 0},
      {FakeReply::text(503, "busy"),
       "pages=0 rows=0 error=the weather pull was refused with status 503 Service Unavailable", 0},
      {FakeReply::json(200, R"({"rows":[)" + row("w1", "cs-1") + "]}"),
       "pages=0 rows=0 error=the weather pull was refused with status 200 OK", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outcome);
    StagesFixture f;
    f.cloud.on("GET", kFeed, c.reply);
    EXPECT_EQ(describe(sync::pull_weather_feed(f.library, f.compat, f.client(), kAlwaysGoOn)), c.outcome);
    EXPECT_EQ(f.number("SELECT count(*) FROM session_weather"), c.rows_stored);
    // The library is new in each case, so even one row here would mean that a horizon was stored.
    EXPECT_EQ(f.number("SELECT count(*) FROM session_weather_pull_state"), 0);
    // The pull ends at the first such answer and does not repeat the request.
    EXPECT_EQ(targets(f.cloud).size(), 1U);
  }
}

TEST(WeatherFeed, NoRequestWithoutAnAccountOrAfterAStopAndNoAnswerIsOffline) {
  StagesFixture f;
  // An empty user id stands for no account: the pull returns without any flag, as if there were
  // nothing to do.
  EXPECT_EQ(describe(sync::pull_weather_feed(f.library, f.compat, f.client(""), kAlwaysGoOn)), "pages=0 rows=0");
  // The stop is asked about before the first page, so not even one request is made.
  EXPECT_EQ(describe(sync::pull_weather_feed(f.library, f.compat, f.client(), [] { return false; })),
            "pages=0 rows=0 stopped");
  // Covers both pulls above, as the recorded requests are not cleared in between.
  EXPECT_TRUE(targets(f.cloud).empty());
  cloud::CloudClient refused = f.client();
  refused.base_url = "http://127.0.0.1:" + std::to_string(testkit::closed_loopback_port()) + "/api/v1";
  // A refused connection sets only the offline flag and gives no error text, unlike a refusal by
  // the cloud.
  EXPECT_EQ(describe(sync::pull_weather_feed(f.library, f.compat, refused, kAlwaysGoOn)), "pages=0 rows=0 offline");
}

}  // namespace weather_feed_test
}  // namespace corvale_desktop::testing
