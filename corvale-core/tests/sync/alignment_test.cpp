// Sync points: the list check, video-to-session mapping, the covered span and the coverage class.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "alignment.hpp"
#include "testkit/numbers.hpp"

namespace corvale_core::alignment {
namespace {

using testkit::kInf;
using testkit::kNaN;

constexpr const char* kFinite = "each sync point must be a finite time";
constexpr const char* kForward = "each sync point must move forward in both the video and the session";

TEST(SyncPoints, ValidationRefusesNonFiniteTimesBeforeOrder) {
  struct Case {
    std::vector<Anchor> points;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{{5, 1}}, std::nullopt},
      {{{5, 1}, {6, 2}, {7.5, 2.5}}, std::nullopt},
      {{{5, 1}, {6, 1}}, kForward},  // equal video positions
      {{{5, 1}, {5, 2}}, kForward},  // equal session times
      {{{6, 1}, {5, 2}}, kForward},  // session runs backwards
      {{{5, 2}, {6, 1}}, kForward},  // video runs backwards
      {{{5, 1}, {kNaN, 2}}, kFinite},
      {{{6, 1}, {5, kInf}}, kFinite},  // also out of order: the finite check comes first
      {{{6, 3}, {5, 2}, {7, -kInf}}, kFinite},
  };
  for (const Case& c : cases) {
    const auto result = validate_sync_points(c.points);
    if (c.error) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

TEST(SyncPoints, VideoToSessionTimeInterpolatesAndExtrapolates) {
  EXPECT_EQ(video_to_session_time({}, 3.0), std::nullopt);

  const std::vector<Anchor> one = {{100, 40}};
  EXPECT_EQ(video_to_session_time(one, 0), 60.0);
  EXPECT_EQ(video_to_session_time(one, 50), 110.0);

  // Given out of order: the points are sorted by video position first.
  const std::vector<Anchor> two = {{20, 15}, {10, 5}};
  EXPECT_EQ(video_to_session_time(two, 0), 5.0);
  EXPECT_EQ(video_to_session_time(two, 10), 15.0);
  EXPECT_EQ(video_to_session_time(two, 30), 35.0);

  // Three points, the second segment at twice the rate: each position uses the segment around it.
  const std::vector<Anchor> three = {{0, 0}, {10, 10}, {30, 20}};
  struct Case {
    double video_s;
    double session_s;
  };
  for (const Case& c : std::vector<Case>{{-5, -5}, {5, 5}, {10, 10}, {15, 20}, {20, 30}, {25, 40}}) {
    EXPECT_DOUBLE_EQ(*video_to_session_time(three, c.video_s), c.session_s) << c.video_s;
  }
  // A position that is not a number takes the last segment and stays not a number.
  EXPECT_TRUE(std::isnan(*video_to_session_time(three, kNaN)));
}

TEST(SyncPoints, SessionSpanIsClippedToTheSession) {
  const std::vector<Anchor> offset_60 = {{100, 40}};
  struct Case {
    double video_start, video_end, session_end;
    std::optional<TimeSpan> span;
  };
  const std::vector<Case> cases = {
      {0, 30, 500, TimeSpan{60, 90}},    {0, 30, 75, TimeSpan{60, 75}},  // ends with the session
      {-100, 10, 500, TimeSpan{0, 70}},                                  // a negative start is clipped to 0
      {500, 600, 300, std::nullopt},                                     // wholly after the session's end
      {0, 30, kNaN, TimeSpan{60, 90}},   // a session end that is not a number yields
      {kNaN, 30, 500, TimeSpan{0, 90}},  // a start that is not a number becomes 0
      {0, kNaN, 500, TimeSpan{60, 500}}, {10, 10, 500, std::nullopt},  // nothing left
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_span_of_video(offset_60, c.video_start, c.video_end, c.session_end), c.span)
        << c.video_start << " " << c.video_end << " " << c.session_end;
  }
  EXPECT_EQ(session_span_of_video({}, 0, 30, 500), std::nullopt);
}

TEST(SyncPoints, RacingLapCoverageClasses) {
  const std::vector<TimeSpan> laps = {{0, 60}, {60, 120}};
  struct Case {
    std::optional<TimeSpan> span;
    Coverage coverage;
  };
  const std::vector<Case> cases = {
      {TimeSpan{0, 120}, Coverage::Full},    {TimeSpan{-5, 200}, Coverage::Full},
      {TimeSpan{30, 90}, Coverage::Partial}, {TimeSpan{0, 119.9}, Coverage::Partial},
      {TimeSpan{120, 200}, Coverage::None},  // touching at 120 is no overlap
      {TimeSpan{-50, 0}, Coverage::None},    {std::nullopt, Coverage::None},
  };
  for (const Case& c : cases) EXPECT_EQ(racing_lap_coverage(c.span, laps), c.coverage);
  EXPECT_EQ(racing_lap_coverage(TimeSpan{0, 120}, {}), Coverage::None);
  EXPECT_EQ(static_cast<int>(Coverage::Partial), 1);
  EXPECT_EQ(static_cast<int>(Coverage::Full), 2);
}

}  // namespace
}  // namespace corvale_core::alignment
