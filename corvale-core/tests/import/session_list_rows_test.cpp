// The rows of the session list: completing a row after the query (date, metadata facts, track
// names shown) and turning it into the answered item (ids, best lap, driver in the account).

#include <gtest/gtest.h>

#include "base/json/json.hpp"
#include "library/session_list_rows.hpp"

namespace corvale_core::library {
namespace {

// Takes one session row through the two steps behind a list item: parse_session_row_date completes
// it, and build_session_list_item turns the completed row into the answer. Each test starts from a
// fresh row() and sets just the optional fields its case is about. Both steps answer with a value
// or an error, and a refusal is checked by the start of its text.
constexpr std::string_view kSession = "11111111-1111-4111-8111-111111111111";
constexpr std::string_view kDriver = "22222222-2222-4222-8222-222222222222";

SessionListEntry row() {
  SessionListEntry r;
  r.id = std::string(kSession);
  r.name = "Run";
  r.session_date = "2026-05-01";
  r.track_name = "Stored name";
  r.metadata = *json::parse_json_value(R"({"vehicle":"From the file","time":"14:05:00"})");
  return r;
}

TEST(SessionListRows, CompletingARowChoosesTheNamesShown) {
  struct Case {
    std::optional<std::string> library_name, short_name, profile_name;
    std::string track, short_track, vehicle;
  };
  // A library name beats the stored one. A short name of blanks counts as none and falls back to
  // the name shown, so "  " gives "Renamed", not "Stored name". A kart profile name beats the
  // vehicle of the metadata.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, std::nullopt, "Stored name", "Stored name", "From the file"},
      {"Renamed", "  ", std::nullopt, "Renamed", "Renamed", "From the file"},
      {"Renamed", "RN", "Kart A", "Renamed", "RN", "Kart A"},
  };
  for (const Case& c : cases) {
    SessionListEntry r = row();
    r.track_library_name = c.library_name;
    r.track_short_name = c.short_name;
    r.kart_profile_name = c.profile_name;
    auto done = parse_session_row_date(std::move(r));
    ASSERT_TRUE(done.has_value()) << done.error().to_string();
    EXPECT_EQ(done->display_track_name, c.track);
    EXPECT_EQ(done->display_track_short_name, c.short_track);
    EXPECT_EQ(done->metadata.vehicle, c.vehicle);
    EXPECT_EQ(done->metadata.time, "14:05:00");
    EXPECT_EQ(done->date, std::chrono::year_month_day(std::chrono::year(2026), std::chrono::May, std::chrono::day(1)));
  }
  SessionListEntry bad = row();
  // Well formed but not in the calendar: it has to be refused, not rolled over into March.
  bad.session_date = "2026-02-30";
  auto refused = parse_session_row_date(std::move(bad));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().to_string().starts_with("schema: session " + std::string(kSession) +
                                                      " has the date 2026-02-30: "))
      << refused.error().to_string();
}

TEST(SessionListRows, AnItemReadsItsIdsAndItsBestLap) {
  const std::set<std::string, std::less<>> account{std::string(kDriver)};
  SessionListEntry r = row();
  r.track_id = "not-a-uuid";
  r.driver_id = std::string(kDriver);
  r.best_racing_lap = BestRacingLap{"33333333-3333-4333-8333-333333333333", 61'250};
  // The row is passed without a move because the cases below change the same r and use it again.
  auto item = build_session_list_item(*parse_session_row_date(r), account, "Ada");
  ASSERT_TRUE(item.has_value()) << item.error().to_string();
  EXPECT_EQ(to_string(item->id), kSession);
  EXPECT_EQ(item->track_id, std::nullopt);  // an id that does not read is absent, not a failure
  EXPECT_EQ(item->best_lap_time_ms, 61'250);
  EXPECT_EQ(to_string(item->best_lap_id.value()), "33333333-3333-4333-8333-333333333333");
  EXPECT_EQ(item->driver_in_account, true);
  EXPECT_EQ(item->driver_display_name, "Ada");
  EXPECT_EQ(item->session.row.name, "Run");

  // More than a signed 32-bit number holds (2'147'483'647): the time is left out, not wrapped, and
  // the item is still built.
  r.best_racing_lap->lap_time_ms = 3'000'000'000;
  r.driver_id = "44444444-4444-4444-8444-444444444444";
  item = build_session_list_item(*parse_session_row_date(r), account, std::nullopt);
  EXPECT_EQ(item->best_lap_time_ms, std::nullopt);
  EXPECT_EQ(item->driver_in_account, false);
  // Without a driver the answer is absent, which differs from false for a driver the account does
  // not hold.
  r.driver_id.reset();
  EXPECT_EQ(build_session_list_item(*parse_session_row_date(r), {}, std::nullopt)->driver_in_account, std::nullopt);

  // The session's own id is required, so unlike the track id above a bad one refuses the whole
  // item.
  r.id = "s1";
  auto refused = build_session_list_item(*parse_session_row_date(r), account, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().to_string().starts_with("schema: session id s1 is not a UUID: "));
}

}  // namespace
}  // namespace corvale_core::library
