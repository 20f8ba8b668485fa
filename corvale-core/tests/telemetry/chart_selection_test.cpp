#include "chart_selection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lap_maps.hpp"

namespace corvale_core::chart_selection {
namespace {

using namespace corvale_core::telemetry_test;
using Lists = std::vector<SamplePositions>;

const ChartTimeWindow kNoWindow{};

std::size_t total(const Lists& lists) {
  std::size_t n = 0;
  for (const auto& l : lists) n += l.size();
  return n;
}

TEST(ChartSelection, KeepsEachBucketsExtremesAndTheEnds) {
  // Two laps on one time line, 0..9 and 10..19; two buckets split it at 9.5.
  std::vector<ChannelSeriesMap> laps{
      lap_map(1, {{"time", ramp(10)}, {"rpm", {5, 7, 3, 9, 9, 1, 4, 4, 6, 5}}}),
      lap_map(2, {{"time", ramp(10, 10.0)}, {"rpm", {5, 2, 8, 2, 8, 6, 6, 6, 6, 7}}}),
  };
  // Bucket 0: minimum 1 at lap 1/5, maximum 9 at lap 1/3 (the first of two). Bucket 1: minimum 2
  // at lap 2/1, maximum 8 at lap 2/2. Earliest lap 1/0, latest lap 2/9.
  EXPECT_EQ(select_chart_samples(laps, kNoWindow, 2, std::nullopt), (Lists{{0, 3, 5}, {1, 2, 9}}));

  // An equal value in an earlier lap wins over a later lap in the same bucket.
  std::vector<ChannelSeriesMap> tie{lap_map(1, {{"time", {0.0, 1.0}}, {"rpm", {3.0, 4.0}}}),
                                    lap_map(2, {{"time", {0.5, 0.7}}, {"rpm", {3.0, 4.0}}})};
  EXPECT_EQ(select_chart_samples(tie, kNoWindow, 1, std::nullopt), (Lists{{0, 1}, {}}));
}

// Two laps whose times overlap: four slices of 2 s over 0..8 s, slices 1 and 2 holding samples of
// both laps, slice 0 of lap 1 only and slice 3 of lap 2 only.
std::vector<ChannelSeriesMap> overlapping_laps() {
  return {lap_map(1, {{"time", {0, 1, 2, 3, 4}}, {"rpm", {5, 1, 4, 6, 2}}}),
          lap_map(2, {{"time", {3.5, 5, 6, 7, 8}}, {"rpm", {9, 0, 3, 8, 3}}})};
}

TEST(ChartSelection, LapsSharingASliceKeepOnlyItsExtremesAcrossThem) {
  // Slice 0: 1 and 5 of lap 1. Slice 1: 4 of lap 1 and 9 of lap 2 (lap 1's 6 is no extreme of the
  // slice). Slice 2: 0 of lap 2 and 2 of lap 1. Slice 3: the first 3 and the 8 of lap 2. Earliest
  // lap 1/0, latest lap 2/4.
  EXPECT_EQ(select_chart_samples(overlapping_laps(), kNoWindow, 4, std::nullopt),
            (Lists{{0, 1, 2, 4}, {0, 1, 2, 3, 4}}));
  // In a slice both laps share, an equal value of the later lap does not win.
  std::vector<ChannelSeriesMap> ties{lap_map(1, {{"time", {0, 1, 2, 3}}, {"rpm", {1, 7, 7, 1}}}),
                                     lap_map(2, {{"time", {2.5, 3, 4}}, {"rpm", {7, 1, 4}}})};
  // Slice 0 (0..2 s): lap 1's 1 and 7. Slice 1 (2..4 s): lap 1's 7 and 1 before lap 2's equal ones.
  EXPECT_EQ(select_chart_samples(ties, kNoWindow, 2, std::nullopt), (Lists{{0, 1, 2, 3}, {2}}));
}

TEST(ChartSelection, TimesOutOfOrderFindTheirEarliestAndLatest) {
  // Equal values keep each slice's first sample; the ends go by time, the first of equal times.
  std::vector<ChannelSeriesMap> shuffled{
      lap_map(1, {{"time", {5, 1, 3, 1, 9, 9}}, {"rpm", std::vector<double>(6, 2.0)}})};
  EXPECT_EQ(select_chart_samples(shuffled, kNoWindow, 1, std::nullopt), (Lists{{0, 1, 4}}));
  // Without a window a sample whose time is NaN still counts (in the first slice); as the first
  // sample it holds both ends, since no time compares with NaN.
  std::vector<ChannelSeriesMap> nan_first{lap_map(1, {{"time", {kNaN, 2, 1}}, {"rpm", {5, 6, 4}}})};
  EXPECT_EQ(select_chart_samples(nan_first, kNoWindow, 2, std::nullopt), (Lists{{0, 1, 2}}));
  std::vector<ChannelSeriesMap> nan_later{lap_map(1, {{"time", {2, kNaN, 1, 3}}, {"rpm", {5, 6, 6, 4}}})};
  EXPECT_EQ(select_chart_samples(nan_later, kNoWindow, 1, std::nullopt), (Lists{{1, 2, 3}}));
}

TEST(ChartSelection, TooLittleDataGivesEmptyLists) {
  EXPECT_TRUE(select_chart_samples({}, kNoWindow, 10, std::nullopt).empty());
  EXPECT_TRUE(select_chart_samples_within_budget({}, kNoWindow, 10, std::nullopt, 5).empty());

  std::vector<ChannelSeriesMap> no_time{lap_map(1, {{"rpm", ramp(5)}}, 5),
                                        lap_map(2, {{"time", {kNaN}}, {"rpm", {1}}})};
  EXPECT_EQ(select_chart_samples(no_time, kNoWindow, 10, std::nullopt), (Lists{{}, {}}));

  std::vector<ChannelSeriesMap> laps{
      lap_map(1, {{"time", ramp(5)}, {"rpm", ramp(5)}, {"egt", std::vector<double>(5, kNaN)}})};
  EXPECT_EQ(select_chart_samples(laps, ChartTimeWindow{true, 10.0, 20.0}, 10, std::nullopt), (Lists{{}}));
  EXPECT_EQ(select_chart_samples(laps, kNoWindow, 10, ChannelKeySet{"water_temp"}), (Lists{{}}));
  EXPECT_EQ(select_chart_samples(laps, kNoWindow, 10, ChannelKeySet{}), (Lists{{}}));
  // A channel of NaN values contributes nothing, not even its ends.
  EXPECT_EQ(select_chart_samples(laps, kNoWindow, 10, ChannelKeySet{"egt"}), (Lists{{}}));
}

TEST(ChartSelection, WindowLimitsRangeAndSamples) {
  std::vector<ChannelSeriesMap> laps{
      lap_map(1, {{"time", ramp(10)}, {"rpm", {9, 0, 1, 2, 3, 4, 5, 6, 7, 0}}})};
  // Times 2..6 count: bucket 0 holds 2..3.99, bucket 1 holds 4..6; the 9 and the 0s lie outside.
  EXPECT_EQ(select_chart_samples(laps, ChartTimeWindow{true, 2.0, 6.0}, 2, std::nullopt),
            (Lists{{2, 3, 4, 6}}));
}

TEST(ChartSelection, EqualTimesFallIntoOneBucket) {
  std::vector<ChannelSeriesMap> laps{
      lap_map(1, {{"time", std::vector<double>(8, 3.0)}, {"rpm", {4, 1, 7, 1, 7, 3, 2, 5}}})};
  // Minimum, maximum, and earliest and latest (both the first sample, as times never differ).
  EXPECT_EQ(select_chart_samples(laps, kNoWindow, 100, std::nullopt), (Lists{{0, 1, 2}}));
}

TEST(ChartSelection, LongitudeFollowsLatitude) {
  const std::vector<double> time = ramp(6);
  const std::vector<double> lat{1, 1, 1, 1, 1, 1};
  const std::vector<double> lon{5, 6, 9, 2, 5, 5};
  std::vector<ChannelSeriesMap> laps{lap_map(1, {{"time", time}, {"gps_lat", lat}, {"gps_lon", lon}})};
  const Lists lat_only{{0, 5}};
  const Lists lon_extremes{{0, 2, 3, 5}};
  EXPECT_EQ(select_chart_samples(laps, kNoWindow, 1, std::nullopt), lat_only);
  EXPECT_EQ(select_chart_samples(laps, kNoWindow, 1, ChannelKeySet{"gps_lat", "gps_lon"}), lat_only);
  EXPECT_EQ(select_chart_samples(laps, kNoWindow, 1, ChannelKeySet{"gps_lon"}), lon_extremes);
}

TEST(ChartSelection, ChannelLongerThanTimeIsCutAtTheTimeSeries) {
  std::vector<ChannelSeriesMap> laps{lap_map(1, {{"time", ramp(3)}, {"rpm", {2, 2, 2, 9, 0}}})};
  EXPECT_EQ(select_chart_samples(laps, kNoWindow, 1, std::nullopt), (Lists{{0, 2}}));
}

// 60,000 samples in which each of 20 channels has a distinct maximum and minimum position in every
// slice of 40 samples, so that 1,500 slices keep every sample; channel 0 rises throughout, so its
// slice extremes are the slice ends and the earliest and latest samples cost nothing extra.
std::vector<ChannelSeriesMap> striped_session() {
  constexpr std::size_t kSamples = 60'000;
  std::vector<std::pair<std::string, std::vector<double>>> channels{{"time", ramp(kSamples)},
                                                                    {"c00", ramp(kSamples)}};
  for (int c = 1; c < 20; ++c) {
    std::vector<double> values(kSamples, 0.0);
    for (std::size_t p = 0; p < kSamples; ++p) {
      const std::size_t r = p % 40;
      if (r == static_cast<std::size_t>(c)) values[p] = 1.0;
      if (r == static_cast<std::size_t>(19 + c)) values[p] = -1.0;
    }
    channels.emplace_back((c < 10 ? "c0" : "c") + std::to_string(c), std::move(values));
  }
  std::vector<ChannelSeriesMap> laps;
  laps.push_back(lap_map(1, std::move(channels)));
  return laps;
}

TEST(ChartSelection, BudgetLoopDropsToTheBudgetsShareOfBuckets) {
  const std::vector<ChannelSeriesMap> laps = striped_session();
  ASSERT_EQ(total(select_chart_samples(laps, kNoWindow, 1500, std::nullopt)), 60'000u);

  // 25,000 x 1,500 / 60,000 = 625 buckets, which fit.
  const Lists within = select_chart_samples_within_budget(laps, kNoWindow, 1500, std::nullopt, 25'000);
  EXPECT_LE(total(within), 25'000u);
  EXPECT_EQ(within, select_chart_samples(laps, kNoWindow, 625, std::nullopt));
  EXPECT_NE(within, select_chart_samples(laps, kNoWindow, 624, std::nullopt));

  // Every kept pass still holds each bucket's extremes of the rising channel: its first and last
  // sample of each slice.
  const SamplePositions& kept = within[0];
  for (std::size_t k = 0; k < 625; ++k) {
    const auto first = static_cast<std::size_t>(std::ceil(static_cast<double>(k) * 59'999.0 / 625.0));
    EXPECT_TRUE(std::ranges::binary_search(kept, first)) << k;
  }
  EXPECT_TRUE(std::ranges::binary_search(kept, std::size_t{59'999}));

  // A budget within the first pass needs no second one; one bucket is the floor.
  EXPECT_EQ(select_chart_samples_within_budget(laps, kNoWindow, 1500, std::nullopt, 60'000),
            select_chart_samples(laps, kNoWindow, 1500, std::nullopt));
  EXPECT_EQ(select_chart_samples_within_budget(laps, kNoWindow, 1500, std::nullopt, 3),
            select_chart_samples(laps, kNoWindow, 1, std::nullopt));
}

TEST(ChartSelection, BudgetLoopRerunsWithTheBudgetsShare) {
  // Two samples per bucket at 4 buckets (8 samples); a budget of 7 asks 7 x 4 / 8 = 3 buckets.
  std::vector<ChannelSeriesMap> laps{lap_map(1, {{"time", ramp(8)}, {"rpm", {1, 2, 1, 2, 1, 2, 1, 2}}})};
  ASSERT_EQ(total(select_chart_samples(laps, kNoWindow, 4, std::nullopt)), 8u);
  EXPECT_EQ(select_chart_samples_within_budget(laps, kNoWindow, 4, std::nullopt, 7),
            select_chart_samples(laps, kNoWindow, 3, std::nullopt));
}

// The lists of the selection with its scans begun ahead: each lap's "time" series first, in
// `read` order (indexes into `laps`), then every series of each lap in that order, as a read
// hands them over; the laps in `seen` only (all when empty).
Lists select_with_scans_ahead(std::span<const ChannelSeriesMap> laps, std::span<const std::size_t> read,
                              const ChartTimeWindow& window, std::size_t bucket_count, std::size_t budget,
                              std::span<const std::size_t> seen = {}) {
  const std::vector<LapSeriesRefs> refs = lap_series_refs(laps);
  std::vector<LapSeriesRefs> times;
  for (const std::size_t l : read) {
    if (!seen.empty() && std::ranges::find(seen, l) == seen.end()) continue;
    LapSeriesRefs lap{.channels = {}, .lap_id = refs[l].lap_id, .sample_count = 0};
    if (const SeriesRef* time = refs[l].find(kTimeChannelKey)) lap.channels.emplace_back(kTimeChannelKey, *time);
    times.push_back(std::move(lap));
  }
  std::unique_ptr<ChartScanAhead> ahead = ChartScanAhead::begin(times, window, bucket_count);
  if (ahead) {
    for (std::size_t r = 0; r < times.size(); ++r) {
      const auto& lap = *std::ranges::find(refs, times[r].lap_id, &LapSeriesRefs::lap_id);
      for (const auto& [key, series] : lap.channels) ahead->add(r, key, series);
    }
    ahead->flush();
  }
  return select_chart_samples_from_refs(refs, window, bucket_count, std::nullopt, budget, ahead.get());
}

TEST(ChartSelection, ScansBegunAheadMakeTheSameLists) {
  struct Case {
    std::string name;
    std::vector<ChannelSeriesMap> laps;
  };
  const std::vector<Case> cases{
      {"equal values across laps",
       {lap_map(1, {{"time", ramp(10)}, {"rpm", {5, 7, 3, 9, 9, 1, 4, 4, 6, 5}}, {"oil", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}}}),
        lap_map(2, {{"time", ramp(10, 10.0)}, {"rpm", {5, 2, 8, 2, 8, 6, 6, 6, 6, 7}}, {"oil", ramp(10, 1.0, 0.0)}}),
        lap_map(3, {{"time", ramp(6, 4.5)}, {"rpm", {9, 1, 9, 1, kNaN, 9}}})}},
      {"times out of order, NaN times first and later",
       {lap_map(1, {{"time", {kNaN, 2, 1, 7}}, {"rpm", {5, 6, 4, 4}}}),
        lap_map(2, {{"time", {5, 1, 3, 1, 9, 9}}, {"rpm", std::vector<double>(6, 2.0)}}),
        lap_map(3, {{"time", {2, kNaN, 1, 3}}, {"rpm", {5, 6, 6, 4}}, {"gps_lat", {1, 2, 3, 4}}, {"gps_lon", {4, 3, 2, 1}}})}},
      {"laps sharing slices", overlapping_laps()},
      {"a lap without time, a channel longer than its time, one sparse",
       {lap_map(1, {{"rpm", ramp(5)}}, 5), lap_map(2, {{"time", ramp(4, 3.0)}, {"rpm", ramp(9, 1.0, -0.5)}}),
        lap_map(3, {{"time", ramp(200, 8.0, 0.01)}, {"rpm", std::vector<double>(200, kNaN)}, {"egt", ramp(200, 600.0)}})}},
  };
  const ChartTimeWindow window{true, 2.5, 8.5};
  for (const Case& c : cases) {
    std::vector<std::size_t> reversed(c.laps.size());
    for (std::size_t l = 0; l < reversed.size(); ++l) reversed[l] = reversed.size() - 1 - l;
    for (const ChartTimeWindow& w : {kNoWindow, window}) {
      for (const std::size_t buckets : {1, 2, 7, 1500}) {
        for (const std::size_t budget : {std::size_t{4}, std::size_t{25'000}}) {
          const Lists plain = select_chart_samples_from_refs(lap_series_refs(std::span(c.laps)), w, buckets,
                                                             std::nullopt, budget);
          EXPECT_EQ(select_with_scans_ahead(c.laps, reversed, w, buckets, budget), plain)
              << c.name << ", " << buckets << " slices, window " << w.enabled;
          // Scans begun for other laps (one of them missing) are not taken.
          const std::vector<std::size_t> all_but_first(reversed.begin(), reversed.end() - 1);
          EXPECT_EQ(select_with_scans_ahead(c.laps, reversed, w, buckets, budget, all_but_first), plain)
              << c.name << ", " << buckets << " slices, a lap missing";
        }
      }
    }
  }
}

TEST(LapStartOrder, OrdersByFirstTimeInTotalOrder) {
  std::vector<ChannelSeriesMap> laps{
      lap_map(1, {{"time", {kInf}}}), lap_map(2, {{"rpm", {1.0}}}, 1), lap_map(3, {{"time", {5.0, 1.0}}}),
      lap_map(4, {{"time", {}}}),     lap_map(5, {{"time", {-0.0}}}),  lap_map(6, {{"time", {0.0}}}),
      lap_map(7, {{"time", {5.0}}}),  lap_map(8, {{"time", {-kInf}}}),
  };
  std::ranges::stable_sort(laps, lap_starts_earlier);
  std::vector<int> order;
  for (const auto& lap : laps) order.push_back(lap.lap_id.bytes()[15]);
  // -inf, -0, +0, the two laps at 5 in read order, the laps without time (largest finite), +inf.
  EXPECT_EQ(order, (std::vector<int>{8, 5, 6, 3, 7, 2, 4, 1}));
}

}  // namespace
}  // namespace corvale_core::chart_selection
