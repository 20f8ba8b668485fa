#include "telemetry_pack.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/text.hpp"

namespace corvale_core {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The column of a key, created with `sample_count` NaN entries when missing. Columns live in a
// node map, so the reference stays valid while other columns are added.
std::vector<double>& column_for(LapTelemetryPack& pack, std::string_view key) {
  auto found = pack.columns.find(key);
  if (found != pack.columns.end()) return found->second;
  auto [inserted, _] = pack.columns.emplace(std::string(key), std::vector<double>(pack.sample_count, kNaN));
  return inserted->second;
}

void set_entry(std::vector<double>& column, std::uint64_t index, double value) {
  if (index >= column.size()) throw std::out_of_range("telemetry pack: sample index past the column");
  column[index] = value;
}

// Writes the finite values of a table column over the samples into the pack's column of the key.
void put_column(LapTelemetryPack& pack, std::string_view key, const ChannelColumn& values, const LapRows& samples) {
  std::vector<double>* column = nullptr;
  values.for_each(samples.first(), samples.first() + samples.size(), [&](std::size_t row, double value) {
    if (!std::isfinite(value)) return;
    if (column == nullptr) column = &column_for(pack, key);
    (*column)[row - samples.first()] = value;
  });
}

}  // namespace

const std::vector<double>* LapTelemetryPack::column(std::string_view key) const {
  auto found = columns.find(key);
  return found == columns.end() ? nullptr : &found->second;
}

// The whole seconds are exact in a double and the fraction nearly so: the sum is rounded once, to
// the nearest double, where a count of nanoseconds made a double first would be rounded twice.
double timestamp_to_unix_seconds(Timestamp timestamp) {
  const auto whole = std::chrono::floor<std::chrono::seconds>(timestamp);
  const auto nanos = (timestamp - whole).count();
  return static_cast<double>(whole.time_since_epoch().count()) + static_cast<double>(nanos) / 1e9;
}

double timestamp_to_unix_seconds(const DateTime& timestamp) {
  return static_cast<double>(timestamp.utc.time_since_epoch().count()) + static_cast<double>(timestamp.nanos) / 1e9;
}

void put_channel_value(LapTelemetryPack& pack, std::string_view key, std::uint64_t index, bool present,
                       double value) {
  if (!present || !std::isfinite(value)) return;
  set_entry(column_for(pack, key), index, value);
}

LapTelemetryPack pack_lap_telemetry(const Uuid& lap_id, const LapRows& samples) {
  LapTelemetryPack pack;
  pack.lap_id = lap_id;
  pack.sample_count = samples.size();

  std::vector<double> times;
  times.reserve(samples.size());
  for (const ChannelRow& sample : samples) times.push_back(timestamp_to_unix_seconds(sample.timestamp));
  pack.columns.emplace(std::string(kTimeChannelKey), std::move(times));
  if (samples.empty()) return pack;

  for_each_lap_channel(samples, [&](std::string_view key, const ChannelColumn& values) {
    put_column(pack, key, values, samples);
  });
  return pack;
}

void for_each_lap_channel(const LapRows& samples,
                          const std::function<void(std::string_view key, const ChannelColumn& column)>& visit) {
  if (samples.empty()) return;
  const ChannelTable& table = *samples.table();
  for (ChannelSlot slot : kChannelSlots) visit(to_text(slot), table.column(slot));
  for (std::size_t id = 0; id < table.extra_column_count(); ++id) {
    const auto extra = static_cast<ChannelNames::Id>(id);
    visit(table.names()->name(extra), *table.extra_column(extra));
  }
}

// ---------------------------------------------------------------------------------------------
// Session peaks

namespace {

// The value of a series at a sample, when the series reaches that far and holds no NaN there.
std::optional<double> value_at(std::span<const double> series, std::uint64_t index) {
  if (index >= series.size() || std::isnan(series[index])) return std::nullopt;
  return series[index];
}

bool has_finite_value(std::span<const double> series) {
  return std::any_of(series.begin(), series.end(), [](double v) { return std::isfinite(v); });
}

// The first series of the two that holds a finite value; empty when neither does.
std::span<const double> first_measured(std::span<const double> preferred, std::span<const double> fallback) {
  if (has_finite_value(preferred)) return preferred;
  if (has_finite_value(fallback)) return fallback;
  return {};
}

void raise_max(std::optional<double>& running, double value) {
  if (!running || value > *running) running = value;
}

void lower_min(std::optional<double>& running, double value) {
  if (!running || value < *running) running = value;
}

// The 2nd and 98th percentile of a list of values, reordered in place.
std::pair<std::optional<double>, std::optional<double>> low_high(std::vector<double>& values) {
  const auto low = percentile_of(values, 0.02);
  return {low, percentile_of(values, 0.98)};
}

}  // namespace

std::optional<double> percentile_of(std::vector<double>& values, double p) {
  if (values.empty()) return std::nullopt;
  const double x = p * static_cast<double>(values.size() - 1);
  const auto lo = static_cast<std::size_t>(std::floor(x));
  const auto hi = static_cast<std::size_t>(std::ceil(x));
  const auto at_lo = values.begin() + static_cast<std::ptrdiff_t>(lo);
  std::nth_element(values.begin(), at_lo, values.end());
  const double low = *at_lo;
  // On a whole rank the value itself: an infinite value would otherwise give inf - inf = NaN.
  if (lo == hi) return low;
  const double high = *std::min_element(at_lo + 1, values.end());  // the next rank up
  return low + (high - low) * (x - static_cast<double>(lo));
}

TelemetryPeaks compute_telemetry_peaks(std::span<const PeaksLap> laps) {
  TelemetryPeaks peaks;
  std::vector<double> rpm_list;
  std::vector<double> egt_list;
  std::vector<double> water_list;
  std::optional<double> rpm_peak;
  std::optional<double> egt_peak;
  std::uint64_t samples = 0;
  for (const PeaksLap& lap : laps) samples += lap.sample_count;
  // Room for every sample up front, within reason: a sample count is the caller's claim.
  const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(samples, 1U << 22));
  rpm_list.reserve(room);
  egt_list.reserve(room);
  water_list.reserve(room);

  for (const PeaksLap& lap : laps) {
    const auto lateral = first_measured(lap[PeakChannel::lat_g], lap[PeakChannel::gps_latacc]);
    const auto longitudinal = first_measured(lap[PeakChannel::lon_g], lap[PeakChannel::gps_lonacc]);
    for (std::uint64_t i = 0; i < lap.sample_count; ++i) {
      const double speed = std::max(value_at(lap[PeakChannel::speed], i).value_or(0.0),
                                    value_at(lap[PeakChannel::gps_speed], i).value_or(0.0));
      raise_max(peaks.speed_max, speed);

      if (const auto rpm = value_at(lap[PeakChannel::rpm], i)) {
        raise_max(rpm_peak, *rpm);
        if (*rpm > 0.0) rpm_list.push_back(*rpm);
        if (*rpm < 500.0 && speed > 30.0) peaks.rpm_low_at_speed = true;
      }
      if (const auto egt = value_at(lap[PeakChannel::egt], i)) {
        raise_max(egt_peak, *egt);
        if (*egt > 100.0) egt_list.push_back(*egt);
      }
      if (const auto water = value_at(lap[PeakChannel::water_temp], i); water && *water > 10.0) {
        water_list.push_back(*water);
      }
      if (const auto g = value_at(lateral, i); g && std::isfinite(*g)) {
        raise_max(peaks.lateral_g_max, std::abs(*g));
      }
      if (const auto g = value_at(longitudinal, i); g && std::isfinite(*g) && *g < 0.0) {
        lower_min(peaks.braking_g_min, *g);
      }
    }
  }

  std::tie(peaks.rpm_min, peaks.rpm_max) = low_high(rpm_list);
  std::tie(peaks.egt_min, peaks.egt_max) = low_high(egt_list);
  std::tie(peaks.water_min, peaks.water_max) = low_high(water_list);
  peaks.rpm_spike = peaks.rpm_max && *peaks.rpm_max > 0.0 && 1.05 * *peaks.rpm_max < *rpm_peak;
  peaks.egt_spike = peaks.egt_max && *peaks.egt_max > 0.0 && 1.08 * *peaks.egt_max < *egt_peak;
  return peaks;
}

// ---------------------------------------------------------------------------------------------
// Pilot source

namespace {
constexpr std::array<std::string_view, 4> kPilotSourceTexts{"manual", "mapping", "device", "none"};
}

std::string_view to_text(PilotSource source) { return kPilotSourceTexts[static_cast<std::size_t>(source)]; }

std::optional<PilotSource> parse_pilot_source(std::string_view text) {
  for (std::size_t i = 0; i < kPilotSourceTexts.size(); ++i) {
    if (kPilotSourceTexts[i] == text) return static_cast<PilotSource>(i);
  }
  return std::nullopt;
}

PilotChoice choose_pilot_source(const std::optional<std::string>& manual,
                                const std::optional<std::string>& mapping,
                                const std::optional<std::string>& device) {
  const std::array<std::pair<const std::optional<std::string>*, PilotSource>, 3> candidates{
      {{&manual, PilotSource::manual}, {&mapping, PilotSource::mapping}, {&device, PilotSource::device}}};
  for (const auto& [candidate, source] : candidates) {
    if (!candidate->has_value()) continue;
    const std::string_view trimmed = trim_white_space(**candidate);
    if (!trimmed.empty()) return {std::string(trimmed), source};
  }
  return {};
}

}  // namespace corvale_core
