/*
 * Turns painted-line picks on a video into one start/finish line on the GPS trace, and checks a
 * proposed line against the marks it rests on. Measuring places the picks lap by lap, fits a mean
 * direction and centroid through the resulting marks, then slides the current line along that
 * direction or falls back to the centroid. Verifying runs the same fit again and compares heading,
 * spread and along-track position, so a change to the fit changes what both accept. No state is
 * kept between calls, and the first failed step ends the work with its sentence.
 */
#include "start_line_measure.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#include "alignment.hpp"

namespace corvale_core::start_line_measure {
namespace {

using lap_validity::kDegreesToRadians;
using lap_validity::kMetresPerDegree;
using lap_validity::kRadiansToDegrees;

constexpr std::size_t kLeastLaps = 3;
constexpr std::size_t kMostLaps = 20;
constexpr double kLeastMarkGapS = 1.0;
// Sits just above the stated limit, so two marks exactly 1 s apart are still refused when rounding
// makes the gap a hair larger.
constexpr double kMarkGapLimitS = 1.00000001;
constexpr double kHeadingHalfWindowS = 0.5;
// The excess works the other way here: points spaced exactly 0.5 s apart still pass when their
// subtraction rounds up.
constexpr double kGpsGapLimitS = 0.50000001;
constexpr double kLeastMovementM = 0.01;
constexpr double kMostSpreadM = 3.0;
constexpr double kSpreadLimitM = 3.00000001;
constexpr double kWidthWithoutCurrentM = 25.0;
constexpr double kLeastDirectionLength = 1e-6;
constexpr double kLeastEastScale = 1e-6;
constexpr double kMostRotationDeg = 30.0;
constexpr double kRotationLimitDeg = 30.00000001;
constexpr double kHeadingTolerance = 1e-7;
constexpr double kSpreadTolerance = 1e-7;
// In metres. The position went from metres to degrees and comes back to metres here, so exact
// equality can't be expected.
constexpr double kAlongTrackTolerance = 1e-5;

// A time or distance with a fixed number of decimals; a value that is not a number reads "NaN".
std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  return fmt::format("{:.{}f}", value, decimals);
}

std::string marks_too_close(double gap_s) {
  return fmt::format(
      "These marks are only {}s apart. Choose different crossings more than {}s apart, even when the lap "
      "labels differ.",
      fixed(gap_s, 3), kLeastMarkGapS);
}

std::string spread_too_wide(double spread_m) {
  return fmt::format("The line marks span {}m along the track (maximum {}m). Check the selected frames.",
                     fixed(spread_m, 2), kMostSpreadM);
}

// Degrees clockwise from north in [0, 360). A tiny negative angle would round up to 360 when moved
// into range; it is the direction 0.
double heading_in_range(double degrees) {
  double h = std::fmod(degrees, 360.0);
  // fmod keeps the sign of its input: -90 stays -90 until this step makes it 270.
  if (h < 0.0) h += 360.0;
  return h == 360.0 ? 0.0 : h;
}

bool sound_line(const StartFinishLine& line) {
  return on_globe(line.lat, line.lon) && is_heading(line.heading_deg) && std::isfinite(line.width_m) &&
         line.width_m > 0.0;
}

// The mean of the offsets, each divided by the count before summing.
double mean_offset(const LineFit& fit) {
  const double n = static_cast<double>(fit.offsets.size());
  double sum = 0.0;
  for (double offset : fit.offsets) sum += offset / n;
  return sum;
}

// Metres per degree of longitude at a latitude: half of kMetresPerDegree at 60 degrees, close to
// zero at the poles, where place_line must not divide by it.
double east_scale(double lat) { return std::cos(lat * kDegreesToRadians) * kMetresPerDegree; }

// How far a point lies from the fit's centroid along its travel direction, in metres.
double along_track_m(const LineFit& fit, double lat, double lon) {
  // The east scale is taken at the centroid's latitude, not the point's. place_line uses the same
  // scale, so a point it moves by d metres gains d metres here.
  return (lat - fit.mean_lat) * kMetresPerDegree * fit.direction_north +
         (lon - fit.mean_lon) * east_scale(fit.mean_lat) * fit.direction_east;
}

// The last pick of each lap, in ascending lap number.
std::map<std::int32_t, double> last_pick_per_lap(std::span<const LineMarkPick> picks) {
  std::map<std::int32_t, double> by_lap;
  // Assignment overwrites, which makes a later pick replace an earlier one of the same lap.
  for (const LineMarkPick& pick : picks) by_lap[pick.lap_number] = pick.video_s;
  return by_lap;
}

// Refuses a mark whose neighbourhood of a second has a hole in the GPS points.
std::expected<void, std::string> check_gps_continuity(std::span<const LandmarkTrackPoint> points, double t) {
  for (std::size_t i = 1; i < points.size(); ++i) {
    const double p = points[i - 1].elapsed_s;
    const double q = points[i].elapsed_s;
    // A pair counts when it overlaps the window and is too long. With t = 10, points at 9.2 and
    // 9.8 are refused (0.6 s, reaching past 9.5), while points at 8.0 and 9.5 pass because they
    // end where the window begins.
    if (p < t + kHeadingHalfWindowS && q > t - kHeadingHalfWindowS && q - p > kGpsGapLimitS) {
      return std::unexpected(fmt::format(
          "GPS is missing around session time {}s. Choose a line frame with continuous telemetry before and "
          "after it.",
          fixed(t, 3)));
    }
  }
  return {};
}

// Places one pick in the session: its session time, position within its lap and direction of travel
// over the second around it.
std::expected<LineMark, std::string> place_mark(std::span<const LandmarkTrackPoint> points,
                                                std::span<const Anchor> anchors, std::int32_t lap_number,
                                                double video_s, double duration_s,
                                                std::span<const LineMark> made,
                                                const LineCorrectionSteps& steps) {
  if (!std::isfinite(duration_s) || !(duration_s > 0.0)) {
    return std::unexpected("The recording must have a finite, positive duration.");
  }
  // Both ends are allowed: a pick at 0 or exactly at the duration is inside.
  if (!std::isfinite(video_s) || video_s < 0.0 || video_s > duration_s) {
    return std::unexpected(
        fmt::format("Video time {}s is outside this {}s recording. Choose a frame inside it.",
                    fixed(video_s, 3), fixed(duration_s, 3)));
  }
  const std::optional<double> session_time = alignment::video_to_session_time(anchors, video_s);
  if (!session_time) return std::unexpected("Match independent landmarks before measuring the line.");
  const double t = *session_time;
  // Compared with every earlier mark, because different lap numbers don't prove different
  // crossings: one crossing labelled as laps 4 and 5 gives a gap near zero and is refused.
  for (const LineMark& earlier : made) {
    const double gap = std::abs(t - earlier.elapsed_s);
    if (gap <= kMarkGapLimitS) return std::unexpected(marks_too_close(gap));
  }

  const auto at = steps.position_at_session_time(points, t, lap_number);
  if (!at) return std::unexpected(at.error());
  // No lap is passed for the two neighbours, since the second around a line crossing can reach
  // into the lap before or after.
  const auto before = steps.position_at_session_time(points, t - kHeadingHalfWindowS, std::nullopt);
  if (!before) return std::unexpected(before.error());
  const auto after = steps.position_at_session_time(points, t + kHeadingHalfWindowS, std::nullopt);
  if (!after) return std::unexpected(after.error());
  if (points.size() >= 2) {
    if (auto continuous = check_gps_continuity(points, t); !continuous)
      return std::unexpected(continuous.error());
  }

  const double north = (after->lat - before->lat) * kMetresPerDegree;
  const double east = (after->lon - before->lon) * east_scale(before->lat);
  // With hardly any movement the angle would be noise, and atan2(0, 0) would pass for a heading of
  // due north.
  if (std::hypot(east, north) < kLeastMovementM) {
    return std::unexpected(fmt::format(
        "Travel direction is unclear at session time {}s. Choose a frame while the kart is moving.",
        fixed(t, 3)));
  }
  // East comes first in atan2, which gives degrees clockwise from north: moving due east yields
  // 90, due west -90 and then 270.
  return LineMark{.lap_number = lap_number,
                  .video_s = video_s,
                  .elapsed_s = t,
                  .lat = at->lat,
                  .lon = at->lon,
                  .heading_deg = heading_in_range(std::atan2(east, north) * kRadiansToDegrees)};
}

// The measured line's point and width, and its distance ahead of the current line.
struct Placement {
  double lat = 0.0;
  double lon = 0.0;
  double width_m = 0.0;
  std::optional<double> distance_from_current_m;
};

std::expected<Placement, std::string> place_line(const LineFit& fit,
                                                 const std::optional<StartFinishLine>& current) {
  if (!current) return Placement{fit.mean_lat, fit.mean_lon, kWidthWithoutCurrentM, std::nullopt};
  const double e = east_scale(fit.mean_lat);
  // Must come before the division by e below.
  if (std::abs(e) < kLeastEastScale) return std::unexpected("Line geometry is unavailable at this latitude.");
  const double s = along_track_m(fit, current->lat, current->lon);
  // The signed distance to move. If the current line lies 4 m behind the centroid, s is -4 and the
  // mean offset is about 0, so d is 4 and the line moves 4 m forward. Its position across the
  // track is untouched.
  const double d = mean_offset(fit) - s;
  return Placement{current->lat + d * fit.direction_north / kMetresPerDegree,
                   current->lon + d * fit.direction_east / e, current->width_m, d};
}

}  // namespace

std::expected<LineMeasurement, std::string> measure_start_line(
    std::span<const LandmarkTrackPoint> points, const LandmarkSync& sync, std::span<const LineMarkPick> picks,
    const std::optional<StartFinishLine>& current_line, double duration_s, const LineCorrectionSteps& steps) {
  const auto rechecked = steps.recheck_landmark_sync(points, sync, duration_s);
  if (!rechecked) return std::unexpected(rechecked.error());

  const std::map<std::int32_t, double> by_lap = last_pick_per_lap(picks);
  // Counts laps, not picks: five picks on two laps are refused as 2.
  if (by_lap.size() < kLeastLaps) {
    return std::unexpected(fmt::format("Mark the painted line on at least {} distinct laps; {} supplied.",
                                       kLeastLaps, by_lap.size()));
  }
  if (by_lap.size() > kMostLaps) {
    return std::unexpected(fmt::format("Mark the painted line on at most {} distinct laps; {} supplied.",
                                       kMostLaps, by_lap.size()));
  }
  if (current_line && !sound_line(*current_line)) {
    return std::unexpected(
        "The current line has invalid coordinates, heading or width. Reload the track facts.");
  }

  std::vector<LineMark> marks;
  marks.reserve(by_lap.size());
  for (const auto& [lap_number, video_s] : by_lap) {
    // Uses the anchors from the recheck rather than those in the given sync, and hands over the
    // marks made so far for the gap test.
    auto mark = place_mark(points, rechecked->anchors, lap_number, video_s, duration_s, marks, steps);
    if (!mark) return std::unexpected(mark.error());
    marks.push_back(*mark);
  }

  const auto fit = fit_line_marks(marks);
  if (!fit) return std::unexpected(fit.error());
  if (fit->spread_m > kSpreadLimitM) return std::unexpected(spread_too_wide(fit->spread_m));
  const auto placed = place_line(*fit, current_line);
  if (!placed) return std::unexpected(placed.error());
  if (!std::isfinite(fit->spread_m) || !on_globe(placed->lat, placed->lon)) {
    return std::unexpected("The line marks cannot produce valid local geometry. Check the chosen locations.");
  }
  return LineMeasurement{.line = {placed->lat, placed->lon, fit->heading_deg, placed->width_m},
                         .marks = std::move(marks),
                         .spread_m = fit->spread_m,
                         .distance_from_current_m = placed->distance_from_current_m};
}

std::expected<LineFit, std::string> fit_line_marks(std::span<const LineMark> marks) {
  const bool all_valid = std::ranges::all_of(
      marks, [](const LineMark& m) { return on_globe(m.lat, m.lon) && is_heading(m.heading_deg); });
  // all_of is true for an empty list, so emptiness needs its own test; it also keeps n from being
  // zero.
  if (marks.empty() || !all_valid)
    return std::unexpected("The line marks contain invalid coordinates or headings.");

  const double n = static_cast<double>(marks.size());
  double sum_sin = 0.0;
  double sum_cos = 0.0;
  for (const LineMark& m : marks) {
    // Headings are averaged as unit vectors because plain averaging fails across north: 350 and 10
    // would give 180, whereas their vectors give 0.
    sum_sin += std::sin(m.heading_deg * kDegreesToRadians);
    sum_cos += std::cos(m.heading_deg * kDegreesToRadians);
  }
  const double mean_east = sum_sin / n;
  const double mean_north = sum_cos / n;
  const double length = std::hypot(mean_east, mean_north);
  // Opposite headings such as 0 and 180 cancel to a length near zero, which leaves no direction
  // and would make the divisions below meaningless.
  if (!std::isfinite(length) || length < kLeastDirectionLength) {
    return std::unexpected(
        "The marked laps have conflicting travel directions. Check the selected laps and frames.");
  }

  LineFit fit;
  fit.direction_east = mean_east / length;
  fit.direction_north = mean_north / length;
  fit.heading_deg = heading_in_range(std::atan2(fit.direction_east, fit.direction_north) * kRadiansToDegrees);
  // The centroid must be complete before the next loop, as each offset is measured from it.
  for (const LineMark& m : marks) {
    fit.mean_lat += m.lat / n;
    fit.mean_lon += m.lon / n;
  }
  fit.offsets.reserve(marks.size());
  // Starting from NaN lets the first real offset take over in fmin and fmax. If no offset is a
  // number, the spread stays NaN and is refused below.
  double smallest = std::nan("");
  double largest = std::nan("");
  for (const LineMark& m : marks) {
    const double offset = along_track_m(fit, m.lat, m.lon);
    fit.offsets.push_back(offset);
    smallest = std::fmin(smallest, offset);  // a value that is not a number is passed over
    largest = std::fmax(largest, offset);
  }
  fit.spread_m = largest - smallest;
  if (!std::isfinite(fit.spread_m))
    return std::unexpected("The line marks cannot produce valid local geometry.");
  return fit;
}

std::expected<void, std::string> verify_line_evidence(const StartFinishLine& line,
                                                      std::span<const LineMark> marks, double spread_m,
                                                      double rotation_deg) {
  // Written as a negation so that a NaN rotation is refused too.
  if (!(std::abs(rotation_deg) <= kRotationLimitDeg)) {
    return std::unexpected(fmt::format(
        "The line may be turned at most {} degrees from square to the driving direction.", kMostRotationDeg));
  }
  std::set<std::int32_t> laps;
  for (const LineMark& m : marks) laps.insert(m.lap_number);
  // Fewer laps than marks means that some lap appears twice, which is refused even when three
  // distinct laps remain.
  if (marks.size() < kLeastLaps || laps.size() != marks.size()) {
    return std::unexpected("Painted-line evidence needs at least 3 distinct laps.");
  }
  // All pairs are compared, because the marks may come in any time order.
  for (std::size_t i = 0; i < marks.size(); ++i) {
    for (std::size_t j = i + 1; j < marks.size(); ++j) {
      const double gap = std::abs(marks[i].elapsed_s - marks[j].elapsed_s);
      if (gap <= kMarkGapLimitS) return std::unexpected(marks_too_close(gap));
    }
  }
  if (!on_globe(line.lat, line.lon) || !is_heading(line.heading_deg) || !std::isfinite(spread_m)) {
    return std::unexpected("The proposed line or spread is invalid.");
  }

  const auto fit = fit_line_marks(marks);
  if (!fit) return std::unexpected(fit.error());
  const double expected_heading = heading_in_range(fit->heading_deg + rotation_deg);
  // The difference is shifted by 180 so that agreement reads 180 and the wrap at north does no
  // harm: expected 0 against 359.99999999 gives 180.00000001, within tolerance.
  double turn = std::fmod(expected_heading - line.heading_deg + 180.0, 360.0);
  if (turn < 0.0) turn += 360.0;
  // Position is compared along the track only, since a measured line may keep the current line's
  // place across it.
  const bool disagrees =
      std::abs(turn - 180.0) > kHeadingTolerance || std::abs(fit->spread_m - spread_m) > kSpreadTolerance ||
      std::abs(along_track_m(*fit, line.lat, line.lon) - mean_offset(*fit)) > kAlongTrackTolerance;
  if (disagrees) return std::unexpected("The proposed line does not agree with its painted-line evidence.");
  if (fit->spread_m > kSpreadLimitM) return std::unexpected(spread_too_wide(fit->spread_m));
  return {};
}

}  // namespace corvale_core::start_line_measure
