#pragma once

// Laps of the library side by side: two laps with the time delta along the lap (and when each
// crossed a gate), several laps against one reference lap, the channels of several laps on one
// axis; the pickers that come first (the sessions of a track with their racing laps, and the lines
// a session on a track can draw against); and the short names shown for the drivers of sessions.
// Every operation reads only, on the caller's connection inside its hold of the library lock.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/json.hpp"
#include "base/json/time.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"
#include "compare.hpp"
#include "geo.hpp"
#include "library/gates.hpp"
#include "library/people.hpp"
#include "library/track_library.hpp"

namespace corvale_core::library {

using db::LibraryError;

// ---------------------------------------------------------------------------------------------
// Stored texts

// Whether the text is absent or holds only white space.
bool blank_or_absent(const std::optional<std::string>& text);
// The UUID of a stored id text; none when absent or not a UUID.
std::optional<Uuid> uuid_of_stored_text(const std::optional<std::string>& text);

// ---------------------------------------------------------------------------------------------
// Driver short names

// The short name shown for a session's driver: its own stored short name when not blank (trimmed),
// else the map's short name for the driver's name when that is not blank, else for the pilot text.
std::optional<std::string> resolve_driver_display_name(const DriverNameMap& names,
                                                      const std::optional<std::string>& short_name,
                                                      const std::optional<std::string>& driver_name,
                                                      const std::optional<std::string>& pilot);

// ---------------------------------------------------------------------------------------------
// Comparison errors

struct ComparisonError {
  enum class Kind { invalid, not_found, track_mismatch, library };
  Kind kind = Kind::invalid;
  std::string message;  // the answer's sentence; empty for the library kind
  std::optional<LibraryError> library;

  static ComparisonError invalid(std::string message) { return {Kind::invalid, std::move(message), {}}; }
  static ComparisonError not_found(std::string message) { return {Kind::not_found, std::move(message), {}}; }
  // `every_item_had_track`: the items lie on different tracks, rather than some having none.
  static ComparisonError track_mismatch(bool every_item_had_track);
  static ComparisonError from(LibraryError error) { return {Kind::library, {}, std::move(error)}; }
};

template <typename T>
using ComparisonResult = std::expected<T, ComparisonError>;

// 1 to 10 ids, none repeated.
std::optional<ComparisonError> check_comparison_ids(std::span<const Uuid> ids);
// Every compared item on a track, and all on the same one.
std::optional<ComparisonError> check_one_track(std::span<const std::optional<Uuid>> tracks);

// ---------------------------------------------------------------------------------------------
// Pair comparison

// The line of a pair comparison as the request gives it, in map coordinates.
struct PairGate {
  double lat = 0.0;
  double lon = 0.0;
  double heading = 0.0;
  double width = 0.0;

  friend bool operator==(const PairGate&, const PairGate&) = default;
};

// When each lap first crossed the gate, in seconds from its first sample.
struct GateTimes {
  std::optional<double> reference_s;
  std::optional<double> comparison_s;

  friend bool operator==(const GateTimes&, const GateTimes&) = default;
};

constexpr auto json_record(json::For<GateTimes>) {
  return json::record<GateTimes>("GateTimes", json::field("reference_s", &GateTimes::reference_s),
                                 json::field("comparison_s", &GateTimes::comparison_s));
}

struct LapPairComparison {
  Uuid reference_lap_id;
  Uuid comparison_lap_id;
  std::int32_t reference_lap_time_ms = 0;
  std::int32_t comparison_lap_time_ms = 0;
  double reference_span_s = 0.0;  // the last sample's seconds; 0 without telemetry
  double comparison_span_s = 0.0;
  std::vector<compare::PairComparisonPoint> points;  // empty when the laps have no length to compare
  std::optional<GateTimes> gate;                     // exactly when a gate was given; null otherwise
};

constexpr auto json_record(json::For<LapPairComparison>) {
  using R = LapPairComparison;
  using json::field;
  return json::record<R>("LapPairComparison", field("reference_lap_id", &R::reference_lap_id),
                         field("comparison_lap_id", &R::comparison_lap_id),
                         field("reference_lap_time_ms", &R::reference_lap_time_ms),
                         field("comparison_lap_time_ms", &R::comparison_lap_time_ms),
                         field("reference_span_s", &R::reference_span_s),
                         field("comparison_span_s", &R::comparison_span_s), field("points", &R::points),
                         field("gate", &R::gate));
}

// "Lap not found" for a missing lap or one of a deleted session (the ids are compared as stored
// text); both laps on one track. The same lap twice is a comparison like any other.
ComparisonResult<LapPairComparison> compare_lap_pair(db::Connection& connection, std::string_view reference,
                                                     std::string_view comparison, const std::optional<PairGate>& gate);

// ---------------------------------------------------------------------------------------------
// Delta and telemetry comparisons

struct LapDeltaComparison {
  Uuid reference_lap_id;
  std::vector<compare::LapDeltaSeries> deltas;  // one per lap other than the reference, in the given order
};

constexpr auto json_record(json::For<LapDeltaComparison>) {
  using R = LapDeltaComparison;
  return json::record<R>("LapDeltaComparison", json::field("reference_lap_id", &R::reference_lap_id),
                         json::field("deltas", &R::deltas));
}

// `align_by` is "distance" or "time" exactly; the reference is one of the laps.
ComparisonResult<LapDeltaComparison> compare_lap_deltas(db::Connection& connection, std::span<const Uuid> lap_ids,
                                                        const Uuid& reference, std::string_view align_by);

// One lap of the telemetry comparison with its points.
struct ComparedLap {
  Uuid lap_id;
  Uuid session_id;
  std::string session_date;
  std::string session_name;
  std::optional<Uuid> track_session_id;  // always none here
  std::int32_t lap_number = 0;
  std::int32_t lap_time_ms = 0;
  std::optional<std::string> driver_short_name;  // left out when absent
  std::optional<std::string> driver_name;        // left out when absent
  std::vector<compare::ComparisonPoint> data;
};

constexpr auto json_record(json::For<ComparedLap>) {
  using R = ComparedLap;
  using json::field;
  return json::record<R>("ComparedLap", field("lap_id", &R::lap_id), field("session_id", &R::session_id),
                         field("session_date", &R::session_date), field("session_name", &R::session_name),
                         field("track_session_id", &R::track_session_id), field("lap_number", &R::lap_number),
                         field("lap_time_ms", &R::lap_time_ms),
                         field("driver_short_name", &R::driver_short_name).omitted_when_absent(),
                         field("driver_name", &R::driver_name).omitted_when_absent(), field("data", &R::data));
}

struct LapTelemetryComparison {
  std::string align_by;
  std::vector<compare::CommonChannel> common_channels;
  std::vector<ComparedLap> laps;
};

constexpr auto json_record(json::For<LapTelemetryComparison>) {
  using R = LapTelemetryComparison;
  return json::record<R>("LapTelemetryComparison", json::field("align_by", &R::align_by),
                         json::field("common_channels", &R::common_channels), json::field("laps", &R::laps));
}

// Whether the telemetry comparison reads the laps' points, or gives the common channels and the laps
// alone (what a channel menu needs, without the telemetry read of every channel).
enum class LapPoints { read, left_out };

// The channels common to the laps' sessions (only the requested ones when keys are given) and each
// lap's points, re-phased to start where the reference lap (else the first) starts.
ComparisonResult<LapTelemetryComparison> compare_lap_telemetry(db::Connection& connection,
                                                               std::span<const Uuid> lap_ids,
                                                               const std::optional<Uuid>& reference,
                                                               const std::optional<std::vector<std::string>>& channels,
                                                               std::string_view align_by,
                                                               LapPoints points = LapPoints::read);

// ---------------------------------------------------------------------------------------------
// Lap picker

struct RacingLap {
  Uuid id;
  std::int32_t lap_number = 0;
  std::int32_t lap_time_ms = 0;

  friend bool operator==(const RacingLap&, const RacingLap&) = default;
};

constexpr auto json_record(json::For<RacingLap>) {
  return json::record<RacingLap>("RacingLap", json::field("id", &RacingLap::id),
                                 json::field("lap_number", &RacingLap::lap_number),
                                 json::field("lap_time_ms", &RacingLap::lap_time_ms));
}

// A session offered for comparison. Its start instant fails the writing when its year lies
// outside 0 to 9999.
struct ComparableSession {
  Uuid id;
  std::string date;
  std::string name;
  std::string track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::optional<std::string> driver_short_name;
  std::optional<std::string> pilot;
  std::optional<std::string> session_type;
  std::optional<std::string> kart_profile_name;  // always none in this list
  std::optional<std::string> session_time;
  std::optional<DateTime> start_utc;               // always none in this list
  std::optional<std::int32_t> utc_offset_minutes;  // always none in this list
  std::optional<std::string> kart_class;           // `class`
  std::uint64_t lap_count = 0;                     // racing laps with a positive time
  std::optional<std::int32_t> best_lap_time_ms;
  std::optional<Uuid> best_lap_id;
  std::vector<RacingLap> racing_laps;  // by lap number
  std::optional<std::string> label;
};

constexpr auto json_record(json::For<ComparableSession>) {
  using R = ComparableSession;
  using json::field;
  return json::record<R>(
      "ComparableSession", field("id", &R::id), field("date", &R::date), field("name", &R::name),
      field("track_name", &R::track_name), field("track_city", &R::track_city),
      field("track_short_name", &R::track_short_name), field("driver_short_name", &R::driver_short_name),
      field("pilot", &R::pilot), field("session_type", &R::session_type),
      field("kart_profile_name", &R::kart_profile_name), field("session_time", &R::session_time),
      field("start_utc", &R::start_utc), field("utc_offset_minutes", &R::utc_offset_minutes),
      field("class", &R::kart_class), field("lap_count", &R::lap_count),
      field("best_lap_time_ms", &R::best_lap_time_ms), field("best_lap_id", &R::best_lap_id),
      field("racing_laps", &R::racing_laps), field("label", &R::label));
}

struct ComparableSessions {
  std::vector<ComparableSession> sessions;  // newest first
};

constexpr auto json_record(json::For<ComparableSessions>) {
  return json::record<ComparableSessions>("ComparableSessions",
                                          json::field("sessions", &ComparableSessions::sessions));
}

// The live sessions of the track (its id as given, compared as stored text) with their racing laps.
std::expected<ComparableSessions, LibraryError> list_comparable_sessions(db::Connection& connection,
                                                                         std::string_view track_id);

// ---------------------------------------------------------------------------------------------
// Gate picker

// What a session on a track can draw its gates against: the track's own gates, the ends of the
// session's sectors, moved into map coordinates by the session's GPS shift, and the track's
// corners by number.
struct GateOptionSources {
  std::vector<Gate> gates;  // none when the track's id is no UUID
  std::vector<SectorBoundary> sector_ends;
  std::vector<CornerRecord> corners;
};

// The sector ends of a session in map coordinates: each boundary moved by the session's GPS offset
// when both offset values are present and finite, else as stored.
std::vector<SectorBoundary> shifted_sector_ends(std::vector<SectorBoundary> boundaries,
                                                std::optional<double> offset_lat, std::optional<double> offset_lon);

// The refusal of a session that is not on the requested track (also one without a track).
inline constexpr std::string_view kSessionNotOnTrack = "the session does not belong to the requested track";

// None when the session does not exist or is deleted; the schema error kSessionNotOnTrack when the
// session's track is not the given one.
std::expected<std::optional<GateOptionSources>, LibraryError> read_gate_options(db::Connection& connection,
                                                                               std::string_view track_id,
                                                                               std::string_view session_id);

// The track's usable corners sorted by number (stable); none stored or unreadable: empty.
std::expected<std::vector<CornerRecord>, LibraryError> read_track_corner_list(db::Connection& connection,
                                                                             std::string_view track_id);

}  // namespace corvale_core::library
