#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testkit/gps_laps.hpp"
#include "track_identity.hpp"

namespace corvale_core::track_identity {
namespace {

const GeoPoint kCentre{45.5, 9.2};

// A footprint through these corners, given in metres east and north of kCentre.
TrackFootprint footprint_of(std::initializer_list<LocalPoint> corners, double lap_m = 1'000.0) {
  TrackFootprint footprint{{}, lap_m, 8.0, 5, false};
  for (LocalPoint c : corners) footprint.points.push_back(testkit::offset(kCentre, c.x, c.y));
  return footprint;
}

TEST(DistanceField, GridSizeGrowsTheCellPastTwoMillionCells) {
  const auto small = footprint_distance_field(footprint_of({{0, 0}, {399.99, 0}, {399.99, 299.99}, {0, 299.99}}), 90.0);
  EXPECT_EQ(small.cell_m, 2.0);
  EXPECT_EQ(small.columns, 291u);
  EXPECT_EQ(small.rows, 241u);
  EXPECT_NEAR(small.x0, -90.0, 1e-6);
  EXPECT_EQ(small.values.size(), 291u * 241u);

  const auto large = footprint_distance_field(footprint_of({{0, 0}, {3'999.99, 0}, {3'999.99, 2'999.99}, {0, 2'999.99}}), 90.0);
  EXPECT_EQ(large.cell_m, 3.0);
  EXPECT_EQ(large.columns, 1'395u);
  EXPECT_EQ(large.rows, 1'061u);
}

TEST(DistanceField, ExactNearTheOutlineAndGrowingBeyondTheGrid) {
  // The outline is open: its last point does not join its first.
  const auto field = footprint_distance_field(footprint_of({{0, 0}, {400, 0}, {400, 300}}), 90.0);
  EXPECT_NEAR(field_distance_m(field, {100, 0}), 0.0, 1e-6);
  EXPECT_NEAR(field_distance_m(field, {100, 3}), 3.0, 1e-6);  // between band nodes 2 and 4 m away
  EXPECT_NEAR(field_distance_m(field, {200, 60}), 60.0, 1e-6);  // straight out from the band the estimate is exact
  // Far from the outline the chamfer estimate is close but not exact.
  EXPECT_NEAR(field_distance_m(field, {0, 300}), 300.0, 0.1 * 300.0);
  // 20 m beyond the grid's top edge: the edge's value plus 20.
  const double top = field.y0 + field.cell_m * static_cast<double>(field.rows - 1);
  EXPECT_NEAR(field_distance_m(field, {200, top + 20.0}), field_distance_m(field, {200, top}) + 20.0, 1e-9);
  EXPECT_TRUE(std::isnan(field_distance_m(field, {std::nan(""), 0.0})));
  // Distances are capped, and a point the field cannot place counts as the cap.
  const std::vector<LocalPoint> points{{100, 0}, {200, -80}, {std::nan(""), 0.0}};
  EXPECT_NEAR(mean_capped_distance(points, field, {0.0, 0.0}, 30.0), 20.0, 1e-6);
  EXPECT_NEAR(mean_capped_distance(std::span(points).first(1), field, {0.0, 2.0}, 30.0), 2.0, 1e-6);
}

TEST(TraceShift, FindsTheShiftBackOntoTheOutline) {
  const auto outline = testkit::TrackOutline::oval(kCentre, 300, 80);
  const auto footprint = testkit::synthetic_footprint(outline, 300);
  const auto field = footprint_distance_field(footprint, 90.0);
  std::vector<LocalPoint> on_outline = lap_validity::project_local(outline.geo_points(200, 3.0), field.origin);
  std::vector<LocalPoint> moved;
  for (LocalPoint p : on_outline) moved.push_back({p.x + 12.0, p.y - 9.0});
  const Shift back = best_trace_shift(moved, field);
  EXPECT_NEAR(back.dx, -12.0, 0.11);
  EXPECT_NEAR(back.dy, 9.0, 0.11);
  EXPECT_EQ(best_trace_shift(on_outline, field), (Shift{0.0, 0.0}));
  EXPECT_EQ(best_trace_shift({}, field), (Shift{0.0, 0.0}));
}

SessionTrace trace_on(const testkit::TrackOutline& outline, double length_factor = 1.0) {
  return {outline.geo_points(200, 1.0), outline.length_m() * length_factor, 6.0};
}

TEST(ShapeVerdict, SameDifferentAndUnsureLoops) {
  const auto outline = testkit::TrackOutline::oval(kCentre, 300, 80);
  const auto footprint = testkit::synthetic_footprint(outline, 200);

  const auto same = shape_evidence({footprint.points, footprint.lap_m, 6.0}, footprint);
  EXPECT_EQ(same.verdict, ShapeVerdict::Match);
  EXPECT_EQ(same.footprint_coverage, 1.0);
  EXPECT_EQ(same.footprint_gap_m, 0.0);
  EXPECT_EQ(same.trace_gap_m, 0.0);
  EXPECT_EQ(same.far_share, 0.0);
  EXPECT_EQ(same.shift_m, 0.0);
  EXPECT_EQ(same.tolerance_m, 8.0);  // the footprint's radius is the larger
  EXPECT_EQ(same.trace_direction, LoopDirection::CounterClockwise);
  EXPECT_EQ(shape_evidence(trace_on(outline), footprint).verdict, ShapeVerdict::Match);

  const auto reversed = shape_evidence(trace_on(outline.reversed()), footprint);
  EXPECT_EQ(reversed.geometry, ShapeVerdict::Match);
  EXPECT_EQ(reversed.trace_direction, LoopDirection::Clockwise);
  EXPECT_EQ(reversed.verdict, ShapeVerdict::Mismatch);

  const auto longer = shape_evidence(trace_on(outline, 1.2), footprint);
  EXPECT_EQ(longer.verdict, ShapeVerdict::Mismatch);
  EXPECT_EQ(longer.footprint_coverage, 1.0);

  // Needing a 35 m shift to align: unsure at best.
  const auto shifted = shape_evidence(trace_on(outline.shifted(35.0, 0.0)), footprint);
  EXPECT_NEAR(shifted.shift_m, 35.0, 0.2);
  EXPECT_EQ(shifted.geometry, ShapeVerdict::Match);
  EXPECT_EQ(shifted.verdict, ShapeVerdict::Unsure);

  const auto eight = testkit::TrackOutline::figure_eight(kCentre, 200);
  const auto figure = shape_evidence(trace_on(eight), testkit::synthetic_footprint(eight, 200));
  EXPECT_EQ(figure.trace_direction, LoopDirection::Unknown);
  EXPECT_EQ(figure.verdict, ShapeVerdict::Unsure);
}

TEST(ShapeVerdict, FarPointsGapsAndSmallLoops) {
  const auto outline = testkit::TrackOutline::oval(kCentre, 300, 80);
  const auto footprint = testkit::synthetic_footprint(outline, 200);
  const auto base = trace_on(outline);
  auto projected = lap_validity::project_local(base.points, kCentre);

  // A third of the trace 200 m away: far.
  auto far = base;
  for (std::size_t i = 0; i < 66; ++i) far.points[i] = lap_validity::unproject_local({projected[i].x, projected[i].y - 200.0}, kCentre);
  const auto far_evidence = shape_evidence(far, footprint);
  EXPECT_GT(far_evidence.far_share, 0.25);
  EXPECT_EQ(far_evidence.verdict, ShapeVerdict::Mismatch);

  // A bulge of 40 m of the trace 20 m off the footprint leaves about 40 m of it uncovered.
  auto bulge = base;
  for (std::size_t i = 100; i < 108; ++i) bulge.points[i] = lap_validity::unproject_local({projected[i].x, projected[i].y + 20.0}, kCentre);
  const auto gap = shape_evidence(bulge, footprint);
  EXPECT_GT(gap.footprint_gap_m, 30.0);
  EXPECT_LT(gap.footprint_gap_m, 50.0);
  EXPECT_EQ(gap.verdict, ShapeVerdict::Unsure);

  // Loops under 100 m round: nothing covered, both gaps the whole loop.
  const auto tiny = testkit::TrackOutline::oval(kCentre, 10, 5);
  const auto small = shape_evidence(trace_on(tiny), testkit::synthetic_footprint(tiny, 50));
  EXPECT_EQ(small.footprint_coverage, 0.0);
  EXPECT_NEAR(small.footprint_gap_m, tiny.length_m(), 0.5);
  EXPECT_NE(small.verdict, ShapeVerdict::Match);
}

TEST(ShapeVerdict, AnOutlineBeyondTheGlobeIsRefutedNotGridded) {
  // A footprint may carry any finite coordinates; these overflow the projection.
  const TrackFootprint huge{{kCentre, {1e305, 1e305}, {-1e305, 5.0}}, 1'000.0, 8.0, 5, false};
  EXPECT_TRUE(footprint_distance_field(huge, 90.0).values.empty());
  const auto outline = testkit::TrackOutline::oval(kCentre, 300, 80);
  const auto evidence = shape_evidence(trace_on(outline), huge);
  EXPECT_EQ(evidence.verdict, ShapeVerdict::Mismatch);
  EXPECT_EQ(evidence.shift_m, 0.0);
  // Merely vast ones still get a grid, with a cell grown to fit.
  const TrackFootprint vast{{kCentre, {1e300, 1e300}, {-1e300, 5.0}}, 1'000.0, 8.0, 5, false};
  EXPECT_EQ(shape_evidence(trace_on(outline), vast).verdict, ShapeVerdict::Mismatch);
}

TEST(LoopCoverage, WholeNoneAndDirections) {
  const auto outline = testkit::TrackOutline::oval(kCentre, 300, 80);
  const auto loop = lap_validity::project_local(outline.geo_points(120), kCentre);
  const auto cover = loop_coverage(loop, loop, 1.0);
  EXPECT_EQ(cover.coverage, 1.0);
  EXPECT_EQ(longest_uncovered_m(loop, cover.covered), 0.0);
  const std::vector<bool> none(loop.size(), false);
  EXPECT_NEAR(longest_uncovered_m(loop, none), outline.length_m(), 1.0);
  EXPECT_EQ(longest_uncovered_m(loop, std::vector<bool>(3, false)), 0.0);
  EXPECT_EQ(loop_coverage({}, loop, 1.0).coverage, 0.0);

  // The same loop driven the other way still covers it: the walk follows the reversed order.
  std::vector<LocalPoint> backwards(loop.rbegin(), loop.rend());
  EXPECT_EQ(loop_coverage(backwards, loop, 1.0).coverage, 1.0);

  // One uncovered point carries half of each neighbouring segment.
  std::vector<bool> one_gap(loop.size(), true);
  one_gap[10] = false;
  const double segment = outline.length_m() / 120.0;
  EXPECT_NEAR(longest_uncovered_m(loop, one_gap), segment, 0.05 * segment);

  EXPECT_EQ(loop_direction(outline.geo_points(50)), LoopDirection::CounterClockwise);
  EXPECT_EQ(loop_direction(outline.reversed().geo_points(50)), LoopDirection::Clockwise);
  EXPECT_EQ(loop_direction(std::vector<GeoPoint>{kCentre, kCentre}), LoopDirection::Unknown);
  // An out-and-back line has too little area for its box.
  const std::vector<GeoPoint> out_and_back{kCentre, testkit::offset(kCentre, 100, 0), testkit::offset(kCentre, 200, 6),
                                           testkit::offset(kCentre, 100, 1)};
  EXPECT_EQ(loop_direction(out_and_back), LoopDirection::Unknown);
}

}  // namespace
}  // namespace corvale_core::track_identity
