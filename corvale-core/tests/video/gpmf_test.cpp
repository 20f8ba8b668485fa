#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "gpmf.hpp"

namespace corvale_core::gpmf {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(GpmfScale, ElementsByTypeBigEndian) {
  struct Case {
    char type;
    Bytes payload;
    std::vector<double> values;
  };
  const Case cases[] = {
      {'s', {0xff, 0xfe}, {-2.0}},
      {'S', {0xff, 0xfe}, {65534.0}},
      // A fifth byte that fills no element is ignored.
      {'s', {0x01, 0xa2, 0x00, 0x02, 0x07}, {418.0, 2.0}},
      {'l', {0xff, 0xff, 0xff, 0xff, 0x00, 0x98, 0x96, 0x80}, {-1.0, 10'000'000.0}},
      {'L', {0xff, 0xff, 0xff, 0xff}, {4'294'967'295.0}},
      {'f', {0x3c, 0x23, 0xd7, 0x0a}, {static_cast<double>(0.01f)}},
      {'d', {0x40, 0x09, 0x21, 0xfb, 0x54, 0x44, 0x2d, 0x18, 0x01}, {3.141592653589793}},
      {'d', {0x40, 0x09, 0x21}, {}},
      {'s', {}, {}},
      // Not a scale type: no values, so no scaling.
      {'B', {0x01, 0x02}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_gpmf_scale_values(c.payload, c.type), c.values)
        << c.type << " of " << c.payload.size() << " bytes";
  }
}

// The data of the "SCAL" item whose key starts at `at` in a real GPMF payload.
std::vector<double> scale_at(const std::string& name, std::size_t at) {
  std::ifstream in(std::string(CORVALE_SHARED_DIR) + "/testdata/gpmf/" + name, std::ios::binary);
  const Bytes bytes(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(std::string(bytes.begin() + at, bytes.begin() + at + 4), "SCAL");
  const std::size_t length = std::size_t{bytes[at + 5]} * ((std::size_t{bytes[at + 6]} << 8) | bytes[at + 7]);
  return read_gpmf_scale_values(std::span(bytes).subspan(at + 8, length), static_cast<char>(bytes[at + 4]));
}

TEST(GpmfScale, RealCameraStreams) {
  // Accelerometer and gyroscope of a HERO5, GPS of a HERO6, battery of a Karma drone.
  EXPECT_EQ(scale_at("hero5.raw", 0xa4), (std::vector<double>{418.0}));
  EXPECT_EQ(scale_at("hero5.raw", 0x5bc), (std::vector<double>{3755.0}));
  EXPECT_EQ(scale_at("hero6.raw", 0xb54),
            (std::vector<double>{10'000'000.0, 10'000'000.0, 1000.0, 1000.0, 100.0}));
  const auto battery = scale_at("karma.raw", 0x1168);
  ASSERT_EQ(battery.size(), 15u);
  EXPECT_EQ(battery[0], 1000.0);
  EXPECT_EQ(battery[2], static_cast<double>(0.01f));
  EXPECT_EQ(battery[3], 100.0);
}

}  // namespace
}  // namespace corvale_core::gpmf
