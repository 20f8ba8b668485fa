#include "testkit/drk_writer.hpp"

#include <bit>
#include <cmath>
#include <numbers>

namespace testkit {

namespace {

void put_at(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void put_text(std::vector<std::uint8_t>& out, std::size_t at, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) out[at + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace

std::vector<std::uint8_t> write_drk(const DrkFile& file) {
  std::vector<std::uint8_t> out{'R', 'D', 'X', 0x02};
  out.resize(16, 0);
  for (const std::string& text : file.header_texts) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
  }
  out.resize(out.size() + 16, 0);
  for (const DrkChannel& channel : file.channels) {
    const std::size_t at = out.size();
    out.resize(at + 1056, 0);
    put_text(out, at, "MMX");
    put_text(out, at + 32, channel.name.substr(0, 20));
    put_at(out, at + 104, channel.samples.size(), 4);
    put_at(out, at + 112, std::bit_cast<std::uint32_t>(channel.highest_valid), 4);
  }
  for (std::uint32_t lap : file.lap_times_ms) {
    const std::size_t at = out.size();
    out.resize(at + 288, 0);
    put_text(out, at, "GGX");
    put_at(out, at + 36, lap, 4);
  }
  for (const DrkChannel& channel : file.channels) {
    for (std::uint16_t sample : channel.samples) {
      out.push_back(static_cast<std::uint8_t>(sample));
      out.push_back(static_cast<std::uint8_t>(sample >> 8));
    }
  }
  return out;
}

std::vector<std::uint8_t> nav_payload(const NavFix& fix) {
  constexpr double a = 6'378'137.0;
  constexpr double e2 = 0.00669437999014;
  const double phi = fix.lat * std::numbers::pi / 180.0;
  const double lambda = fix.lon * std::numbers::pi / 180.0;
  const double n = a / std::sqrt(1.0 - e2 * std::sin(phi) * std::sin(phi));
  const double x = (n + fix.altitude_m) * std::cos(phi) * std::cos(lambda);
  const double y = (n + fix.altitude_m) * std::cos(phi) * std::sin(lambda);
  const double z = (n * (1.0 - e2) + fix.altitude_m) * std::sin(phi);
  const double v = fix.speed_kmh / 3.6;
  const double psi = fix.heading_deg * std::numbers::pi / 180.0;
  const double east = v * std::sin(psi);
  const double north = v * std::cos(psi);
  const double vx = -std::sin(lambda) * east - std::sin(phi) * std::cos(lambda) * north;
  const double vy = std::cos(lambda) * east - std::sin(phi) * std::sin(lambda) * north;
  const double vz = std::cos(phi) * north;

  std::vector<std::uint8_t> out(60, 0);
  put_at(out, 0, static_cast<std::uint32_t>(std::llround(fix.time_s * 1000.0)), 4);
  if (fix.utc_ms) {
    const std::int64_t gps_ms = *fix.utc_ms - 315'964'782'000;
    put_at(out, 4, static_cast<std::uint64_t>(gps_ms % 604'800'000), 4);
    put_at(out, 12, static_cast<std::uint64_t>(gps_ms / 604'800'000), 2);
  }
  put_at(out, 8, fix.gps_time_field, 4);
  auto centi = [](double metres) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::llround(metres * 100.0)));
  };
  put_at(out, 16, centi(x), 4);
  put_at(out, 20, centi(y), 4);
  put_at(out, 24, centi(z), 4);
  put_at(out, 28, 25, 4);  // position accuracy 2.5
  put_at(out, 32, centi(vx), 4);
  put_at(out, 36, centi(vy), 4);
  put_at(out, 40, centi(vz), 4);
  put_at(out, 44, 50, 4);  // speed accuracy 0.5
  out[51] = fix.satellites;
  return out;
}

std::vector<std::uint8_t> write_rrk(const std::vector<NavFix>& fixes) {
  std::vector<std::uint8_t> out(64, 0);
  put_text(out, 0, "HEAD");
  for (const NavFix& fix : fixes) {
    const std::size_t at = out.size();
    out.resize(at + 4);
    put_text(out, at, "NSOL");
    const auto payload = nav_payload(fix);
    out.insert(out.end(), payload.begin(), payload.end());
  }
  return out;
}

}  // namespace testkit
