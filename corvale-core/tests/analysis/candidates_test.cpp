/*
 * Checks how known tracks are measured and ranked against a GPS fix, and how stored laps are
 * turned into traces, fixes and ids. Tracks are placed at exact distances north of one fixed
 * point, so expected distances can be read off the setup. Stored laps are built from short channel
 * lists with deliberate gaps, and one set of four serves all the steps of its test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testkit/gps_laps.hpp"
#include "testkit/numbers.hpp"
#include "track_identity.hpp"

namespace corvale_core::track_identity {
namespace {

using testkit::kNaN;

const GeoPoint kFix{45.5, 9.2};

GeoPoint north_of(GeoPoint p, double d) { return {p.lat + d / 6'371'000.0 * lap_validity::kRadiansToDegrees, p.lon}; }

// A three-point footprint whose first point lies d metres north of the fix.
TrackFootprint footprint_near(double d) {
  // The distance tests rely on this first point being the nearest to the fix, with the second
  // next.
  const GeoPoint a = north_of(kFix, d);
  return {{a, testkit::offset(a, 0, 100), testkit::offset(a, 100, 100)}, 300.0, 10.0, 3, false};
}

TEST(Candidates, DistanceIsTheNearestOfPositionAndFootprint) {
  // The reference position is 5 km off but the outline only 200 m, so 200 is the expected
  // distance.
  auto far_reference = testkit::cached_track(1, "Far", north_of(kFix, 5'000), footprint_near(200));
  far_reference.several_layouts = true;
  const auto candidates = collect_track_candidates(std::vector{far_reference});
  ASSERT_EQ(candidates.size(), 1u);
  EXPECT_EQ(candidates[0].name, "Far");
  EXPECT_EQ(candidates[0].track_id, far_reference.track.id);
  EXPECT_TRUE(candidates[0].several_layouts);
  EXPECT_NEAR(candidate_distance_m(candidates[0], kFix), 200.0, 1e-6);

  // A footprint point that cannot be measured never replaces a distance.
  auto broken = candidates[0];
  // With the first point unusable, the second is the nearest that can be measured.
  broken.footprint->points[0] = {kNaN, 9.0};
  EXPECT_NEAR(candidate_distance_m(broken, kFix), haversine_m(kFix, broken.footprint->points[1]), 1e-6);
  // Now the reference position fails too, and the remaining footprint points must still give a
  // number.
  broken.lat = kNaN;
  EXPECT_FALSE(std::isnan(candidate_distance_m(broken, kFix)));

  // Brackets the 3 km limit closely: 2,999.9999 m is in and 3,000.1 m is out.
  const std::vector<TrackCandidate> ring{candidates[0], testkit::candidate_of(testkit::cached_track(2, "B", north_of(kFix, 2'999.9999))),
                                         testkit::candidate_of(testkit::cached_track(3, "C", north_of(kFix, 3'000.1)))};
  const auto near = near_candidates(ring, kFix);
  ASSERT_EQ(near.size(), 2u);
  // Results point into `ring` and are not copies, so the vector must outlive them.
  EXPECT_EQ(near[0].candidate, &ring[0]);
  EXPECT_EQ(near[1].candidate, &ring[1]);
}

TEST(Candidates, RankedNearestFirstWithinTenKilometres) {
  std::vector<CachedTrack> tracks{
      testkit::cached_track(1, "Outline near, reference 9.9 km", north_of(kFix, 9'900), footprint_near(2'000)),
      testkit::cached_track(2, "Reference 10.1 km", north_of(kFix, 10'100), footprint_near(100)),
      testkit::cached_track(3, "No footprint 3.5 km", north_of(kFix, 3'500)),
      testkit::cached_track(5, "Twin", north_of(kFix, 2'500)),
      testkit::cached_track(4, "No footprint 2.5 km", north_of(kFix, 2'500)),
  };
  // The second track drops out for its reference at 10.1 km although its outline is 100 m away,
  // and the third because its only distance, 3.5 km, is too far. The first stays and leads, since
  // it is ordered by its outline at 2 km and not by its reference.
  const auto ranked = rank_track_candidates(tracks, kFix);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].track.name, "Outline near, reference 9.9 km");
  // Equal distances in the order of the ids' bytes.
  EXPECT_EQ(ranked[1].track.name, "No footprint 2.5 km");
  EXPECT_EQ(ranked[2].track.name, "Twin");
}

// An empty list leaves its channel out of the map altogether, which differs from a channel without
// samples.
ChannelSeriesMap stored_lap(std::uint8_t id, std::vector<double> time, std::vector<double> lat, std::vector<double> lon) {
  ChannelSeriesMap lap;
  lap.lap_id = testkit::cached_track(id, "", kFix).track.id;
  // Read before `time` is moved from below. It follows the time list even where the positions are
  // longer or shorter.
  lap.sample_count = time.size();
  if (!time.empty()) lap.channels["time"] = std::move(time);
  if (!lat.empty()) lap.channels["gps_lat"] = std::move(lat);
  if (!lon.empty()) lap.channels["gps_lon"] = std::move(lon);
  return lap;
}

TEST(StoredInputs, TraceLapsFixesAndIds) {
  const GeoPoint a = kFix;
  const GeoPoint b = north_of(kFix, 100);
  // Each lap has its own gap: a leading time that is not finite and a last position at latitude 0;
  // no finite time; one latitude more than longitudes; no positions.
  const std::vector<ChannelSeriesMap> laps{
      stored_lap(1, {kNaN, 100.0, 101.0}, {a.lat, b.lat, 0.0}, {a.lon, b.lon, 9.0}),
      stored_lap(2, {kNaN, kNaN}, {a.lat, b.lat}, {a.lon, b.lon}),
      stored_lap(3, {160.0, 161.0}, {a.lat, b.lat, b.lat}, {a.lon, b.lon}),
      stored_lap(4, {220.0}, {}, {}),
  };
  // Lap 1 is flagged false and yields no trace, yet its first finite time, 100, still marks the
  // session start.
  const std::vector<FlaggedLap> flagged{{&laps[0], false}, {&laps[1], true}, {&laps[2], true}, {&laps[3], true}};
  const auto trace = stored_trace_laps(flagged);
  // Lap 2 has no finite time and lap 4 no positions; lap 3 starts 60 s after the session.
  ASSERT_EQ(trace.size(), 1u);
  // 160 - 100 = 60. The unpaired third latitude is ignored, which leaves two points 100 m apart.
  EXPECT_EQ(trace[0].start_offset_s, 60.0);
  EXPECT_EQ(trace[0].points.size(), 2u);
  EXPECT_NEAR(trace[0].length_m, 100.0, 1e-6);
  const std::vector<FlaggedLap> timeless{{&laps[1], true}};
  EXPECT_TRUE(stored_trace_laps(timeless).empty());

  // The first id has no telemetry but counts toward the limit.
  const std::vector<Uuid> ids{testkit::cached_track(9, "", kFix).track.id, laps[0].lap_id, laps[2].lap_id, laps[1].lap_id};
  EXPECT_EQ(stored_lap_fixes(ids, laps, 3).size(), 4u);  // laps 1 and 3: two fixes each
  // Lap 2 adds two fixes here, so positions count even without usable times.
  EXPECT_EQ(stored_lap_fixes(ids, laps, std::nullopt).size(), 6u);
  // The limit is used up by the id without telemetry.
  EXPECT_EQ(stored_lap_fixes(ids, laps, 1).size(), 0u);

  const std::vector<std::string> texts{"00000000-0000-0000-0000-000000000001", "not an id", "0000000000000000000000000000000A",
                                       "00000000-0000-0000-0000-00000000000A"};
  // A text that is no id is left out without failing the others.
  const auto parsed = parse_lap_ids(texts);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0], laps[0].lap_id);

  const std::vector<StoredLapRow> rows{{"00000000-0000-0000-0000-000000000001", "racing", true},
                                       {"00000000-0000-0000-0000-000000000002", "racing", false},
                                       {"00000000-0000-0000-0000-000000000003", "out_lap", true}};
  // Both conditions must hold in the lap's own row: lap 2 lacks the flag, lap 3 is an out lap, and
  // lap 4 has no row at all.
  EXPECT_TRUE(racing_and_valid(laps[0], rows));
  EXPECT_FALSE(racing_and_valid(laps[1], rows));
  EXPECT_FALSE(racing_and_valid(laps[2], rows));
  EXPECT_FALSE(racing_and_valid(laps[3], rows));
}

TEST(StoredInputs, UnavailableTrackSections) {
  EXPECT_EQ(unavailable_track_sections(false).size(), 9u);
  const auto without = unavailable_track_sections(true);
  // One section fewer, and the next check shows that "sectors" is the one gone. First and last
  // entry pin the ends of the order.
  EXPECT_EQ(without.size(), 8u);
  EXPECT_EQ(std::find(without.begin(), without.end(), "sectors"), without.end());
  EXPECT_EQ(without.front(), "cloud_stats");
  EXPECT_EQ(without.back(), "satellite_map");
}

}  // namespace
}  // namespace corvale_core::track_identity
