#pragma once

// The answers the local API gives about stored tracks, in the shapes of the cloud's answers: a
// track's info with its correction targets, its sector definitions, its corners, the lists of
// driven and known tracks, the name search and the trace of the fastest local lap. Also the
// writes of the sector sync.
//
// Reads only (except the two sector writes), one statement at a time on the caller's connection
// under the library lock; no savepoint of its own. JSON objects are built as maps, so their
// members come out in ascending byte order of their names; a non-finite real becomes null.
// Unreadable stored JSON texts never fail a read: they count as absent.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "geo.hpp"

namespace corvale_core::library {

using db::LibraryError;

inline constexpr std::string_view kTrackLibraryLogTarget = "corvale_core::library::track_library";

// ---------------------------------------------------------------------------------------------
// Sector definitions

// The stored text as a JSON object; anything else is none after one WARN event.
std::optional<json::JsonValue> parse_stored_sector_definition(std::string_view track_id, std::string_view text);

// Whether two user ids name the same user: equal UUIDs, or, when either is no UUID, the same
// length and equal ignoring ASCII case.
bool same_user_id(std::string_view a, std::string_view b);

// Outer none: the track has no row. Inner none: it has no definition this computer may show (none
// stored, unreadable, or one of another user than the current account).
std::expected<std::optional<std::optional<json::JsonValue>>, LibraryError> read_track_sector_definition(
    db::Connection& connection, std::string_view track_id);

// None when the track has no row; else the shared definition, else the own definition when it is
// for everyone, else null.
std::expected<std::optional<json::JsonValue>, LibraryError> read_default_sector_definition(
    db::Connection& connection, std::string_view track_id);

// None when the track has no row; else the definition that may be shown, or null.
std::expected<std::optional<json::JsonValue>, LibraryError> read_track_sectors(db::Connection& connection,
                                                                               std::string_view track_id);

// Writes (or clears) the column; whether a row changed. A definition that cannot be written as JSON
// is refused with the schema kind and nothing is written.
std::expected<bool, LibraryError> write_track_sectors(db::Connection& connection, std::string_view track_id,
                                                      const std::optional<SectorDefinitionResponse>& definition);
std::expected<bool, LibraryError> write_track_shared_sectors(db::Connection& connection, std::string_view track_id,
                                                             const std::optional<SectorDefinitionResponse>& definition);

std::expected<std::uint64_t, LibraryError> count_shared_sector_tracks(db::Connection& connection);

// The primary tracks of the live sessions' tracks, in the order of first appearance by track id.
std::expected<std::vector<std::string>, LibraryError> list_primary_tracks_with_sessions(db::Connection& connection);

// The boundary lines of the sector definition of a session's primary track, or none.
std::expected<std::optional<std::vector<SectorBoundary>>, LibraryError> read_track_sector_boundaries(
    db::Connection& connection, std::string_view session_id);

// ---------------------------------------------------------------------------------------------
// Corners

struct CornerRecord {
  std::int32_t corner_number = 0;
  std::optional<std::string> name;
  double gps_lat = 0.0;
  double gps_lon = 0.0;

  bool operator==(const CornerRecord&) const = default;
};

// None when the track has no row; else the stored corners sorted by corner number (items without an
// integer number first, stored order kept among equals), an empty array when none read.
std::expected<std::optional<json::JsonValue>, LibraryError> read_track_corners(db::Connection& connection,
                                                                               std::string_view track_id);

// A usable corner: a 32-bit integer number and numeric gps_lat and gps_lon; none otherwise.
std::optional<CornerRecord> read_corner_record(const json::JsonValue& value);

// ---------------------------------------------------------------------------------------------
// Track info

// The footprint member: null without a state; a seeded footprint's values; any other state alone
// with null values.
json::JsonValue footprint_to_json(const std::optional<std::string>& state, const std::optional<std::string>& points,
                                  std::optional<double> lap_m, std::optional<double> radius_m,
                                  std::optional<std::int64_t> sessions, std::optional<std::int64_t> single_device);

// One row of the track info query as the answer object without `correction_targets`.
std::expected<json::JsonValue, db::Error> track_detail_to_json(const db::Row& row, bool has_sectors);

// One row of the correction-target query as its JSON object.
std::expected<json::JsonValue, db::Error> read_correction_target_row(const db::Row& row);

// The track info answer, or none when the track has no row.
std::expected<std::optional<json::JsonValue>, LibraryError> read_track_info(db::Connection& connection,
                                                                            std::string_view track_id);

// ---------------------------------------------------------------------------------------------
// Lists, search and trace

std::expected<json::JsonValue, db::Error> read_my_track_row(const db::Row& row);
std::expected<json::JsonValue, db::Error> read_known_track_row(const db::Row& row);

// The tracks with live, unarchived sessions, latest visit first, then by name (then by id). Each
// track's figures (its sessions, best lap, last day) are kept with the connection, and after a
// change worked out again for the tracks it moved alone.
std::expected<json::JsonValue, LibraryError> list_my_tracks(db::Connection& connection);

// The same list read afresh from every session and lap.
std::expected<json::JsonValue, LibraryError> read_my_tracks_in_full(db::Connection& connection);

// Brings the figures kept from before a change up to date for the tracks it moved; true where the
// figures kept are then those of the library as it stands.
bool bring_kept_track_figures_up_to_date(db::Connection& connection);

// Starts working the list's figures out beside, once a process, where `connection` keeps none (as
// after a start), without waiting: the first list then takes them, or waits for the rest.
void start_track_figures_beside(db::Connection& connection);

// The known tracks (primary, and listed by the current pass or driven here), by name.
std::expected<json::JsonValue, LibraryError> list_known_tracks(db::Connection& connection);

// The known tracks whose lower-cased name holds the trimmed, lower-cased query, at most
// min(limit, 100); a query shorter than 2 characters, or limit 0, finds nothing without reading.
std::expected<json::JsonValue, LibraryError> search_tracks(db::Connection& connection, std::string_view query,
                                                           std::uint64_t limit);

// One stored GPS point of a session, as far as the trace needs it.
struct TracePointSource {
  std::uint32_t lap_number = 0;
  double elapsed_s = 0.0;
  double lat = 0.0;
  double lon = 0.0;
};

// The session reads' stored track points of a session in stored order; none when the session has
// no stored telemetry.
using SessionTrackPointsReader = std::function<std::expected<std::optional<std::vector<TracePointSource>>, LibraryError>(
    db::Connection&, std::string_view session_id)>;

// The trace points of one lap: its points off (0, 0), with their time from the first in whole
// milliseconds (halves away from zero).
json::JsonValue trace_points_json(const std::vector<TracePointSource>& points, std::uint32_t lap_number);

// None when the track has no row; else {points, track_id} of the fastest valid racing lap here.
std::expected<std::optional<json::JsonValue>, LibraryError> read_track_trace(
    db::Connection& connection, std::string_view track_id, const SessionTrackPointsReader& read_session_track_points);

}  // namespace corvale_core::library
