#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/xrk_writer.hpp"
#include "walked.hpp"
#include "xrk_parser.hpp"

namespace corvale_core {
namespace {

using testkit::Bytes;
using testkit::XrkWriter;

TEST(XrkLapChunks, ReadsValidMarksAndNumbersThemInOrder) {
  Bytes short_lap = testkit::xrk_lap_payload(1000, 2000);
  short_lap.pop_back();
  const Bytes bytes = XrkWriter()
                          .chunk("LAP", short_lap)
                          .chunk("LAP", testkit::xrk_lap_payload(1000, 2000, 'L', 1))
                          .lap(0, 2000)
                          .lap(3000, 2000)
                          .lap(60'000, 125'000)
                          .lap(61'500, 186'500)
                          .bytes();
  const auto chunks = walked(bytes);
  auto laps = read_xrk_laps(chunks);
  ASSERT_TRUE(laps);
  EXPECT_EQ(*laps, (std::vector<XrkLap>{{65.0, 125.0, 1}, {125.0, 186.5, 2}}));
  EXPECT_FALSE(find_xrk_lap_chunk(chunks));
  EXPECT_TRUE(find_xrk_lap_chunk(walked(XrkWriter().lap(1, 1, 'W').bytes())));
}

TEST(XrkLapChunks, LapCountIsLimited) {
  XrkWriter writer;
  for (std::uint32_t i = 1; i <= 5000; ++i) writer.lap(1000, i * 1000);
  EXPECT_EQ(read_xrk_laps(walked(writer.bytes()))->size(), 5000u);
  writer.lap(1000, 5'001'000);
  EXPECT_EQ(to_string(read_xrk_laps(walked(writer.bytes())).error()),
            "file exceeds a parse limit: MAX_PARSE_LAPS is 5000, the file has at least 5001");
}

XrkGpsFix fix(double time, std::optional<double> lat, std::optional<double> lon) {
  XrkGpsFix f;
  f.time = time;
  f.lat = lat;
  f.lon = lon;
  return f;
}

constexpr double kLat0 = 45.0;
constexpr double kLon0 = 10.0;
constexpr double kEastStep = 0.0001;  // about 7.9 m at this latitude

TEST(XrkFirstLap, StartMovesToTheStartLineCrossing) {
  const TrackPosition track{kLat0, kLon0};
  const std::vector<XrkGpsFix> fixes{fix(0.5, std::nullopt, std::nullopt), fix(1.0, kLat0, kLon0 - kEastStep),
                                     fix(2.0, kLat0, kLon0 + kEastStep)};
  std::vector<XrkLap> laps{{0.8, 60.0, 1}, {60.0, 120.0, 2}};
  adjust_first_lap_start(laps, fixes, track);
  EXPECT_NEAR(laps[0].start, 1.5, 1e-9);
  EXPECT_EQ(laps[0].end, 60.0);
  EXPECT_EQ(laps[1].start, 60.0);

  // Without a track position nothing moves.
  std::vector<XrkLap> untouched{{0.8, 60.0, 1}};
  adjust_first_lap_start(untouched, fixes, std::nullopt);
  EXPECT_EQ(untouched[0].start, 0.8);
}

TEST(XrkFirstLap, CrossingsFarFromTheLineOrOnTheLapEdgesAreNotUsed) {
  const TrackPosition track{kLat0, kLon0};
  const double north31 = kLat0 + 31.0 / 111'320.0;
  const double north100 = kLat0 + 100.0 / 111'320.0;
  // Crossings 31 m and 100 m north are passed over; the next one, on the line, counts.
  const std::vector<XrkGpsFix> far_then_near{
      fix(1.0, north31, kLon0 - kEastStep), fix(2.0, north31, kLon0 + kEastStep),
      fix(3.0, north100, kLon0 + kEastStep), fix(4.0, north100, kLon0 - kEastStep),
      fix(5.0, kLat0, kLon0 - kEastStep),   fix(6.0, kLat0, kLon0 + kEastStep)};
  std::vector<XrkLap> laps{{0.0, 60.0, 1}};
  adjust_first_lap_start(laps, far_then_near, track);
  EXPECT_NEAR(laps[0].start, 5.5, 1e-9);

  // A crossing exactly at the lap's start is found but does not move it.
  const std::vector<XrkGpsFix> at_start{fix(1.0, kLat0, kLon0 - kEastStep), fix(3.0, kLat0, kLon0 + kEastStep)};
  std::vector<XrkLap> edge{{2.0, 60.0, 1}};
  adjust_first_lap_start(edge, at_start, track);
  EXPECT_EQ(edge[0].start, 2.0);

  // A fix past the lap's end stops the walk, even without a position.
  const std::vector<XrkGpsFix> stopped{fix(1.0, kLat0, kLon0 - kEastStep), fix(70.0, std::nullopt, std::nullopt),
                                       fix(2.0, kLat0, kLon0 + kEastStep)};
  std::vector<XrkLap> early{{0.0, 60.0, 1}};
  adjust_first_lap_start(early, stopped, track);
  EXPECT_EQ(early[0].start, 0.0);
}

TEST(XrkLapsWithoutRows, LapTimesAndBestLap) {
  const std::vector<XrkLap> marks{{0.0, 60.0, 1}, {60.0, 60.0, 2}, {60.0, 119.5, 3}, {119.5, 179.0, 4},
                                  {179.0, 179.0625, 5}};
  const auto laps = laps_without_rows(marks);
  ASSERT_EQ(laps.size(), 5u);
  EXPECT_EQ(laps[0].lap_time_ms, 60'000);
  EXPECT_EQ(laps[1].lap_time_ms, 0);
  EXPECT_EQ(laps[2].lap_time_ms, 59'500);
  EXPECT_EQ(laps[3].lap_time_ms, 59'500);
  EXPECT_EQ(laps[4].lap_time_ms, 63);  // 62.5 ms rounds half away from zero
  EXPECT_TRUE(laps[4].is_best);
  EXPECT_FALSE(laps[2].is_best);
  EXPECT_EQ(laps[4].number, 5u);
  EXPECT_TRUE(laps[0].rows.empty());
  EXPECT_FALSE(laps[0].sector_times_ms);

  const auto equal = laps_without_rows(std::vector<XrkLap>{{0, 0, 1}, {0, 59.5, 2}, {59.5, 119, 3}});
  EXPECT_FALSE(equal[0].is_best);
  EXPECT_TRUE(equal[1].is_best);
  EXPECT_FALSE(equal[2].is_best);
}

// Rows at the given times, each holding a speed unless `still`.
ChannelTable rows_at(const std::vector<double>& times, bool still = false) {
  ChannelTable rows;
  for (double t : times) {
    const std::size_t row = rows.add_row(t, {});
    if (still) {
      rows.set(row, ChannelSlot::water_temp, 60.0);
    } else {
      rows.set(row, ChannelSlot::speed, 50.0);
    }
    rows.set_extra(row, "distance", t);
  }
  return rows;
}

std::vector<double> times_of(const ParsedLap& lap) {
  std::vector<double> times;
  for (const ChannelRow& row : lap.rows) times.push_back(row.time);
  return times;
}

TEST(XrkLapAssembly, LeadingMarkedAndTrailingLaps) {
  std::vector<double> times;
  for (int t = 1; t <= 80; ++t) times.push_back(t);
  const std::vector<XrkLap> marks{{10.0, 70.0, 1}};
  auto laps = assemble_xrk_laps(rows_at(times), marks);
  ASSERT_TRUE(laps);
  ASSERT_EQ(laps->size(), 3u);
  EXPECT_EQ((*laps)[0].lap_time_ms, 9'000);  // from the first row at 1 s to the mark's start
  EXPECT_EQ((*laps)[1].lap_time_ms, 60'000);
  EXPECT_EQ((*laps)[2].lap_time_ms, 10'000);  // 70 s to 80 s
  EXPECT_TRUE((*laps)[1].is_best);
  EXPECT_FALSE((*laps)[0].is_best);
  // The stretches before and after the marks are partial laps.
  EXPECT_TRUE((*laps)[0].partial);
  EXPECT_FALSE((*laps)[1].partial);
  EXPECT_TRUE((*laps)[2].partial);
  EXPECT_EQ((*laps)[0].rows.size(), 9u);
  EXPECT_EQ((*laps)[1].rows.size(), 60u);
  EXPECT_EQ(times_of((*laps)[2]).front(), 70.0);  // the row at a mark's end goes to the next lap
  for (std::size_t i = 0; i < laps->size(); ++i) EXPECT_EQ((*laps)[i].number, i + 1);
}

// The driving after the last mark is a lap only when it spans time: a mark that ends on the last
// sample keeps that sample and a mark past it leaves none; one that ends a sample earlier leaves a
// lap of that span.
TEST(XrkLapAssembly, ALastMarkEndingOnTheLastSampleOpensNoLap) {
  struct Case {
    double last_end;
    std::size_t laps;
    std::int64_t trailing_ms;  // of the last lap when it is the trailing one
  };
  const Case cases[] = {{10.0, 2, 0}, {10.5, 2, 0}, {9.0, 3, 1'000}, {8.0, 3, 2'000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_end);
    const std::vector<XrkLap> marks{{0.0, 5.0, 1}, {5.0, c.last_end, 2}};
    auto laps = assemble_xrk_laps(rows_at({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), marks);
    ASSERT_TRUE(laps);
    ASSERT_EQ(laps->size(), c.laps);
    for (const ParsedLap& lap : *laps) EXPECT_GT(lap.lap_time_ms, 0) << lap.number;
    if (c.laps == 3) {
      EXPECT_TRUE(laps->back().partial);
      EXPECT_EQ(laps->back().lap_time_ms, c.trailing_ms);
    } else {
      EXPECT_FALSE(laps->back().partial);
      EXPECT_EQ(times_of(laps->back()), (std::vector<double>{5, 6, 7, 8, 9, 10}));  // no sample is lost
    }
  }
}

TEST(XrkLapAssembly, StillStretchesAreNoLapsAndOverlapsAreCopied) {
  const std::vector<XrkLap> marks{{2.0, 6.0, 1}, {4.0, 8.0, 2}, {8.0, 8.0, 3}, {20.0, 30.0, 4}};
  auto laps = assemble_xrk_laps(rows_at({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true), marks);
  ASSERT_TRUE(laps);
  ASSERT_EQ(laps->size(), 4u);
  EXPECT_EQ(times_of((*laps)[0]), (std::vector<double>{2, 3, 4, 5}));
  EXPECT_EQ(times_of((*laps)[1]), (std::vector<double>{4, 5, 6, 7}));
  EXPECT_TRUE((*laps)[2].rows.empty());
  EXPECT_EQ((*laps)[2].lap_time_ms, 0);
  EXPECT_TRUE((*laps)[3].rows.empty());  // a mark over no rows is still a lap
  EXPECT_EQ((*laps)[3].lap_time_ms, 10'000);
  EXPECT_TRUE((*laps)[0].is_best);  // 4000 ms twice: the earlier wins; 0 ms never does
  EXPECT_FALSE((*laps)[1].is_best);
  // Copies keep their values.
  EXPECT_EQ((*laps)[1].rows[0].extra("distance"), 4.0);
  EXPECT_EQ((*laps)[0].rows[2].extra("distance"), 4.0);
}

TEST(XrkLapAssembly, WithoutMarksOneLapHoldsEveryRow) {
  auto laps = assemble_xrk_laps(rows_at({0.0, 0.03125, 0.0625}), {});
  ASSERT_TRUE(laps);
  ASSERT_EQ(laps->size(), 1u);
  EXPECT_EQ((*laps)[0].rows.size(), 3u);
  EXPECT_EQ((*laps)[0].lap_time_ms, 63);  // 62.5 ms rounds half away from zero
  EXPECT_TRUE((*laps)[0].is_best);
  EXPECT_EQ((*laps)[0].number, 1u);
  EXPECT_EQ(assemble_xrk_laps(rows_at({3.0}), {})->front().lap_time_ms, 0);
}

TEST(XrkLapAssembly, LimitsAreCheckedBeforeAnythingIsBuilt) {
  // 1000 rows covered by 1501 marks: 1,501,000 lap rows.
  std::vector<double> times(1000);
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = static_cast<double>(i);
  EXPECT_EQ(to_string(assemble_xrk_laps(rows_at(times, true), std::vector(1501, XrkLap{0.0, 1e9, 1})).error()),
            "file exceeds a parse limit: MAX_PARSE_POINTS is 1500000, the file has at least 1501000");
  // 1500 marks over rows of 7 extra values: 10,500,000 values once the overlaps count.
  auto many_extras = rows_at(times, true);
  for (int k = 0; k < 6; ++k) {
    for (std::size_t row = 0; row < many_extras.size(); ++row) many_extras.set_extra(row, "e" + std::to_string(k), 1.0);
  }
  EXPECT_EQ(to_string(assemble_xrk_laps(std::move(many_extras), std::vector(1500, XrkLap{0.0, 1e9, 1})).error()),
            "file exceeds a parse limit: MAX_PARSE_VALUES is 10000000, the file has at least 10500000");
  // 100 laps of 1001 channels is past the lap-channel rows; 99 laps pass.
  auto wide = rows_at({0.5}, true);
  for (int k = 0; k < 999; ++k) wide.set_extra(0, "c" + std::to_string(k), 1.0);
  const std::vector<XrkLap> hundred(100, XrkLap{0.0, 1.0, 1});
  EXPECT_EQ(to_string(assemble_xrk_laps(wide, hundred).error()),
            "file exceeds a parse limit: MAX_PARSE_LAP_CHANNEL_ROWS is 100000, the file has at least 100100");
  const std::vector<XrkLap> ninety_nine(99, XrkLap{0.0, 1.0, 1});
  EXPECT_TRUE(assemble_xrk_laps(wide, ninety_nine));
}

TEST(LapPointRanges, HalfOpenRangesOverSortedPoints) {
  const std::vector<double> points{0, 5, 10, 15, 20};
  const std::vector<XrkLapSpan> laps{{0, 10}, {10, 20}, {10, 5}};
  EXPECT_EQ(lap_gps_point_ranges(laps, points), (std::vector<PointRange>{{0, 2}, {2, 4}, {2, 2}}));
  EXPECT_EQ(lap_gps_point_ranges(laps, {}), (std::vector<PointRange>{{0, 0}, {0, 0}, {0, 0}}));
}

}  // namespace
}  // namespace corvale_core
