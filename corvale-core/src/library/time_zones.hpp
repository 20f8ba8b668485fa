#pragma once

// The table of time zones that the library's reads name a session's zone from, decoded once a
// process (about a tenth of a second) by the first read that wants it.

#include "base/db/connection.hpp"

namespace corvale_core::library {

// Returns once the table is decoded; a step that comes before the decoding has ended waits for it
// with the library lock let go (wait_with_lock_let_go).
void wait_for_time_zones(db::Connection& connection);

}  // namespace corvale_core::library
