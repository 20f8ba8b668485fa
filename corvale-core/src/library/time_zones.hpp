#pragma once

// The table of time zones that the library's reads name a session's zone from, decoded once a
// process (about a tenth of a second): beside the start, so that the first reads find it ready.

#include "base/db/connection.hpp"

namespace corvale_core::library {

// Starts decoding the table on a thread of its own, counted as a making beside
// (wait_for_makings_beside). It keeps the answering threads' priority: a read that wants a zone
// meanwhile waits for this decoding, which is not made twice.
void start_time_zones_beside();

// Returns once the table is decoded; a step that comes before the decoding has ended waits for it
// with the library lock let go (wait_with_lock_let_go).
void wait_for_time_zones(db::Connection& connection);

}  // namespace corvale_core::library
