#pragma once

// The one-row reads that the lap comparisons, the comparison context, the gate options and the
// session peaks run before they compute anything: a compared lap, a lap of a pair, a session's
// track and GPS offset, a track's stored corners, one session of the comparison context, and the
// count of a session's racing laps. Each prepares its statement through the connection's cache,
// binds its one parameter as text, reads the first row and nothing else. No row gives none (the
// caller decides what a missing lap or session means); a stored value that does not read fails
// the read with the database kind of LibraryError. Reads only, inside the caller's library step.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/db/statement.hpp"
#include "base/json/value.hpp"
#include "base/uuid.hpp"

namespace corvale_core::library {

using db::LibraryError;

// One lap of a delta or telemetry comparison.
struct CompareLapRow {
  Uuid lap_id;
  Uuid session_id;
  std::string session_date;
  std::string session_name;
  std::optional<Uuid> track_id;  // none also when the stored text is not a UUID
  std::int32_t lap_number = 0;
  std::int32_t lap_time_ms = 0;
  std::optional<std::string> pilot;
  std::optional<std::string> driver_name;
  std::optional<std::string> driver_short_name;
};

// One lap of a pair comparison.
struct PairLapRow {
  Uuid lap_id;
  std::int32_t lap_number = 0;
  std::int32_t lap_time_ms = 0;
  std::optional<Uuid> track_id;  // none also when the stored text is not a UUID
  std::optional<double> gps_offset_lat;
  std::optional<double> gps_offset_lon;
};

// A session as the gate options read it: a session without a track fails the read.
struct GateSessionRow {
  std::string track_id;
  std::optional<double> gps_offset_lat;
  std::optional<double> gps_offset_lon;
};

// One session of the comparison context. Texts that should be a UUID or JSON but are not read as
// none; `recording_time` is the `time` text of the session's metadata.
struct ContextSessionRow {
  Uuid id;
  std::string name;
  std::optional<std::string> pilot;
  std::optional<Uuid> track_id;
  std::optional<std::string> session_type;
  std::optional<std::string> time_sync_fidelity;
  std::optional<std::int64_t> sync_offset_ms;
  std::optional<std::string> sync_offset_source;
  std::int64_t lap_count = 0;
  std::optional<Uuid> best_lap_id;  // the fastest valid racing lap with a time, the lower number on ties
  std::optional<double> track_lat;
  std::optional<double> track_lon;
  std::optional<double> sync_offset_confidence;
  std::optional<json::JsonValue> sync_offset_evidence;
  std::optional<std::string> time_base_provenance;
  std::optional<std::string> recording_time;
  std::optional<std::string> track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> session_date;
  std::optional<std::string> kart_class;  // `class`
  std::optional<std::string> driver_name;
  std::optional<std::string> driver_short_name;
  std::optional<std::string> track_short_name;
};

// A lap of a live session, by its id.
std::expected<std::optional<CompareLapRow>, LibraryError> query_compared_lap_row(db::Connection& connection,
                                                                                 const Uuid& lap_id);

// A lap of a live session, by the id text as the request gave it.
std::expected<std::optional<PairLapRow>, LibraryError> query_pair_lap_row(db::Connection& connection,
                                                                          std::string_view lap_id);

// A live session's track and GPS offset.
std::expected<std::optional<GateSessionRow>, LibraryError> query_gate_session_row(db::Connection& connection,
                                                                                  std::string_view session_id);

// The track's stored corners text; none for an unknown track or NULL.
std::expected<std::optional<std::string>, LibraryError> query_track_corners_row(db::Connection& connection,
                                                                                std::string_view track_id);

// A live session with its track's place and its lap figures.
std::expected<std::optional<ContextSessionRow>, LibraryError> query_context_session_row(db::Connection& connection,
                                                                                        const Uuid& session_id);

// The number of the session's "racing" laps (0 for a session without laps).
std::expected<std::int64_t, LibraryError> count_racing_laps(db::Connection& connection, std::string_view session_id);

}  // namespace corvale_core::library
