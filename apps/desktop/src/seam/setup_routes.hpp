#pragma once

// The setup and tyre-make routes: the account's tyre makes and the choice of one, the setup field
// definitions, and the setup of one session, read and written. A setup is written as journal edits
// of the session's setup groups, all in one transaction; the driver weight is shown and accepted
// only as the age rules of the session's driver allow.

#include <string_view>

#include "base/db/connection.hpp"
#include "seam/answer.hpp"
#include "seam/people.hpp"
#include "seam/writes.hpp"

namespace corvale_desktop::seam {

// GET /tire-makes: {"makes": [...]}, the built-in makes without an account or its own makes.
SeamAnswer answer_tire_makes(corvale_core::db::Connection& connection);
// POST /tire-makes {"name", "listed"}: the account's makes after the choice.
SeamAnswer add_tire_make(corvale_core::db::Connection& connection, Body body);
// GET /setup-fields: the account's field definitions ([] without an account).
SeamAnswer answer_setup_fields(corvale_core::db::Connection& connection);
// GET /sessions/{id}/setup: {"carried_forward", "driver_weight_accepted", "driver_weight_shown",
// "previous_setup", "setup"}.
SeamAnswer answer_session_setup(corvale_core::db::Connection& connection, std::string_view id, Date today);
// PUT /sessions/{id}/setup: the setup stored after the write.
SeamAnswer write_session_setup(corvale_core::db::Connection& connection, std::string_view id, Body body, Date today);

}  // namespace corvale_desktop::seam
