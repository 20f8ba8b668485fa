#pragma once

// On which known track a session was driven: candidate tracks with their footprints and
// distances, the footprint's distance field and the trace's alignment onto it, the loop
// comparison that judges a trace and a footprint the same loop or not, and the decision that
// weighs distances, shapes and an optional name or chosen track. Pure functions.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/value.hpp"
#include "base/uuid.hpp"
#include "lap_validity.hpp"
#include "parser.hpp"
#include "track_row.hpp"

namespace corvale_core {

// One stored lap's telemetry: a series per channel key, one value per sample ("time" holds each
// sample's time in seconds). A series may be missing or shorter than the sample count.
struct ChannelSeriesMap {
  std::map<std::string, std::vector<double>, std::less<>> channels;
  Uuid lap_id;
  std::uint64_t sample_count = 0;

  // The series of a channel, or none.
  const std::vector<double>* find(std::string_view key) const;
};

}  // namespace corvale_core

namespace corvale_core::track_identity {

using lap_validity::GeoPoint;
using lap_validity::LocalPoint;
using lap_validity::SessionTrace;
using lap_validity::TraceLap;

// ---------------------------------------------------------------------------------------------
// Footprints and candidates

// The outline of where a track's sessions were driven, with its lap length, the radius used as
// coverage tolerance, and how many sessions (from one device or several) it rests on.
struct TrackFootprint {
  std::vector<GeoPoint> points;  // at least 3, in driving order
  double lap_m = 0.0;
  double radius_m = 0.0;
  std::int64_t sessions = 0;
  bool single_device = false;

  bool operator==(const TrackFootprint&) const = default;
};

// A stored track with its usable footprint (none when it has none or it does not read), as the
// track library hands it to a decision.
struct CachedTrack {
  TrackRow track;
  std::optional<TrackFootprint> footprint;
  bool several_layouts = false;  // footprint state "several_layouts"
};

// A known track as the decision sees it.
struct TrackCandidate {
  std::string name;
  std::optional<TrackFootprint> footprint;
  Uuid track_id;
  double lat = 0.0;  // reference position
  double lon = 0.0;
  bool several_layouts = false;  // never linked by distance alone

  bool operator==(const TrackCandidate&) const = default;
};

struct NearCandidate {
  const TrackCandidate* candidate = nullptr;
  double distance_m = 0.0;
};

inline constexpr double kNearRadiusM = 3'000.0;
// Tracks whose reference position lies farther from a session are never its candidates.
inline constexpr double kRankRadiusM = 10'000.0;

// Checks a footprint's points (a JSON array of [lat, lon] number pairs, at least 3) and values;
// the error is the first failing check's text.
std::expected<TrackFootprint, std::string> read_footprint_points_json(const json::JsonValue& points,
                                                                      std::optional<double> lap_m,
                                                                      std::optional<double> radius_m,
                                                                      std::optional<std::int64_t> sessions,
                                                                      std::optional<bool> single_device);

std::vector<TrackCandidate> collect_track_candidates(std::span<const CachedTrack> rows);

// The distance from the fix to the track's reference position, lowered to its nearest footprint
// point, so a track whose outline passes close to the fix is near.
double candidate_distance_m(const TrackCandidate& candidate, GeoPoint fix);

// The candidates within 3,000 m of the fix (inclusive), in candidate order, with their distances.
std::vector<NearCandidate> near_candidates(std::span<const TrackCandidate> candidates, GeoPoint fix);

// The stored tracks that could be meant by a session at this position, nearest first: reference
// position within 10,000 m and candidate distance within 3,000 m (both inclusive); equal
// distances in the order of the track ids' bytes.
std::vector<CachedTrack> rank_track_candidates(std::vector<CachedTrack> tracks, GeoPoint position);

// ---------------------------------------------------------------------------------------------
// Stored GPS inputs of a stored session's decision

// A stored lap's id, type ("" when none) and validity (false when none), in lap-number order.
struct StoredLapRow {
  std::string id;
  std::string lap_type;
  bool is_valid = false;
};

struct FlaggedLap {
  const ChannelSeriesMap* lap = nullptr;
  bool racing_and_valid = false;
};

// Whether the lap's row says it is a valid racing lap.
bool racing_and_valid(const ChannelSeriesMap& lap, std::span<const StoredLapRow> rows);

// The trace laps of a stored session: the flagged laps with positions and a time, measured from
// the earliest lap start.
std::vector<TraceLap> stored_trace_laps(std::span<const FlaggedLap> laps);

// The usable fixes of the laps with these ids, lap after lap, from at most `limit` ids.
std::vector<GeoPoint> stored_lap_fixes(std::span<const Uuid> lap_ids, std::span<const ChannelSeriesMap> laps,
                                       std::optional<std::size_t> limit);

// The texts that read as hyphenated ids, in order.
std::vector<Uuid> parse_lap_ids(std::span<const std::string> texts);

// The sections of a track's detail that this program cannot answer, "sectors" left out on request.
std::vector<std::string_view> unavailable_track_sections(bool leave_out_sectors);

// ---------------------------------------------------------------------------------------------
// Distance field and trace alignment

// A grid around a footprint's outline whose nodes hold their distance from it: exact near the
// outline, a chamfer estimate farther out.
struct DistanceField {
  GeoPoint origin;                  // the footprint's first point; positions are projected about it
  std::vector<LocalPoint> outline;  // the footprint projected, same order
  double x0 = 0.0;                  // node (0, 0)
  double y0 = 0.0;
  double cell_m = 0.0;
  std::size_t columns = 0;
  std::size_t rows = 0;
  std::vector<double> values;  // row by row: index = row * columns + column
};

struct Shift {
  double dx = 0.0;
  double dy = 0.0;

  bool operator==(const Shift&) const = default;
};

DistanceField footprint_distance_field(const TrackFootprint& footprint, double margin_m);

// A point's distance from the outline as the field sees it; outside the grid, the distance to
// the grid's edge is added.
double field_distance_m(const DistanceField& field, LocalPoint p);

// The mean over the shifted points of their field distance capped at cap_m (NaN counts as cap).
double mean_capped_distance(std::span<const LocalPoint> points, const DistanceField& field, Shift shift, double cap_m);

// The shift within radius_m that brings the points closest to the outline, searched coarse to
// fine; of equal scores the shift nearer to (0, 0).
Shift best_trace_shift(std::span<const LocalPoint> points, const DistanceField& field, double radius_m = 60.0,
                       double step_m = 3.0, double cap_m = 30.0);

// The trace projected about the field's origin, and its best shift onto the outline.
std::pair<std::vector<LocalPoint>, Shift> align_trace_to_field(const SessionTrace& trace, const DistanceField& field);

// ---------------------------------------------------------------------------------------------
// Loop coverage and the shape verdict

enum class LoopDirection { Clockwise, CounterClockwise, Unknown };
enum class ShapeVerdict { Match, Mismatch, Unsure };

std::string_view to_text(LoopDirection direction);
std::string_view to_text(ShapeVerdict verdict);

struct ShapeEvidence {
  double footprint_coverage = 0.0;  // share of footprint points the shifted trace covers
  double footprint_gap_m = 0.0;     // longest uncovered stretch of the footprint
  double trace_gap_m = 0.0;         // longest stretch of the trace the footprint leaves uncovered
  double far_share = 0.0;           // share of trace points over 75 m from every footprint point
  double lap_length_diff = 0.0;     // |trace length - lap_m| / lap_m
  double shift_x_m = 0.0;
  double shift_y_m = 0.0;
  double shift_m = 0.0;
  double tolerance_m = 0.0;
  ShapeVerdict verdict = ShapeVerdict::Unsure;
  LoopDirection trace_direction = LoopDirection::Unknown;
  LoopDirection footprint_direction = LoopDirection::Unknown;
  ShapeVerdict geometry = ShapeVerdict::Unsure;  // before the directions are weighed
};

struct LoopCoverage {
  double coverage = 0.0;
  std::vector<bool> covered;  // one per point of the walked loop
};

// Walks loop a from an anchor and matches it monotonically onto loop b; a point is covered when
// its matched distance is within tolerance_m.
LoopCoverage loop_coverage(std::span<const LocalPoint> a, std::span<const LocalPoint> b, double tolerance_m);

// The longest run of uncovered points of the closed loop, in metres.
double longest_uncovered_m(std::span<const LocalPoint> a, const std::vector<bool>& covered);

LoopDirection loop_direction(std::span<const GeoPoint> points);

ShapeEvidence compare_loop_shapes(const SessionTrace& trace, const TrackFootprint& footprint, const DistanceField& field);
ShapeEvidence shape_evidence(const SessionTrace& trace, const TrackFootprint& footprint);

// ---------------------------------------------------------------------------------------------
// Track decision

struct KnownTrackName {
  std::string name;
  Uuid track_id;
};

struct TrackClaim {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Name {
    std::string text;
    bool operator==(const Name&) const = default;
  };
  struct Chosen {
    TrackCandidate track;
    bool operator==(const Chosen&) const = default;
  };
  std::variant<None, Name, Chosen> value;
};

struct TrackDecisionInput {
  std::optional<GeoPoint> first_fix;
  TrackClaim claim;
  std::vector<KnownTrackName> known_names;
  std::optional<SessionTrace> trace;
  std::optional<std::vector<TrackCandidate>> candidates;  // absent is not the same as empty
};

enum class LinkBasis { Shape, Distance };

struct TrackBasis {
  struct Name {
    bool without_gps = false;
    bool operator==(const Name&) const = default;
  };
  struct Shape {
    bool operator==(const Shape&) const = default;
  };
  struct Distance {
    bool operator==(const Distance&) const = default;
  };
  std::variant<Name, Shape, Distance> value;

  bool operator==(const TrackBasis&) const = default;
};

struct TrackConflict {
  struct GpsOnOtherTrack {
    Uuid track_id;
    bool operator==(const GpsOnOtherTrack&) const = default;
  };
  struct FarFromChosen {
    double distance_m = 0.0;
    bool operator==(const FarFromChosen&) const = default;
  };
  struct ShapeContradictsChosen {
    bool operator==(const ShapeContradictsChosen&) const = default;
  };
  std::variant<GpsOnOtherTrack, FarFromChosen, ShapeContradictsChosen> value;

  bool operator==(const TrackConflict&) const = default;
};

struct TrackDecision {
  struct Link {
    Uuid track_id;
    LinkBasis basis = LinkBasis::Distance;
    double distance_m = 0.0;
    bool operator==(const Link&) const = default;
  };
  struct Suggest {
    Uuid track_id;
    TrackBasis basis;
    bool operator==(const Suggest&) const = default;
  };
  struct Mark {
    TrackConflict conflict;
    bool operator==(const Mark&) const = default;
  };
  struct Nothing {
    bool operator==(const Nothing&) const = default;
  };
  std::variant<Nothing, Link, Suggest, Mark> value;

  bool operator==(const TrackDecision&) const = default;
};

// The rule that decided.
enum class TrackDecisionCase { A, B, C, D, E, F, G, H, I, NoCandidateList };

using TrackDecisionResult = std::pair<TrackDecision, TrackDecisionCase>;

// The log forms: Link { track_id: …, basis: Shape, distance_m: 412.5 }, Suggest { track_id: …,
// basis: Name { without_gps: true } }, Mark(FarFromChosen { distance_m: 2500.0 }), Nothing; a
// case as its letter or "NoCandidateList".
std::string to_string(const TrackDecision& decision);
std::string_view to_text(TrackDecisionCase decision_case);

TrackDecisionResult decide_track_identity(const TrackDecisionInput& input);
TrackDecisionResult decide_track_by_gps(const TrackDecisionInput& input);
TrackDecision decide_track_by_name(std::span<const KnownTrackName> known_names, std::string_view normalized_name,
                                   bool first_fix_present);
TrackDecision check_chosen_track(const TrackDecisionInput& input, const TrackCandidate& chosen);

// A lower-case, accent-free, single-spaced form of a name for comparing names.
std::string normalize_track_name(std::string_view text);

bool name_matches_other_track(std::span<const TrackCandidate> candidates, std::span<const KnownTrackName> known_names,
                              const Uuid& linked_track_id, std::string_view normalized_name);

// The GPS part of a decision's input for a session being imported: its settled position, the
// candidates made of the cached tracks near it (as the track library ranked them), and, only when
// some candidate has a footprint, the trace of its valid racing laps. No claim, no known names.
TrackDecisionInput parsed_session_decision_input(std::span<const ParsedLap> laps, std::optional<GeoPoint> first_fix,
                                                 std::span<const CachedTrack> near_tracks);

// The same for a stored session, from its laps' telemetry flagged racing and valid.
TrackDecisionInput stored_session_decision_input(std::span<const FlaggedLap> laps, std::optional<GeoPoint> first_fix,
                                                 std::span<const CachedTrack> near_tracks);

}  // namespace corvale_core::track_identity
