#pragma once

// The angle at which the user likes to see a track's map, one per track.

#include <expected>
#include <optional>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library {

using db::LibraryError;

// Stores the rotation in degrees (unchanged, any value) for the track id as given, stamping the time
// of the store; no rotation removes the track's preference (no failure when it had none). Runs inside
// the caller's library step.
std::expected<void, LibraryError> save_track_view_pref(db::Connection& connection, std::string_view track_id,
                                                       std::optional<double> rotation_deg);

// The stored rotation of the track id as given, or none.
std::expected<std::optional<double>, LibraryError> read_track_view_pref(db::Connection& connection,
                                                                        std::string_view track_id);

}  // namespace corvale_core::library
