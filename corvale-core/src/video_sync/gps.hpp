#pragma once

// Steps of the GPS synchronisation of a camera video with a session: the session's fixes on a flat
// plane, the camera fixes that can be used and that move, the recording's start in UTC as each
// camera fix tells it, the camera fixes that a candidate offset places in a window, and the
// candidate offsets around a centre. Pure functions; lists keep their input order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "gpmf.hpp"
#include "lap_validity.hpp"

namespace corvale_core::video_sync::gps {

using gpmf::CameraGpsSample;
using lap_validity::LocalPoint;

// One GPS fix of the session, in time order, as the library hands it to the video synchronisation.
struct SessionGpsFix {
  bool has_speed = false;
  double speed = 0.0;  // the session's "gps_speed" value at this fix, when it has one
  double utc_s = 0.0;  // UTC seconds since 1970-01-01
  double lat = 0.0;
  double lon = 0.0;
};

// A camera fix counts as usable with a three-dimensional fix and a dilution of precision below 2.
inline constexpr std::uint16_t kThreeDimensionalFix = 3;
inline constexpr double kUsableDopBelow = 2.0;
// A camera moves from this ground speed on, in metres per second.
inline constexpr double kLeastMovingSpeedMps = 5.0;
// Candidate offsets: this many, this far apart, centred on the coarse offset.
inline constexpr std::size_t kCandidateOffsetCount = 401;
inline constexpr double kCandidateOffsetStepS = 0.01;

// The camera fixes chosen by a step, pointing into the caller's list.
using CameraFixRefs = std::vector<const CameraGpsSample*>;

// The fixes with a three-dimensional fix and a DOP below 2.0 (a DOP of NaN never passes).
CameraFixRefs usable_camera_fixes(std::span<const CameraGpsSample> samples);
CameraFixRefs usable_camera_fixes(std::span<const CameraGpsSample* const> samples);

// The fixes with a ground speed of at least 5.0 m/s.
CameraFixRefs moving_camera_fixes(std::span<const CameraGpsSample> samples);
CameraFixRefs moving_camera_fixes(std::span<const CameraGpsSample* const> samples);

// The fixes that the offset places in [start, end): start ≤ video_s + offset < end.
CameraFixRefs camera_fixes_in_window(std::span<const CameraGpsSample> samples, double offset_s, double start,
                                     double end);
CameraFixRefs camera_fixes_in_window(std::span<const CameraGpsSample* const> samples, double offset_s,
                                     double start, double end);

// For every fix with a UTC time: utc_s − video_s, the UTC second at which the recording began.
std::vector<double> camera_clock_offsets(std::span<const CameraGpsSample> samples);
std::vector<double> camera_clock_offsets(std::span<const CameraGpsSample* const> samples);

// The latitudes and the longitudes of camera fixes, in order.
std::vector<double> camera_latitudes(std::span<const CameraGpsSample> samples);
std::vector<double> camera_latitudes(std::span<const CameraGpsSample* const> samples);
std::vector<double> camera_longitudes(std::span<const CameraGpsSample> samples);
std::vector<double> camera_longitudes(std::span<const CameraGpsSample* const> samples);

// The session fixes projected about the reference fix, skipping every fix whose latitude is not
// finite or beyond ±90 or whose longitude is not finite or beyond ±180.
std::vector<LocalPoint> project_valid_session_fixes(std::span<const SessionGpsFix> fixes,
                                                    const SessionGpsFix& reference);

// The 401 offsets k × 0.01 + (centre − 2), k = 0 … 400: centre − 2 s to centre + 2 s.
std::array<double, kCandidateOffsetCount> candidate_offsets(double centre_s);

}  // namespace corvale_core::video_sync::gps
