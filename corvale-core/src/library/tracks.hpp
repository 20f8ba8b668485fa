#pragma once

// The stored tracks: the descriptive part of a track row and its naming facts, the footprint and
// the alias that the cloud sends with a track, the alias chain to the primary track, the listing
// passes with their neighbour links, and the tracks an import may be matched to.
//
// Every operation runs on the caller's connection inside the caller's library step; the writes run
// inside the track sync's transaction and open no savepoint of their own. Database failures come
// back as the database kind of LibraryError.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "base/uuid.hpp"
#include "scope.hpp"
#include "track_identity.hpp"
#include "track_row.hpp"

namespace corvale_core::library {

using db::LibraryError;
using track_identity::CachedTrack;
using CachedFootprint = track_identity::TrackFootprint;

inline constexpr std::string_view kTracksLogTarget = "corvale_core::library::tracks";

// ---------------------------------------------------------------------------------------------
// Track rows

// The columns of a whole track row, spliced after "SELECT "; positions 0 to 14 are fixed.
inline constexpr std::string_view TRACK_COLUMNS =
    "id, name, lat, lon, start_finish_lat, start_finish_lon, start_finish_heading_deg, start_finish_width_m, "
    "start_finish_source, gps_shift_lat, gps_shift_lon, country, country_code, city, track_length_m";

// Reads columns 0 to 14 of a row that follows TRACK_COLUMNS. An id that is not a UUID is the
// conversion error on column 0 (the only conversion error this reader gives); a start/finish line
// needs all four of its columns and a GPS shift both of its own, else it is absent.
std::expected<TrackRow, db::Error> read_track_row(const db::Row& row);

// The stored track of an id, or none.
std::expected<std::optional<TrackRow>, LibraryError> read_track(db::Connection& connection, std::string_view id);

// Writes a downloaded track (its descriptive columns and fetched_at = now); an existing row keeps
// its sectors, corners, footprint, alias, listing and naming columns. A start/finish source other
// than "admin" or "device" is stored as NULL after one WARN event.
std::expected<void, LibraryError> upsert_track_row(db::Connection& connection, const TrackRow& track);

// The naming facts of a track, each trimmed of Unicode white space and stored NULL when absent or
// blank. An id without a row changes nothing and succeeds.
std::expected<void, LibraryError> set_track_short_name(db::Connection& connection, const Uuid& id,
                                                       std::optional<std::string_view> short_name);
std::expected<void, LibraryError> set_track_name_state(db::Connection& connection, const Uuid& id,
                                                       std::optional<std::string_view> name_state,
                                                       std::optional<std::string_view> osm_next_try_at);
std::expected<void, LibraryError> set_track_name_admin_set(db::Connection& connection, const Uuid& id,
                                                           bool admin_set);

// Writes a track's corners, the cloud's answer array written compactly; whether a row changed.
std::expected<bool, LibraryError> store_track_corners(db::Connection& connection, std::string_view id,
                                                      const json::JsonValue& corners);

// ---------------------------------------------------------------------------------------------
// Footprints

// A downloaded footprint and alias as read, ready to be stored. `problems` lists what did not read,
// in the order found; what did not read is absent.
struct FootprintUpdate {
  std::optional<std::string> state;
  std::optional<std::string> points_json;  // compact JSON, only with state "seeded"
  std::optional<double> lap_m;
  std::optional<double> radius_m;
  std::optional<std::int64_t> sessions;
  std::optional<bool> single_device;
  std::optional<Uuid> alias_of;
  std::vector<std::string> problems;

  bool operator==(const FootprintUpdate&) const = default;
};

// Reads a track's "footprint" and "alias_of" members (each absent when the member is missing).
// Never fails.
FootprintUpdate parse_track_footprint_json(const std::optional<json::JsonValue>& footprint,
                                           const std::optional<json::JsonValue>& alias_of);

// Overwrites the seven footprint and alias columns with the update (absent values as NULL).
std::expected<void, LibraryError> store_track_footprint(db::Connection& connection, const Uuid& id,
                                                        const FootprintUpdate& update);

// The stored footprint columns of one track, as the candidate read takes them.
struct StoredFootprint {
  std::optional<std::string> state;
  std::optional<std::string> points;
  std::optional<double> lap_m;
  std::optional<double> radius_m;
  std::optional<std::int64_t> sessions;
  std::optional<bool> single_device;
};

// The usable footprint of a track: only state "seeded" gives one; a seeded footprint that does not
// read logs one WARN event (fields track_id, reason) and gives none. Never fails.
std::optional<CachedFootprint> read_cached_footprint(std::string_view track_id, const StoredFootprint& stored);

// ---------------------------------------------------------------------------------------------
// Aliases, listing passes and neighbours

// The longest alias chain followed: a 32nd link counts as too long.
inline constexpr int kMaxTrackAliasLinks = 31;

// The id of the primary track that `id` was merged into, following alias_of links. An id without a
// row is its own primary. A chain that is too long, runs in a cycle or ends at a missing track logs
// a WARN event and gives `id` itself; only database failures are errors.
std::expected<std::string, LibraryError> resolve_track_alias(db::Connection& connection, std::string_view id);

// The current listing pass id: the one stored in "tracks_listing" when it was stored for no account
// or for the current account (or when no account is current). A value that does not read is none.
std::expected<std::optional<std::string>, LibraryError> read_tracks_listing_pass(db::Connection& connection);

// What the track sync hands over of one listing pass.
struct TrackListingPass {
  std::string pass_id;
  std::optional<Scope> scope;
  std::vector<Uuid> mine;
  std::vector<std::pair<Uuid, std::vector<Uuid>>> fresh_neighbours;
  std::vector<Uuid> kept_parents;  // parents whose neighbour list could not be read in this pass
  std::vector<std::pair<Uuid, std::vector<Uuid>>> carried_neighbours;
};

// Stores a pass: neighbour links, the listed_pass and listed_as of the tracks it reaches, and the
// "tracks_listing" setting. Runs inside the track sync's transaction, which undoes a failed store.
std::expected<void, LibraryError> store_track_listing_pass(db::Connection& connection,
                                                           const TrackListingPass& pass);

// The (id, name) of the tracks the pass lists as neighbours that have no parent row.
std::expected<std::vector<std::pair<std::string, std::string>>, LibraryError> list_orphan_neighbours(
    db::Connection& connection, std::string_view pass_id);

struct NeighbourTrack {
  Uuid id;
  std::string name;
  std::vector<Uuid> parents;  // without repeats

  bool operator==(const NeighbourTrack&) const = default;
};

// The neighbours of the given own tracks that the current pass lists: its orphans (with every given
// parent) first, then each parent's linked tracks; one entry per track id.
std::expected<std::vector<NeighbourTrack>, LibraryError> list_track_neighbours(db::Connection& connection,
                                                                               const std::vector<Uuid>& parents);

// ---------------------------------------------------------------------------------------------
// Import candidates

// One row of the candidate query: TRACK_COLUMNS, then footprint_state.
struct CandidateRow {
  TrackRow track;
  std::optional<std::string> footprint_state;
};
// The mark that a row is skipped: its id is not a UUID (logged as a warning).
struct SkippedCandidate {};

// Reads a row of the candidate query; a value of another storage class is the error.
std::expected<std::variant<CandidateRow, SkippedCandidate>, db::Error> read_track_candidate_row(const db::Row& row);

// Reads the footprint columns footprint_points, footprint_lap_m, footprint_radius_m,
// footprint_sessions and footprint_single_device (positions 0 to 4) of a near track.
std::expected<StoredFootprint, db::Error> read_candidate_footprint_row(const db::Row& row,
                                                                       std::optional<std::string> state);

// The primary tracks of the current listing pass (every primary track without one) that lie near
// the position, with their usable footprints, nearest first. The footprint columns are read only
// for tracks within the 10 km reference radius (a footprint text is large and, stored after it, so
// are its values): only those tracks can log an unreadable footprint or fail on a footprint value
// of another storage class.
std::expected<std::vector<CachedTrack>, LibraryError> load_track_candidates(db::Connection& connection,
                                                                            double lat, double lon);

}  // namespace corvale_core::library
