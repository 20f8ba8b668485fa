#include "video_sync/gps.hpp"

#include <cmath>

namespace corvale_core::video_sync::gps {

namespace {

const CameraGpsSample& sample_of(const CameraGpsSample& sample) { return sample; }
const CameraGpsSample& sample_of(const CameraGpsSample* sample) { return *sample; }

// The fixes of either list form that pass `keep`, as pointers into the caller's samples.
template <typename Samples, typename Keep>
CameraFixRefs fixes_where(const Samples& samples, Keep keep) {
  CameraFixRefs kept;
  for (const auto& item : samples) {
    const CameraGpsSample& sample = sample_of(item);
    if (keep(sample)) kept.push_back(&sample);
  }
  return kept;
}

template <typename Samples, typename Value>
std::vector<double> values_of(const Samples& samples, Value value) {
  std::vector<double> values;
  values.reserve(samples.size());
  for (const auto& item : samples) values.push_back(value(sample_of(item)));
  return values;
}

bool is_usable(const CameraGpsSample& s) { return s.fix == kThreeDimensionalFix && s.dop < kUsableDopBelow; }
bool is_moving(const CameraGpsSample& s) { return s.speed_mps >= kLeastMovingSpeedMps; }

template <typename Samples>
CameraFixRefs in_window(const Samples& samples, double offset_s, double start, double end) {
  return fixes_where(samples, [&](const CameraGpsSample& s) {
    const double at = s.video_s + offset_s;
    return start <= at && at < end;
  });
}

template <typename Samples>
std::vector<double> clock_offsets(const Samples& samples) {
  std::vector<double> offsets;
  for (const auto& item : samples) {
    const CameraGpsSample& s = sample_of(item);
    if (s.has_utc) offsets.push_back(s.utc_s - s.video_s);
  }
  return offsets;
}

double latitude(const CameraGpsSample& s) { return s.lat; }
double longitude(const CameraGpsSample& s) { return s.lon; }

bool is_valid_position(double lat, double lon) {
  return std::isfinite(lat) && std::abs(lat) <= 90.0 && std::isfinite(lon) && std::abs(lon) <= 180.0;
}

}  // namespace

CameraFixRefs usable_camera_fixes(std::span<const CameraGpsSample> samples) {
  return fixes_where(samples, is_usable);
}
CameraFixRefs usable_camera_fixes(std::span<const CameraGpsSample* const> samples) {
  return fixes_where(samples, is_usable);
}

CameraFixRefs moving_camera_fixes(std::span<const CameraGpsSample> samples) {
  return fixes_where(samples, is_moving);
}
CameraFixRefs moving_camera_fixes(std::span<const CameraGpsSample* const> samples) {
  return fixes_where(samples, is_moving);
}

CameraFixRefs camera_fixes_in_window(std::span<const CameraGpsSample> samples, double offset_s, double start,
                                     double end) {
  return in_window(samples, offset_s, start, end);
}
CameraFixRefs camera_fixes_in_window(std::span<const CameraGpsSample* const> samples, double offset_s,
                                     double start, double end) {
  return in_window(samples, offset_s, start, end);
}

std::vector<double> camera_clock_offsets(std::span<const CameraGpsSample> samples) {
  return clock_offsets(samples);
}
std::vector<double> camera_clock_offsets(std::span<const CameraGpsSample* const> samples) {
  return clock_offsets(samples);
}

std::vector<double> camera_latitudes(std::span<const CameraGpsSample> samples) {
  return values_of(samples, latitude);
}
std::vector<double> camera_latitudes(std::span<const CameraGpsSample* const> samples) {
  return values_of(samples, latitude);
}
std::vector<double> camera_longitudes(std::span<const CameraGpsSample> samples) {
  return values_of(samples, longitude);
}
std::vector<double> camera_longitudes(std::span<const CameraGpsSample* const> samples) {
  return values_of(samples, longitude);
}

std::vector<LocalPoint> project_valid_session_fixes(std::span<const SessionGpsFix> fixes,
                                                    const SessionGpsFix& reference) {
  const lap_validity::GeoPoint origin{reference.lat, reference.lon};
  std::vector<LocalPoint> points;
  points.reserve(fixes.size());
  for (const SessionGpsFix& fix : fixes) {
    if (is_valid_position(fix.lat, fix.lon))
      points.push_back(lap_validity::project_local({fix.lat, fix.lon}, origin));
  }
  return points;
}

std::array<double, kCandidateOffsetCount> candidate_offsets(double centre_s) {
  std::array<double, kCandidateOffsetCount> offsets{};
  for (std::size_t k = 0; k < kCandidateOffsetCount; ++k) {
    offsets[k] = static_cast<double>(k) * kCandidateOffsetStepS + (centre_s - 2.0);
  }
  return offsets;
}

}  // namespace corvale_core::video_sync::gps
