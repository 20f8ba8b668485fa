#pragma once

// Three small services over a session's samples: the lap telemetry pack (one value series per
// channel, the form in which a lap's telemetry is stored), the session peaks of the racing laps
// with their warning flags, and the choice of a session's pilot name among its candidates.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "parser.hpp"

namespace corvale_core {

// ---------------------------------------------------------------------------------------------
// Lap telemetry pack

// One lap's samples as one series per channel. Every column holds exactly `sample_count` values;
// NaN marks a sample without a value. "time" always exists; any other column exists only when
// some sample holds a finite value for it.
struct LapTelemetryPack {
  Uuid lap_id;
  std::map<std::string, std::vector<double>, std::less<>> columns;
  std::uint64_t sample_count = 0;

  // The column of a key, or none.
  const std::vector<double>* column(std::string_view key) const;
};

// Packs the samples of one lap, in order: "time" from each sample's timestamp, then the sixteen
// canonical channels and the extra channels of every sample. The import encodes a lap straight into
// its stored blobs (telemetry::encode_lap_telemetry) without these dense columns; this plain form
// stays as the one those blobs are checked against.
LapTelemetryPack pack_lap_telemetry(const Uuid& lap_id, const LapRows& samples);

// The table columns of a lap's channels in pack order, each with its key: the sixteen canonical
// channels, then the extra channels. An extra named like a canonical key comes later, so that its
// values have the last word. ("time" is not among them: it comes from the samples' timestamps.)
void for_each_lap_channel(const LapRows& samples,
                          const std::function<void(std::string_view key, const ChannelColumn& column)>& visit);

// Writes one value into a column of the pack, creating the column (all NaN) on first use. Does
// nothing unless the value is present and finite. An index at or past `sample_count` is a bug and
// throws std::out_of_range.
void put_channel_value(LapTelemetryPack& pack, std::string_view key, std::uint64_t index, bool present,
                       double value);

// Seconds since 1970-01-01T00:00:00Z with the nanoseconds as fraction.
double timestamp_to_unix_seconds(Timestamp timestamp);
double timestamp_to_unix_seconds(const DateTime& timestamp);

// ---------------------------------------------------------------------------------------------
// Session peaks

// The channels the peaks read, in this order.
enum class PeakChannel : std::uint8_t {
  rpm,
  egt,
  water_temp,
  speed,
  gps_speed,
  lat_g,
  lon_g,
  gps_latacc,
  gps_lonacc
};
inline constexpr std::size_t kPeakChannelCount = 9;
inline constexpr std::array<std::string_view, kPeakChannelCount> kPeakChannelKeys{
    "rpm", "egt", "water_temp", "speed", "gps_speed", "lat_g", "lon_g", "gps_latacc", "gps_lonacc"};

// One racing lap's stored series as the peaks read them: a series per peak channel (empty when the
// lap has none; it may be shorter than the sample count) and the lap's sample count.
struct PeaksLap {
  std::array<std::span<const double>, kPeakChannelCount> series{};
  std::uint64_t sample_count = 0;

  std::span<const double> operator[](PeakChannel channel) const {
    return series[static_cast<std::size_t>(channel)];
  }
};

// A PeaksLap over any stored lap map whose `find(key)` yields (key, contiguous series) pairs.
template <typename ChannelMap>
PeaksLap peaks_lap_of(const ChannelMap& channels, std::uint64_t sample_count) {
  PeaksLap lap;
  lap.sample_count = sample_count;
  for (std::size_t i = 0; i < kPeakChannelCount; ++i) {
    auto found = channels.find(std::string(kPeakChannelKeys[i]));
    if (found != channels.end()) lap.series[i] = std::span<const double>(found->second);
  }
  return lap;
}

// The figures of a session's racing laps, pooled; the nine values are also the JSON keys of the
// answer, in this order.
struct TelemetryPeaks {
  std::optional<double> rpm_min;
  std::optional<double> rpm_max;
  std::optional<double> water_min;
  std::optional<double> water_max;
  std::optional<double> egt_min;
  std::optional<double> egt_max;
  std::optional<double> speed_max;
  std::optional<double> lateral_g_max;
  std::optional<double> braking_g_min;
  bool rpm_low_at_speed = false;
  bool rpm_spike = false;
  bool egt_spike = false;

  bool operator==(const TelemetryPeaks&) const = default;
};

// The nine figures as the dashboard answers them (the flags are answered as words elsewhere).
constexpr auto json_record(json::For<TelemetryPeaks>) {
  using R = TelemetryPeaks;
  using json::field;
  return json::record<R>("SessionPeaks", field("rpm_min", &R::rpm_min), field("rpm_max", &R::rpm_max),
                         field("water_min", &R::water_min), field("water_max", &R::water_max),
                         field("egt_min", &R::egt_min), field("egt_max", &R::egt_max),
                         field("speed_max", &R::speed_max), field("lateral_g_max", &R::lateral_g_max),
                         field("braking_g_min", &R::braking_g_min));
}

TelemetryPeaks compute_telemetry_peaks(std::span<const PeaksLap> laps);

// Percentile p (0 to 1) of the values by linear interpolation between the neighbouring ranks;
// nothing for no values. Reorders the values (selection, not a full sort); none may be NaN.
std::optional<double> percentile_of(std::vector<double>& values, double p);

// ---------------------------------------------------------------------------------------------
// Pilot source

// Where a session's pilot name came from; the number is the priority rank.
enum class PilotSource : std::uint8_t { manual = 0, mapping = 1, device = 2, none = 3 };

// "manual", "mapping", "device" or "none".
std::string_view to_text(PilotSource source);
std::optional<PilotSource> parse_pilot_source(std::string_view text);

struct PilotChoice {
  std::optional<std::string> pilot;
  PilotSource source = PilotSource::none;

  bool operator==(const PilotChoice&) const = default;
};

// The first candidate, in the order manual, mapping, device, that is not blank after trimming
// white space; its trimmed text and its source. None left: no pilot and "none".
PilotChoice choose_pilot_source(const std::optional<std::string>& manual,
                                const std::optional<std::string>& mapping,
                                const std::optional<std::string>& device);

}  // namespace corvale_core
