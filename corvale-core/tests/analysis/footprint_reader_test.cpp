/*
 * Checks how read_footprint_points_json turns JSON points and four optional values into a
 * TrackFootprint, and which error text it gives for bad input. Both tests go through read, which
 * parses the text first; error_of reduces the outcome to one string so that failures compare
 * directly. The order of the checks is itself under test, because some inputs break more than one
 * rule.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/json/json.hpp"
#include "track_identity.hpp"

namespace corvale_core::track_identity {
namespace {

std::expected<TrackFootprint, std::string> read(std::string_view points, std::optional<double> lap_m = 1'100.0,
                                                std::optional<double> radius_m = 35.5, std::optional<std::int64_t> sessions = 4,
                                                std::optional<bool> single_device = std::nullopt) {
  const auto value = json::parse_json_value(points);
  EXPECT_TRUE(value) << points;
  return read_footprint_points_json(*value, lap_m, radius_m, sessions, single_device);
}

// Gives "read" on success, so an error that fails to appear shows up as a plain text mismatch.
// single_device stays absent in these calls.
std::string error_of(std::string_view points, std::optional<double> lap_m = 1'100.0, std::optional<double> radius_m = 35.5,
                     std::optional<std::int64_t> sessions = 4) {
  const auto footprint = read(points, lap_m, radius_m, sessions);
  return footprint ? "read" : footprint.error();
}

// Three points are the fewest the reader accepts, so this passes the point checks and leaves the
// outcome to the other values.
constexpr std::string_view kThree = "[[45.0, 7.0], [45.001, 7.0], [45.001, 7.001]]";

TEST(FootprintReader, ChecksInOrderAndGivesTheFirstFailure) {
  const std::string not_array = "points are not an array";
  const std::string fewer = "fewer than 3 points";
  const std::string not_pair = "a point is not a pair of finite numbers";
  const std::string missing = "a footprint value is missing";
  const std::string range = "a footprint value is out of range";
  EXPECT_EQ(error_of(R"({"a": 1})"), not_array);
  EXPECT_EQ(error_of(R"("45,7")"), not_array);
  EXPECT_EQ(error_of("[]"), fewer);
  EXPECT_EQ(error_of("[[45.0, 7.0], [45.1, 7.1]]"), fewer);
  // A bad point is reported before the count, even alone.
  EXPECT_EQ(error_of(R"([[45.1, "7"]])"), not_pair);
  EXPECT_EQ(error_of("[[45.1]]"), not_pair);
  EXPECT_EQ(error_of("[[45.1, 7.0, 1.0]]"), not_pair);
  EXPECT_EQ(error_of("[[45.1, null], [45, 7], [45, 8]]"), not_pair);
  EXPECT_EQ(error_of("[[45, 7], [45, 8], 9]"), not_pair);
  // Values are checked only after the points.
  EXPECT_EQ(error_of(kThree, std::nullopt), missing);
  EXPECT_EQ(error_of(kThree, 1'100.0, 35.5, std::nullopt), missing);
  // Two rules are broken here, the count and the absent lap_m; the count is reported.
  EXPECT_EQ(error_of("[]", std::nullopt), fewer);
  EXPECT_EQ(error_of(kThree, 0.0), range);
  EXPECT_EQ(error_of(kThree, -0.0), range);
  EXPECT_EQ(error_of(kThree, 1'100.0, -5.0), range);
  EXPECT_EQ(error_of(kThree, std::numeric_limits<double>::infinity()), range);
  // NaN makes every ordered comparison false, so a test such as radius <= 0 alone would let it
  // through.
  EXPECT_EQ(error_of(kThree, 1'100.0, std::numeric_limits<double>::quiet_NaN()), range);
  EXPECT_EQ(error_of(kThree, 1'100.0, 35.5, 0), range);
}

TEST(FootprintReader, ReadsPointsAndValues) {
  const auto footprint = read("[[45, 7], [45.001, 7.0], [45.001, 7.001]]");
  ASSERT_TRUE(footprint);
  EXPECT_EQ(footprint->points.size(), 3u);
  EXPECT_EQ(footprint->points[0], (GeoPoint{45.0, 7.0}));  // integers read as floats
  EXPECT_EQ(footprint->lap_m, 1'100.0);
  EXPECT_EQ(footprint->radius_m, 35.5);
  EXPECT_EQ(footprint->sessions, 4);
  // An absent single_device is accepted, unlike an absent lap_m or sessions.
  EXPECT_FALSE(footprint->single_device);
  EXPECT_TRUE(read(kThree, 1'100.0, 35.5, 1, true)->single_device);
  // No range check applies to the coordinates.
  EXPECT_TRUE(read("[[500, -900], [45, 7], [45, 8]]"));
}

}  // namespace
}  // namespace corvale_core::track_identity
