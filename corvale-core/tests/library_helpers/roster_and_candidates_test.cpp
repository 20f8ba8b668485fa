/*
 * Checks the roster entries built from name tallies and the choice of stored tracks near a GPS
 * fix. None of it needs a database: tallies, session lists and track candidates are built in
 * memory and handed straight to the functions. The track tests place their points due north of one
 * fixed fix, so each expected distance is known in advance.
 */
#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "library/dashboard_roster.hpp"
#include "library/track_candidates.hpp"
#include "testkit/gps_laps.hpp"

namespace corvale_core::library {
namespace {

TEST(DashboardRoster, IdIsTheHashOfTheKey) {
  // The id is made of the first 32 hex digits of the SHA-256, cut into groups of 8, 4, 4, 4 and
  // 12. The prefix "pilot:" is part of the hashed text, so changing it would give each driver a
  // new id.
  const std::string hex = sha256_hex(std::string_view("pilot:ann smith"));
  const std::string expected_id = hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                                  hex.substr(16, 4) + "-" + hex.substr(20, 12);
  auto entry = roster_entry_from_tally({"ann smith", "Ann Smith", std::nullopt, 3});
  EXPECT_EQ(entry, (RosterEntry{expected_id, "Ann Smith", {}, std::nullopt, 3, std::nullopt}));
  // The key is hashed, not the name.
  EXPECT_EQ(roster_entry_from_tally({"ann smith", "ANN SMITH ", std::nullopt, 1}).driver_id, expected_id);
  // One capital letter in the key gives another id: the key is hashed as it comes, without
  // lowering its case.
  EXPECT_NE(roster_entry_from_tally({"ann smitH", "Ann Smith", std::nullopt, 1}).driver_id, expected_id);
}

TEST(DashboardRoster, LastActiveAsRfc3339) {
  auto at = [](std::string_view text) { return *parse_rfc3339(text); };
  // A zero offset is written as Z and the trailing zero of the fraction is dropped, so .250
  // becomes .25. An offset of +02:00 is kept and not turned into UTC.
  EXPECT_EQ(roster_entry_from_tally({"k", "K", at("2024-05-01T10:00:00.250+00:00"), 1}).last_active,
            "2024-05-01T10:00:00.25Z");
  EXPECT_EQ(roster_entry_from_tally({"k", "K", at("2024-05-01T10:00:00+02:00"), 1}).last_active,
            "2024-05-01T10:00:00+02:00");
  auto far = at("2024-05-01T10:00:00Z");
  // The year becomes 11024, and RFC 3339 has room for four digits. The entry is still built, just
  // without a last activity.
  far.utc += std::chrono::years(9000);  // past the year 9999: cannot be written
  EXPECT_EQ(roster_entry_from_tally({"k", "K", far, 1}).last_active, std::nullopt);
}

TEST(TrackCandidates, SplitDecidedSessions) {
  const std::set<std::string, std::less<>> decided{"c", "a", "z"};
  // Both parts keep the order of the input. The decided "z" is not among the sessions and so
  // appears in neither part.
  auto [held, open] = split_decided_sessions({"a", "b", "c"}, decided);
  EXPECT_EQ(held, (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(open, (std::vector<std::string>{"b"}));
  auto [none, all] = split_decided_sessions({"b", "a", "A"}, {});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(all, (std::vector<std::string>{"b", "a", "A"}));
}

const GeoPoint kFix{45.5, 9.2};

// The point d metres due north of p (haversine distance d).
GeoPoint north_of(GeoPoint p, double d) {
  // Along a meridian the arc is radius times angle, so d / radius is the angle in radians. For
  // 3'000 m that is about 0.00047 radians or 0.027 degrees.
  return {p.lat + d / 6'371'000.0 * lap_validity::kRadiansToDegrees, p.lon};
}

// A three-point footprint whose nearest point to the fix lies d metres north of it.
track_identity::TrackFootprint footprint_at(double d) {
  // The other two points lie 50 and 100 m further north, so the first one decides the distance.
  const GeoPoint a = north_of(kFix, d);
  return {{a, north_of(a, 50), north_of(a, 100)}, 300.0, 10.0, 3, false};
}

TEST(TrackCandidates, RankNearbyTracksKeepsNearestDistances) {
  // Two limits act here. The track's own point must not be too far off, which drops the one at
  // 10.5 km despite its outline at 100 m. Then the nearest distance, taken from the outline where
  // there is one, must be within 3'000 m, which keeps the second track and drops the first. Ids 6
  // and 5 are equally far and given in reverse, so the result shows that ties are ordered by id.
  std::vector<CachedTrack> candidates{
      testkit::cached_track(1, "9 km, no footprint", north_of(kFix, 9'000)),
      testkit::cached_track(2, "9 km, outline at 2.5 km", north_of(kFix, 9'000), footprint_at(2'500)),
      testkit::cached_track(3, "10.5 km, outline at 100 m", north_of(kFix, 10'500), footprint_at(100)),
      testkit::cached_track(6, "at the edge, later id", north_of(kFix, 2'999.9999)),
      testkit::cached_track(5, "at the edge", north_of(kFix, 2'999.9999)),
      testkit::cached_track(7, "just past the edge", north_of(kFix, 3'000.001)),
      testkit::cached_track(8, "near", north_of(kFix, 40)),
  };
  const auto nearby = rank_nearby_tracks(std::move(candidates), kFix);
  ASSERT_EQ(nearby.size(), 4u);
  const std::vector<std::pair<std::string, double>> expected{{"near", 40},
                                                             {"9 km, outline at 2.5 km", 2'500},
                                                             {"at the edge", 2'999.9999},
                                                             {"at the edge, later id", 2'999.9999}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(nearby[i].track.track.name, expected[i].first);
    // Going through degrees and back rounds a little, so distances are compared within 1e-6 m. The
    // edge cases lie at least 1e-4 m from the limit and are not affected.
    EXPECT_NEAR(nearby[i].distance_m, expected[i].second, 1e-6);
  }
  ASSERT_TRUE(nearby[1].track.footprint);  // the candidate is handed back whole
  EXPECT_EQ(nearby[1].track.footprint->points.size(), 3u);
  EXPECT_TRUE(rank_nearby_tracks({}, kFix).empty());
}

TEST(TrackCandidates, FindByIdMatchesTheHyphenatedLowerCaseText) {
  // Two candidates share an id on purpose: the first in the list is the one returned.
  const std::vector<CachedTrack> candidates{testkit::cached_track(0xab, "first", kFix),
                                            testkit::cached_track(0xab, "second", kFix),
                                            testkit::cached_track(0x01, "other", kFix)};
  EXPECT_EQ(find_track_candidate_by_id(candidates, "00000000-0000-0000-0000-0000000000ab")->track.name,
            "first");
  EXPECT_EQ(find_track_candidate_by_id(candidates, "00000000-0000-0000-0000-000000000001")->track.name,
            "other");
  // The id is matched as text, so capitals or missing hyphens find nothing, even though they spell
  // the same UUID.
  EXPECT_FALSE(find_track_candidate_by_id(candidates, "00000000-0000-0000-0000-0000000000AB"));
  EXPECT_FALSE(find_track_candidate_by_id(candidates, "000000000000000000000000000000ab"));
  EXPECT_FALSE(find_track_candidate_by_id({}, "00000000-0000-0000-0000-0000000000ab"));
}

}  // namespace
}  // namespace corvale_core::library
