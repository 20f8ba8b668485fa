#pragma once

// GPS sync of a camera recording with a session: a coarse offset from the camera's GPS clock
// against the session's UTC start, refined by sliding the camera positions along the session's
// track in 0.01 s steps to where they lie closest to the logger, and checked lap by lap. Answers
// the offset with a quality record, or the sentence that says why GPS was not used. Pure
// functions; one work budget per run bounds the cost. Lists keep their input order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <expected>
#include <optional>

#include "gpmf.hpp"
#include "lap_validity.hpp"
#include "video_sync/sync_input.hpp"

namespace corvale_core::video_sync::gps {

using gpmf::CameraGpsSample;
using lap_validity::LocalPoint;

// How good a GPS sync is; the fields are the record's keys in the alignment's reliability.
struct GpsSyncQuality {
  std::uint64_t samples = 0;  // camera GPS samples in the recording
  std::uint64_t used = 0;     // with a 3-D fix and a DOP under 2
  double dop_max = 0.0;
  double longest_gap_s = 0.0;
  std::uint64_t jumps = 0;
  std::uint64_t repeats = 0;
  double median_track_m = 0.0;
  double p99_track_m = 0.0;
  std::uint64_t lap_count = 0;  // laps that produced their own offset
  double lap_offset_scatter_frames = 0.0;
  double coarse_offset_s = 0.0;  // from the GPS clocks
  double offset_s = 0.0;         // refined; the one used

  bool operator==(const GpsSyncQuality&) const = default;
};

struct GpsSyncResult {
  GpsSyncQuality quality;
  double offset_s = 0.0;
};

// Why GPS was not used; `value` carries the count or the number that the sentence shows.
enum class GpsSyncRejectionKind {
  NoGpsData,
  NoFixedSample,
  InvalidValues,
  SessionGpsInvalid,
  RecordingInvalid,
  TooLarge,
  TimesOutOfOrder,
  TimingInvalid,
  Gap,
  JumpsOrRepeats,
  OffTrack,
  MedianDistance,
  LapScatter,
  TooFewLaps,
  SessionNoGpsTime,
  OutsideSession,
  EdgeOfWindow,
};

struct GpsSyncRejection {
  GpsSyncRejectionKind kind = GpsSyncRejectionKind::NoGpsData;
  double value = 0.0;
};

// The whole method; never fails otherwise.
std::expected<GpsSyncResult, RejectedMethod> sync_by_gps(const VideoTelemetry& telemetry,
                                                         const SessionSyncInput& session);

// The sentence of a rejection, with the method `gps`.
RejectedMethod gps_rejection_sentence(const GpsSyncRejection& rejection);

// The work that one run may do: grid cells searched cost their points, a brute-force search the
// number of session points, an offset refinement 401 units per sample.
class WorkBudget {
 public:
  static constexpr std::uint64_t kUnitsPerRun = 50'000'000;
  // Takes `units` when that many are left; false (and nothing taken) otherwise.
  bool charge(std::uint64_t units);

 private:
  std::uint64_t left_ = kUnitsPerRun;
};

// The distance in metres from each camera position (the shorter of the two lists) to the nearest
// session point, on the plane about the first valid session point; +∞ for an invalid position or
// without session points. None when the budget runs out.
std::optional<std::vector<double>> track_distances(std::span<const SessionGpsPoint> points,
                                                   std::span<const double> lats, std::span<const double> lons,
                                                   WorkBudget& budget);

// The distance from the camera sample, moved by `offset_s`, to the session's interpolated
// position at that session time; none outside the session's points or over a gap above 1 s.
std::optional<double> distance_at_offset(std::span<const SessionGpsPoint> points,
                                         const CameraGpsSample& sample, double offset_s);

enum class RefineFailure { NoScoredCandidate, Edge, Budget };

// The offset within ±2 s of `centre_s` (in 0.01 s steps, refined by a parabola) at which the
// median distance of the samples to the session track is smallest.
std::expected<double, RefineFailure> refine_gps_offset(std::span<const SessionGpsPoint> points,
                                                       std::span<const CameraGpsSample* const> samples,
                                                       double centre_s, WorkBudget& budget);

// NaN for no values, the middle value, or the mean of the two middle values.
double median_of(std::vector<double> values);

// Root-mean-square deviation of the lap offsets from the offset, in frames; none when a term or
// the result is not finite.
std::optional<double> lap_offset_scatter(double offset_s, std::span<const double> lap_offsets,
                                         double frame_rate);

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

// Whether a latitude and longitude are finite and within ±90 and ±180.
bool is_valid_position(double lat, double lon);

// The session points projected about the reference point, skipping every point whose latitude is
// not finite or beyond ±90 or whose longitude is not finite or beyond ±180.
std::vector<LocalPoint> project_valid_session_fixes(std::span<const SessionGpsPoint> points,
                                                    const SessionGpsPoint& reference);

// The 401 offsets k × 0.01 + (centre − 2), k = 0 … 400: centre − 2 s to centre + 2 s.
std::array<double, kCandidateOffsetCount> candidate_offsets(double centre_s);

}  // namespace corvale_core::video_sync::gps
