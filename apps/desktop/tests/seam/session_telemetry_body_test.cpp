// The session telemetry body written from its gathered columns is, byte for byte, the answer record
// that the row-by-row steps make of the same laps, for the cases where the two could part: values
// that are not finite (named, other and "gps_speed" channels), channels the session does not list,
// keys that need escapes, laps whose samples interleave in time, laps whose "time" series does not
// match their sample count, channels shorter than their lap, channels sampled more slowly than
// their lap (rows with few members or none), the chart selection lowering its bucket count,
// windows and every-n-th thinning, and rows written in several ranges (the body's parts joined as
// the web view reads them). The same body
// comes of the laps' series as the library stores them, read at their stored widths, and with the
// chart selection's scans begun while they are read.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/telemetry.hpp"
#include "seam/telemetry.hpp"
#include "shell/shell.hpp"
#include "session_telemetry.hpp"
#include "testkit/numbers.hpp"

namespace corvale_desktop::seam::session_telemetry_body_test {
namespace {

namespace st = corvale_core::session_telemetry;
using corvale_core::ChannelSeriesMap;
using corvale_core::Uuid;
using corvale_core::telemetry_rows::ChannelKeySet;
using corvale_core::telemetry_rows::LapRoles;

using testkit::kInf;
using testkit::kNaN;

Uuid lap_id(std::uint8_t byte) {
  Uuid::Bytes bytes{};
  bytes[6] = 0x40;
  bytes[8] = 0x80;
  bytes[15] = byte;
  return Uuid(bytes);
}

ChannelSeriesMap lap(std::uint8_t id, std::map<std::string, std::vector<double>, std::less<>> channels,
                     std::optional<std::size_t> samples = std::nullopt) {
  const auto time = channels.find("time");
  const std::size_t count = samples.value_or(time == channels.end() ? 0 : time->second.size());
  return ChannelSeriesMap{.channels = std::move(channels), .lap_id = lap_id(id), .sample_count = count};
}

std::vector<double> ramp(std::size_t n, double start, double step) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = start + step * static_cast<double>(i);
  return out;
}

// A wave that puts its peaks in different places for every channel and lap.
std::vector<double> wave(std::size_t n, std::size_t seed) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>((i * 7919 + seed * 104729) % 1013) / 7.0;
  return out;
}

// The wave where i is a multiple of `every`, NaN elsewhere: a channel sampled more slowly than its
// lap's time line, as most of a logger's channels are stored.
std::vector<double> sparse_wave(std::size_t n, std::size_t every, std::size_t seed) {
  std::vector<double> out = wave(n, seed);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % every != 0) out[i] = kNaN;
  }
  return out;
}

struct Case {
  const char* name;
  std::vector<ChannelSeriesMap> laps;
  LapRoles roles;
  ChannelKeySet session_channels;
  std::optional<std::int32_t> downsample;
  std::optional<st::TimeWindow> window;
};

std::string record_text(const Case& c) {
  st::SessionTelemetryRows rows =
      st::build_session_telemetry_rows(c.laps, c.roles, c.session_channels, c.downsample, c.window);
  const st::SessionTelemetry answer =
      st::assemble_session_telemetry(std::move(rows.rows), rows.session_start, "09:00:00", "ANN");
  std::string out;
  EXPECT_TRUE(write_session_telemetry_json(out, answer).has_value()) << c.name;
  return out;
}

// The body's parts joined, as the web view reads them.
std::string joined(const std::vector<std::string>& parts) { return shell::joined_body({}, parts); }

std::string body_text(const Case& c) {
  return joined(session_telemetry_body(st::session_telemetry_columns(
      c.laps, c.roles, c.session_channels, c.downsample, c.window, "09:00:00", "ANN")));
}

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"values that are not finite, unlisted and escaped channels",
                 {lap(1, {{"time", {100.0, 100.1, 100.2, 100.3}},
                          {"rpm", {8000.0, kInf, kNaN, -kInf}},
                          {"egt", {600.0, 610.0, 620.0, 630.0}},
                          {"speed", {kNaN, 30.0, 31.0, 32.0}},
                          {"gps_speed", {kInf, 12.5, kNaN, -kInf}},
                          {"gps_lat", {45.0, kNaN, kInf, 45.1}},
                          {"gps_lon", {9.0, 9.1, kNaN, -kInf}},
                          {"gps_heading", {1.0, 2.0, 3.0, 4.0}},
                          {"boost", {1.5, kInf, kNaN, -2.0}},
                          {"a\"b\n", {1.0, 2.0, 3.0, 4.0}}}),
                  lap(2, {{"time", {100.4, 100.5}}, {"water_temp", {55.0, 56.0}}, {"zz", {kNaN, 1e-7}}})},
                 {{lap_id(1), {1, "out_lap"}}, {lap_id(2), {2, "racing"}}},
                 {"rpm", "speed", "water_temp"},
                 1,
                 std::nullopt});
  out.push_back({"laps whose samples interleave in time, and an unknown lap",
                 {lap(3, {{"time", {10.0, 10.2, 10.4, 10.6}}, {"rpm", {1.0, 2.0, 3.0, 4.0}}}),
                  lap(4, {{"time", {10.1, 10.2, 10.5, 10.7}}, {"rpm", {5.0, 6.0, 7.0, 8.0}}}),
                  lap(5, {{"time", {10.3}}, {"rpm", {9.0}}})},
                 {{lap_id(3), {3, "racing"}}, {lap_id(4), {4, "in_lap"}}},
                 {"rpm"},
                 1,
                 std::nullopt});
  out.push_back({"a lap whose times do not match its samples, a channel shorter than its lap",
                 {lap(6, {{"time", {1.0, 2.0, 3.0}}, {"rpm", {1.0, 2.0, 3.0}}}, 4),
                  lap(7, {{"time", {5.0, 6.0, 7.0, 8.0}}, {"rpm", {1.0}}, {"oil", {2.0, 3.0}}})},
                 {},
                 {"rpm"},
                 std::nullopt,
                 std::nullopt});
  std::vector<ChannelSeriesMap> long_laps;
  for (std::uint8_t l = 0; l < 3; ++l) {
    std::map<std::string, std::vector<double>, std::less<>> channels{
        {"time", ramp(12'000, 1000.0 + 700.0 * l, 0.05)},
        {"gps_lat", ramp(12'000, 45.0, 1e-6)},
        {"gps_lon", ramp(12'000, 9.0, 1e-6)},
        {"gps_speed", wave(12'000, l)}};
    for (std::size_t c = 0; c < 6; ++c) channels.emplace("sensor_" + std::to_string(c), wave(12'000, 10 * c + l));
    channels.emplace("rpm", wave(12'000, 99 + l));
    long_laps.push_back(lap(l + 10, std::move(channels)));
  }
  out.push_back({"the chart selection over a session above its point budget", long_laps,
                 {{lap_id(10), {1, "out_lap"}}, {lap_id(11), {2, "racing"}}, {lap_id(12), {3, "in_lap"}}},
                 {"rpm"}, std::nullopt, std::nullopt});
  out.push_back({"the chart selection in a window", long_laps, {}, {}, std::nullopt, st::TimeWindow{300.0, 1500.0}});
  out.push_back({"every third sample in a window", long_laps, {}, {"rpm"}, 3, st::TimeWindow{100.0, 1200.0}});
  out.push_back({"every sample of every lap, in several ranges", long_laps, {}, {"rpm"}, 1, std::nullopt});
  std::vector<ChannelSeriesMap> sparse_laps;
  for (std::uint8_t l = 0; l < 2; ++l) {
    std::map<std::string, std::vector<double>, std::less<>> channels{
        {"time", ramp(3'000, 50.0 + 200.0 * l, 0.05)},
        {"gps_speed", sparse_wave(3'000, 5, l)},
        {"rpm", sparse_wave(3'000, 2, 7 + l)},
        {"never", sparse_wave(3'000, 1'000'000, l)}};
    for (const std::size_t every : {3, 64, 65, 700}) {
      channels.emplace("every_" + std::to_string(every), sparse_wave(3'000, every, every + l));
    }
    channels.at("never")[0] = kNaN;
    sparse_laps.push_back(lap(l + 30, std::move(channels)));
  }
  out.push_back({"channels sampled more slowly than their laps, by the chart selection", sparse_laps, {}, {"rpm"},
                 std::nullopt, std::nullopt});
  out.push_back({"channels sampled more slowly than their laps, rows without a member", sparse_laps, {}, {}, 1,
                 std::nullopt});
  out.push_back({"no laps", {}, {}, {}, std::nullopt, std::nullopt});
  out.push_back({"laps without a time channel", {lap(20, {{"rpm", {1.0, 2.0}}}, 2)}, {}, {}, 1, std::nullopt});
  return out;
}

TEST(SessionTelemetryBody, IsTheAnswerRecordTheRowStepsMake) {
  for (const Case& c : cases()) EXPECT_EQ(body_text(c), record_text(c)) << c.name;
}

// The laps as the library stores them: "time" and the coordinates in double precision, every other
// channel in single precision (each value rounded as the library writes it).
std::vector<corvale_core::StoredLapSeries> stored_laps(const std::vector<ChannelSeriesMap>& laps) {
  namespace telemetry = corvale_core::library::telemetry;
  std::vector<corvale_core::StoredLapSeries> out;
  for (const ChannelSeriesMap& lap : laps) {
    corvale_core::StoredLapSeries stored{.channels = {}, .lap_id = lap.lap_id, .sample_count = lap.sample_count};
    for (const auto& [key, values] : lap.channels) {
      corvale_core::StoredSeries& series = stored.channels[key];
      series.is_wide = telemetry::stored_as_f8(key);
      if (series.is_wide) {
        series.wide.assign(values.begin(), values.end());
      } else {
        const std::vector<double> rounded = *telemetry::decode_values_f4(telemetry::encode_values_f4(values));
        series.narrow.assign(rounded.begin(), rounded.end());
      }
    }
    out.push_back(std::move(stored));
  }
  return out;
}

TEST(SessionTelemetryBody, FromTheStoredWidthsIsTheAnswerRecordOfTheDecodedLaps) {
  for (Case c : cases()) {
    const std::vector<corvale_core::StoredLapSeries> stored = stored_laps(c.laps);
    const std::vector<std::string> body = session_telemetry_body(st::session_telemetry_columns(
        std::span<const corvale_core::StoredLapSeries>(stored), c.roles, c.session_channels, c.downsample, c.window,
        "09:00:00", "ANN"));
    c.laps = corvale_core::library::telemetry::decode_stored_laps(stored);
    EXPECT_EQ(joined(body), record_text(c)) << c.name;
  }
}

TEST(SessionTelemetryBody, WithTheChartScansBegunWhileTheLapsAreReadIsTheSameBody) {
  for (Case c : cases()) {
    const std::vector<corvale_core::StoredLapSeries> stored = stored_laps(c.laps);
    // Read in the reverse of their start order: the times first, then each lap's series.
    std::vector<corvale_core::LapSeriesRefs> read;
    for (auto lap = stored.rbegin(); lap != stored.rend(); ++lap) {
      corvale_core::LapSeriesRefs times{.channels = {}, .lap_id = lap->lap_id, .sample_count = 0};
      if (const auto time = lap->channels.find("time"); time != lap->channels.end()) {
        times.channels.emplace_back("time", corvale_core::SeriesRef(time->second));
      }
      read.push_back(std::move(times));
    }
    std::unique_ptr<corvale_core::chart_selection::ChartScanAhead> scan =
        st::begin_chart_scan(std::move(read), c.downsample, c.window);
    if (scan) {
      for (std::size_t r = 0; r < stored.size(); ++r) {
        for (const auto& [key, series] : stored[stored.size() - 1 - r].channels) {
          scan->add(r, key, corvale_core::SeriesRef(series));
        }
      }
      scan->flush();
    }
    const std::vector<std::string> body = session_telemetry_body(st::session_telemetry_columns(
        std::span<const corvale_core::StoredLapSeries>(stored), c.roles, c.session_channels, c.downsample, c.window,
        "09:00:00", "ANN", scan.get()));
    c.laps = corvale_core::library::telemetry::decode_stored_laps(stored);
    EXPECT_EQ(joined(body), record_text(c)) << c.name;
  }
}

}  // namespace
}  // namespace corvale_desktop::seam::session_telemetry_body_test
