#pragma once

// A lap's series as the library stores them (each channel at its stored width, single or double
// precision), and the view of a lap's series that the chart selection and the session telemetry
// read: each value as a double, whether the lap's series were decoded or kept as stored.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bulk_memory.hpp"
#include "base/uuid.hpp"
#include "track_identity.hpp"

namespace corvale_core {

// One channel's values at the width the library stores them at.
struct StoredSeries {
  std::vector<float> narrow;  // single precision, unless `is_wide`
  std::vector<double> wide;
  bool is_wide = false;

  std::size_t size() const { return is_wide ? wide.size() : narrow.size(); }
};

// One stored lap's series by channel key ("time" holds each sample's time in seconds), as
// ChannelSeriesMap holds them decoded.
struct StoredLapSeries {
  std::map<std::string, StoredSeries, std::less<>> channels;
  Uuid lap_id;
  std::uint64_t sample_count = 0;
};

// A series read in place, at the width it is held at; each value read as a double.
class SeriesRef {
 public:
  explicit SeriesRef(const std::vector<double>& values) : wide_(values.data()), size_(values.size()) {}
  explicit SeriesRef(const StoredSeries& series)
      : wide_(series.is_wide ? series.wide.data() : nullptr),
        narrow_(series.is_wide ? nullptr : series.narrow.data()),
        size_(series.size()) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  double operator[](std::size_t i) const {
    return narrow_ != nullptr ? static_cast<double>(narrow_[i]) : wide_[i];
  }
  double front() const { return (*this)[0]; }

  // Calls `f` with a pointer to the values at their own width (float or double).
  template <class F>
  void visit(F&& f) const {
    if (narrow_ != nullptr) {
      f(narrow_);
    } else {
      f(wide_);
    }
  }

 private:
  const double* wide_ = nullptr;
  const float* narrow_ = nullptr;
  std::size_t size_ = 0;
};

// One lap's series in key order.
struct LapSeriesRefs {
  std::vector<std::pair<std::string_view, SeriesRef>> channels;
  Uuid lap_id;
  std::uint64_t sample_count = 0;

  // The series of a channel, or none.
  const SeriesRef* find(std::string_view key) const {
    const auto it =
        std::ranges::lower_bound(channels, key, {}, &std::pair<std::string_view, SeriesRef>::first);
    return it == channels.end() || it->first != key ? nullptr : &it->second;
  }
};

// The views of the laps' series, lap by lap; the laps must outlive them.
template <class Lap>
std::vector<LapSeriesRefs> lap_series_refs(std::span<const Lap> laps) {
  std::vector<LapSeriesRefs> out;
  out.reserve(laps.size());
  for (const Lap& lap : laps) {
    LapSeriesRefs refs{.channels = {}, .lap_id = lap.lap_id, .sample_count = lap.sample_count};
    refs.channels.reserve(lap.channels.size());
    for (const auto& [key, series] : lap.channels) refs.channels.emplace_back(key, SeriesRef(series));
    out.push_back(std::move(refs));
  }
  return out;
}

}  // namespace corvale_core
