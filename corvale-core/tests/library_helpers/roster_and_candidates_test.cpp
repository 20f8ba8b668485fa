#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "library/dashboard_roster.hpp"
#include "library/track_candidates.hpp"

namespace corvale_core::library {
namespace {

TEST(DashboardRoster, IdIsTheHashOfTheKey) {
  const std::string hex = sha256_hex(std::string_view("pilot:ann smith"));
  const std::string expected_id = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                                  hex.substr(16, 4) + "-" + hex.substr(20, 12);
  auto entry = roster_entry_from_tally({"ann smith", "Ann Smith", std::nullopt, 3});
  EXPECT_EQ(entry, (RosterEntry{expected_id, "Ann Smith", {}, std::nullopt, 3, std::nullopt}));
  // The key is hashed, not the name.
  EXPECT_EQ(roster_entry_from_tally({"ann smith", "ANN SMITH ", std::nullopt, 1}).driver_id, expected_id);
  EXPECT_NE(roster_entry_from_tally({"ann smitH", "Ann Smith", std::nullopt, 1}).driver_id, expected_id);
}

TEST(DashboardRoster, LastActiveAsRfc3339) {
  auto at = [](std::string_view text) { return *parse_rfc3339(text); };
  EXPECT_EQ(roster_entry_from_tally({"k", "K", at("2024-05-01T10:00:00.250+00:00"), 1}).last_active,
            "2024-05-01T10:00:00.25Z");
  EXPECT_EQ(roster_entry_from_tally({"k", "K", at("2024-05-01T10:00:00+02:00"), 1}).last_active,
            "2024-05-01T10:00:00+02:00");
  auto far = at("2024-05-01T10:00:00Z");
  far.utc += std::chrono::years(9000);  // past the year 9999: cannot be written
  EXPECT_EQ(roster_entry_from_tally({"k", "K", far, 1}).last_active, std::nullopt);
}

TEST(TrackCandidates, SplitDecidedSessions) {
  const std::set<std::string, std::less<>> decided{"c", "a", "z"};
  auto [held, open] = split_decided_sessions({"a", "b", "c"}, decided);
  EXPECT_EQ(held, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(open, (std::vector<std::string>{"b"}));
  auto [none, all] = split_decided_sessions({"b", "a", "A"}, {});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(all, (std::vector<std::string>{"b", "a", "A"}));
}

}  // namespace
}  // namespace corvale_core::library
