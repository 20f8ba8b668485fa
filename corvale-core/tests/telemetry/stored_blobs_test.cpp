#include "library/telemetry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace corvale_core::library::telemetry {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(StoredBlobs, WriteLittleEndianSingleAndDoublePrecision) {
  EXPECT_EQ(encode_values_f4(std::vector<double>{1.0}), (Bytes{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(encode_values_f8(std::vector<double>{1.0}), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  EXPECT_EQ(encode_values_f4(std::vector<double>{-2.0, 0.5}), (Bytes{0, 0, 0, 0xC0, 0, 0, 0, 0x3F}));
  EXPECT_TRUE(encode_values_f4(std::vector<double>{}).empty());
  EXPECT_TRUE(encode_values_f8(std::vector<double>{}).empty());
}

TEST(StoredBlobs, SinglePrecisionRoundsToNearestTiesToEven) {
  const auto f4 = [](double v) { return decode_values_f4(encode_values_f4(std::vector<double>{v}))->at(0); };
  // 1 + 2^-24 lies halfway between 1 and the next float: ties go to the even 1.
  EXPECT_EQ(f4(1.0 + 0x1p-24), 1.0);
  EXPECT_EQ(f4(1.0 + 0x1p-24 + 0x1p-40), 1.0 + 0x1p-23);
  EXPECT_EQ(f4(0.1), static_cast<double>(0.1f));
  // Beyond the largest float: up to half a step rounds down to it, from there to infinity.
  constexpr double kMax = std::numeric_limits<float>::max();
  EXPECT_EQ(f4(kMax + 0x1p102), kMax);
  EXPECT_EQ(f4(0x1.ffffffp127), std::numeric_limits<double>::infinity());
  EXPECT_EQ(f4(-1e300), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(f4(std::numeric_limits<double>::quiet_NaN())));
}

TEST(StoredBlobs, ReadBackWhatWasWritten) {
  const std::vector<double> values{0.0,     -0.0,  3.141592653589793,
                                   -1e-300, 1e300, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(decode_values_f8(encode_values_f8(values)), values);
  EXPECT_TRUE(std::signbit(decode_values_f8(encode_values_f8(values))->at(1)));
  EXPECT_EQ(decode_values_f4(Bytes{0x00, 0x00, 0x80, 0x3F}), std::vector<double>{1.0});
  // A blob that is not a whole number of values is refused rather than cut.
  EXPECT_EQ(decode_values_f4(Bytes{0, 0, 0x80}), std::nullopt);
  EXPECT_EQ(decode_values_f8(Bytes(12)), std::nullopt);
  EXPECT_EQ(decode_values_f8(Bytes{}), std::vector<double>{});
}

}  // namespace
}  // namespace corvale_core::library::telemetry
