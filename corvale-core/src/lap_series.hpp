#pragma once

// A lap's series as the library stores them (each channel at its stored width, single or double
// precision), and the view of a lap's series that the chart selection and the session telemetry
// read: each value as a double, whether the lap's series were decoded or kept as stored.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "base/bulk_memory.hpp"
#include "base/uuid.hpp"
#include "track_identity.hpp"

namespace corvale_core {

// An allocator whose vectors leave the values they grow by unset, for values that are written
// right after: a series read from its stored bytes is not zeroed first. Their large blocks come from
// the bulk memory, as the parsed columns' do, so that the first read of a session's series in a
// program takes a fault per huge page rather than one per small page.
template <typename T>
struct UnsetAllocator : bulk_memory::BulkAllocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };

  UnsetAllocator() = default;
  template <typename U>
  UnsetAllocator(const UnsetAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

template <typename T>
using UnsetVector = std::vector<T, UnsetAllocator<T>>;

// One channel's values at the width the library stores them at.
struct StoredSeries {
  UnsetVector<float> narrow;  // single precision, unless `is_wide`
  UnsetVector<double> wide;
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

// Which of the `count` (at most 64) values from `values` on are not NaN, or with `kFinite` which
// are finite: bit i for values[i]. A finite value less itself is 0, an infinite one NaN.
template <bool kFinite = false, typename Value>
[[gnu::always_inline]] inline std::uint64_t present_bits(const Value* values, std::size_t count) {
  std::uint64_t bits = 0;
  std::size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  if constexpr (std::is_same_v<Value, float>) {
    for (; i + 4 <= count; i += 4) {
      __m128 four = _mm_loadu_ps(values + i);
      if constexpr (kFinite) four = _mm_sub_ps(four, four);
      bits |= static_cast<std::uint64_t>(_mm_movemask_ps(_mm_cmpord_ps(four, four))) << i;
    }
  } else {
    for (; i + 2 <= count; i += 2) {
      __m128d two = _mm_loadu_pd(values + i);
      if constexpr (kFinite) two = _mm_sub_pd(two, two);
      bits |= static_cast<std::uint64_t>(_mm_movemask_pd(_mm_cmpord_pd(two, two))) << i;
    }
  }
#endif
  for (; i < count; ++i) {
    const Value value = kFinite ? values[i] - values[i] : values[i];
    bits |= static_cast<std::uint64_t>(value == value) << i;
  }
  return bits;
}

// Calls f(j) for every j below n whose value is not NaN, in ascending order. The values are tested
// 64 at a time, without a branch on each: the NaN of a channel sampled more slowly than its lap's
// time line (most of its values) cost little.
template <typename Value, typename F>
[[gnu::always_inline]] inline void for_each_present(const Value* values, std::size_t n, F&& f) {
  for (std::size_t j = 0; j < n; j += 64) {
    for (std::uint64_t bits = present_bits(values + j, std::min<std::size_t>(64, n - j)); bits != 0;
         bits &= bits - 1) {
      f(j + static_cast<std::size_t>(std::countr_zero(bits)));
    }
  }
}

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
