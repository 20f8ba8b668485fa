#pragma once

// The two steps that finish the rows of an imported session inside the import's transaction: the
// lap roles of the race structure with the best lap and the race type, and the journal edit that
// records the kart profile chosen for the session. Neither overwrites a person's choice.

#include <expected>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "race_structure.hpp"

namespace corvale_core::library::import {

// Marks the session's best lap from its stored laps: the fastest lap whose role is racing, whose
// time is positive and that the recording did not cut short (a lap judged "partial_lap"), the
// lowest lap number among equal times; no lap when none qualifies. Every other lap of the session
// loses the flag. The import and every change of a lap's role decide the best lap here.
std::expected<void, db::LibraryError> mark_best_lap(db::Connection& connection, std::string_view session_id);

// Writes the roles the analysis found (laps set by hand keep theirs), marks the best lap
// (mark_best_lap), and types the session a race when the analysis found one (unless a person, a
// schedule or the crowd set its type). A structure without roles writes nothing.
std::expected<void, db::LibraryError> classify_imported_laps(db::Connection& connection, std::string_view session_id,
                                                             const race_structure::RaceStructure& structure);

// Records the session's kart profile as an edit of its "kart_profile" group for the current
// account, unless there is no account, the profile is unknown there, or the cloud already knows
// it. Database failures are returned; a refused edit is logged and the import goes on.
std::expected<void, db::LibraryError> journal_import_kart_profile(db::Connection& connection,
                                                                  std::string_view session_id,
                                                                  std::string_view kart_profile_id);

}  // namespace corvale_core::library::import
