#pragma once

// The track of a session decided over the tracks cached in the library (never the network): for a
// file being imported from its parsed laps, and for a stored session from its content summary and
// its laps' stored GPS telemetry. The judgement is the track identity's; this module gathers its
// inputs, logs the outcome, follows a linked track's alias chain and fetches the linked row. It
// writes nothing: callers store what it answers.

#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "track_identity.hpp"
#include "track_row.hpp"

namespace corvale_core::library::import {

using track_identity::GeoPoint;
using track_identity::StoredLapRow;
using track_identity::TrackDecision;
using track_identity::TrackDecisionCase;

struct SessionTrackDecision {
  std::optional<GeoPoint> first_fix;
  std::optional<TrackRow> track;  // a Link's primary track, when it is in the library
  double distance_m = 0.0;        // a Link's distance; 0 otherwise
  TrackDecision decision;         // as made: a Link names the track before its alias is followed
  TrackDecisionCase decision_case = TrackDecisionCase::NoCandidateList;
};

// The decision for a parsed session; `known_fix` is the quick look's first fix, when it found one.
std::expected<SessionTrackDecision, db::LibraryError> decide_imported_session_track(
    db::Connection& connection, std::optional<GeoPoint> known_fix, std::span<const ParsedLap> laps);

// The decision from stored laps: their series and their rows (id, lap type, validity).
std::expected<SessionTrackDecision, db::LibraryError> decide_session_track(db::Connection& connection,
                                                                           std::optional<GeoPoint> first_fix,
                                                                           std::span<const ChannelSeriesMap> laps,
                                                                           std::span<const StoredLapRow> rows);

struct RedecidedTrack {
  std::optional<TrackRow> track;
  double distance_m = 0.0;
};

// The decision for a stored session, rebuilt from the library. An unknown session answers no track.
std::expected<RedecidedTrack, db::LibraryError> redecide_session_track(db::Connection& connection,
                                                                       std::string_view session_id);

}  // namespace corvale_core::library::import
