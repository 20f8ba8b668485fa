/*
 * Maps video times to session times through anchor points and judges how much of the racing laps a
 * video covers. validate_sync_points checks a set of anchors, video_to_session_time interpolates
 * between them, and session_span_of_video maps both ends of a video and clips them to the session.
 * racing_lap_coverage then compares that span with the laps.
 */
#include "alignment.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/numeric.hpp"

namespace corvale_core::alignment {

std::expected<void, std::string> validate_sync_points(std::span<const Anchor> points) {
  const bool all_finite = std::ranges::all_of(
      points, [](const Anchor& p) { return std::isfinite(p.elapsed_s) && std::isfinite(p.video_s); });
  if (!all_finite) return std::unexpected("each sync point must be a finite time");
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Anchor& before = points[i - 1];
    const Anchor& after = points[i];
    // Strict growth in both times keeps the divisor in video_to_session_time above zero. The order
    // is checked as given, without sorting.
    if (!(after.elapsed_s > before.elapsed_s) || !(after.video_s > before.video_s)) {
      return std::unexpected("each sync point must move forward in both the video and the session");
    }
  }
  return {};
}

std::optional<double> video_to_session_time(std::span<const Anchor> points, double video_s) {
  if (points.empty()) return std::nullopt;
  std::vector<Anchor> sorted(points.begin(), points.end());
  std::ranges::stable_sort(sorted, numeric::total_order_less, &Anchor::video_s);
  // A single anchor fixes only the offset, so both clocks are taken to run at the same rate.
  if (sorted.size() == 1) return video_s - sorted[0].video_s + sorted[0].elapsed_s;

  const auto after = std::ranges::find_if(sorted, [&](const Anchor& p) { return p.video_s > video_s; });
  std::size_t b = 0;
  // Times before the first or after the last anchor extend the nearest segment.
  if (after == sorted.begin()) {
    b = 1;
  } else if (after == sorted.end()) {
    b = sorted.size() - 1;
  } else {
    b = static_cast<std::size_t>(after - sorted.begin());
  }
  const Anchor& lo = sorted[b - 1];
  const Anchor& hi = sorted[b];
  // With anchors at video 0, session 10 and video 100, session 210, video 25 gives 25 * 2 + 10 =
  // 60.
  return (video_s - lo.video_s) * ((hi.elapsed_s - lo.elapsed_s) / (hi.video_s - lo.video_s)) + lo.elapsed_s;
}

std::optional<TimeSpan> session_span_of_video(std::span<const Anchor> points, double video_start_s,
                                              double video_end_s, double session_end_s) {
  const std::optional<double> mapped_start = video_to_session_time(points, video_start_s);
  const std::optional<double> mapped_end = video_to_session_time(points, video_end_s);
  if (!mapped_start || !mapped_end) return std::nullopt;
  const double start = *mapped_start > 0.0 ? *mapped_start : 0.0;
  const double end = std::fmin(*mapped_end, session_end_s);  // a NaN yields to the other value
  // Also drops a video that lies wholly outside the session.
  if (!(end > start)) return std::nullopt;
  return TimeSpan{start, end};
}

std::string_view to_text(Coverage coverage) {
  switch (coverage) {
    case Coverage::Partial:
      return "partial";
    case Coverage::Full:
      return "full";
    case Coverage::None:
      break;
  }
  return "none";
}

Coverage racing_lap_coverage(const std::optional<TimeSpan>& span, std::span<const TimeSpan> laps) {
  // all_of is true for an empty list, so without this test no laps would count as full coverage.
  if (!span || laps.empty()) return Coverage::None;
  const bool all_inside = std::ranges::all_of(
      laps, [&](const TimeSpan& lap) { return lap.start >= span->start && lap.end <= span->end; });
  if (all_inside) return Coverage::Full;
  // A lap that only touches the span's edge does not overlap: a span of 10 to 100 and a lap of 100
  // to 150 give None.
  const bool any_overlap = std::ranges::any_of(
      laps, [&](const TimeSpan& lap) { return lap.end > span->start && lap.start < span->end; });
  return any_overlap ? Coverage::Partial : Coverage::None;
}

}  // namespace corvale_core::alignment
