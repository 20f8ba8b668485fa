#pragma once

// Sessions that were imported where no cached track matched: their track is decided again when the
// cached tracks change, and the setting "missing_tracks_state" remembers which sessions were already
// tried against which state of the cached tracks (its fingerprint), so that each session is tried
// once per state. Three short library steps that the track pass runs in turn: read the work, decide
// one session, store the state.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library {

using db::LibraryError;

struct MissingTracksWork {
  std::string candidates;                            // the fingerprint at reading
  std::vector<std::string> pending;                  // sessions to try, in order
  std::set<std::string, std::less<>> decided;        // tried against that fingerprint, still trackless

  friend bool operator==(const MissingTracksWork&, const MissingTracksWork&) = default;
};

enum class TrackRetryOutcome { got_track, no_track, decision_failed };

// A decision over the cached tracks: the chosen track and its distance from the session.
struct RedecidedTrack {
  std::string track_id;
  std::string track_name;
  double distance_m = 0;
};

// Decides a session's track again over the cached tracks; none when nothing is decided.
using RedecideSessionTrack =
    std::function<std::expected<std::optional<RedecidedTrack>, LibraryError>(db::Connection&, std::string_view)>;

// SHA-256 (64 lower-case hex digits) of one line per cached track of the current listing.
std::expected<std::string, LibraryError> missing_tracks_fingerprint(db::Connection& connection);

// Live sessions with GPS and without a track that nobody chose, edited or set from the cloud, by id;
// only the given session when one is given.
std::expected<std::vector<std::string>, LibraryError> list_trackless_sessions(
    db::Connection& connection, std::optional<std::string_view> session_id = std::nullopt);

// The work of a pass, or none when every trackless session was already tried against these tracks.
std::expected<std::optional<MissingTracksWork>, LibraryError> read_missing_tracks_candidates(db::Connection& connection);

// Tries one session. A decision that fails is logged and gives `decision_failed`.
std::expected<TrackRetryOutcome, LibraryError> run_missing_tracks_pass(db::Connection& connection,
                                                                       std::string_view session_id,
                                                                       const RedecideSessionTrack& redecide);

// Stores the sessions tried without result, unless the cached tracks changed during the pass.
std::expected<void, LibraryError> store_missing_tracks_state(
    db::Connection& connection, const MissingTracksWork& work,
    std::span<const std::pair<std::string, TrackRetryOutcome>> outcomes);

// "high" below 0.5 km, "medium" below 2 km, "low" otherwise (also when not a number).
std::string_view track_confidence_for_distance(double distance_m);

}  // namespace corvale_core::library
