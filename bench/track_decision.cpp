// The track decision of one imported session: a 30-lap session at 20 Hz GPS against 50 cached
// tracks, 5 of them with footprints near the session. The whole decision (position, candidates,
// racing flags, trace laps, trace, decision) should take under 50 ms on one core; the shape
// evidence of one footprint candidate is timed on its own.

#include <benchmark/benchmark.h>

#include <vector>

#include "lap_classifier.hpp"
#include "lap_validity.hpp"
#include "testkit/gps_laps.hpp"
#include "track_identity.hpp"
#include "track_shape.hpp"

namespace {

namespace ti = corvale_core::track_identity;
namespace lv = corvale_core::lap_validity;

const testkit::GeoPoint kCentre{45.5, 9.2};

struct Scenario {
  testkit::TrackOutline outline = testkit::TrackOutline::oval(kCentre, 350, 90);
  corvale_core::ParsedSession session;
  std::vector<ti::CachedTrack> cached;

  Scenario() {
    testkit::SessionSpec spec{.outline = outline, .laps = testkit::racing_laps(30, 48.0), .rate_hz = 20.0, .noise_m = 1.0};
    spec.laps.front().kind = testkit::LapKind::out_lap;
    spec.laps.back().kind = testkit::LapKind::in_lap;
    session = generate_session(spec);

    // Five footprints near the session: its own track, the same loop reversed, a shifted copy,
    // a longer layout next door and a figure-eight.
    const auto eight = testkit::TrackOutline::figure_eight(testkit::offset(kCentre, 600, 0), 250);
    const auto longer = testkit::TrackOutline::oval(testkit::offset(kCentre, 0, 900), 500, 120);
    cached.push_back(testkit::cached_track(1, "Home", kCentre, testkit::synthetic_footprint(outline)));
    cached.push_back(testkit::cached_track(2, "Reversed", kCentre, testkit::synthetic_footprint(outline.reversed())));
    cached.push_back(testkit::cached_track(3, "Shifted", kCentre, testkit::synthetic_footprint(outline.shifted(45, 0))));
    cached.push_back(testkit::cached_track(4, "Longer", longer.origin(), testkit::synthetic_footprint(longer)));
    cached.push_back(testkit::cached_track(5, "Eight", eight.origin(), testkit::synthetic_footprint(eight)));
    // Forty-five tracks farther away, every other one with a footprint.
    for (std::uint8_t i = 0; i < 45; ++i) {
      const auto at = testkit::offset(kCentre, 20'000.0 + 7'000.0 * i, 3'000.0 * (i % 7));
      std::optional<ti::TrackFootprint> footprint;
      if (i % 2 == 0) footprint = testkit::synthetic_footprint(testkit::TrackOutline::oval(at, 300, 80));
      cached.push_back(testkit::cached_track(static_cast<std::uint8_t>(10 + i), "Far " + std::to_string(i), at, footprint));
    }
  }
};

const Scenario& scenario() {
  static const Scenario s;
  return s;
}

// What an import runs to decide the session's track, short of the library reads.
ti::TrackDecisionResult decide(const Scenario& s) {
  const auto first_fix = corvale_core::track_shape::settle_import_session_position(std::nullopt, s.session.laps);
  std::vector<ti::CachedTrack> near;
  if (first_fix) near = ti::rank_track_candidates(s.cached, *first_fix);
  return ti::decide_track_identity(ti::parsed_session_decision_input(s.session.laps, first_fix, near));
}

void BM_ImportTrackDecision(benchmark::State& state) {
  const Scenario& s = scenario();
  // The shifted copy of the track is unsure and near, so the home track is suggested by shape.
  const auto check = decide(s);
  const auto* suggested = std::get_if<ti::TrackDecision::Suggest>(&check.first.value);
  if (!suggested || suggested->track_id != s.cached.front().track.id || check.second != ti::TrackDecisionCase::E) {
    state.SkipWithError("the session's own track is not suggested");
  }
  for (auto _ : state) benchmark::DoNotOptimize(decide(s));
}
BENCHMARK(BM_ImportTrackDecision)->Unit(benchmark::kMillisecond);

void BM_SessionTrace(benchmark::State& state) {
  const Scenario& s = scenario();
  for (auto _ : state) {
    const auto racing = corvale_core::lap_classifier::classify_laps_for_track_decision(s.session.laps);
    benchmark::DoNotOptimize(lv::project_session_trace(lv::collect_trace_laps(s.session.laps, racing)));
  }
}
BENCHMARK(BM_SessionTrace)->Unit(benchmark::kMillisecond);

// One footprint candidate: its distance field, the trace's alignment and both loop coverages.
void BM_ShapeEvidencePerCandidate(benchmark::State& state) {
  const Scenario& s = scenario();
  const auto racing = corvale_core::lap_classifier::classify_laps_for_track_decision(s.session.laps);
  const auto trace = *lv::project_session_trace(lv::collect_trace_laps(s.session.laps, racing));
  const auto& footprint = *s.cached[static_cast<std::size_t>(state.range(0))].footprint;
  for (auto _ : state) benchmark::DoNotOptimize(ti::shape_evidence(trace, footprint));
}
BENCHMARK(BM_ShapeEvidencePerCandidate)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace
