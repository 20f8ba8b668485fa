#pragma once

// When a person clears a choice made by hand (the track or the session type set to null), the
// session does not stay without a value: the program decides it again as an import would, and
// marks the result as its own decision. Both run inside the caller's savepoint.

#include <expected>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// "high" below 0.5 km, "medium" below 2 km, "low" otherwise (a distance that is not a number
// included).
std::string_view track_confidence_of_distance(double km);

// Decides the session's track again. A decision stores its track and the confidence of its
// distance; without one the session keeps its track and only loses the hand-made mark, its
// confidence judged by its first fix's distance to that track. A failing decision is logged and
// leaves the session as it is.
std::expected<void, LibraryError> redecide_cleared_track(db::Connection& connection, std::string_view session_id);

// Guesses the session type again from its racing laps and duration, with the source 'guessed'.
std::expected<void, LibraryError> reguess_session_type(db::Connection& connection, std::string_view session_id);

}  // namespace corvale_core::library::journal
