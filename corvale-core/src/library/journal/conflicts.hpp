#pragma once

// The library side of the conflict cards: the open conflicts as the user sees them, the dismissal
// of a change the cloud refused, and the restore of a value another device replaced (or of a
// session deleted elsewhere) as a new journal edit. Session and lap conflicts belong to every
// account; people conflicts only show for the current account (the signed-in one, else the last).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "clock.hpp"
#include "library/conflicts.hpp"
#include "library/journal/journal.hpp"

namespace corvale_core::library::journal {

// A new open conflict of a session or lap group, with a random id, which it answers. Sides are
// stored as compact JSON with their source and time; the scope is NULL when none is given.
struct SessionConflict {
  std::optional<Scope> scope;
  std::string_view session_id;
  std::string_view group_name;
  std::string_view kind;
  std::optional<ConflictSide> kept;
  ConflictSide replaced;
  std::optional<std::int64_t> lap_number;
};
std::expected<std::string, LibraryError> insert_session_conflict(db::Connection& connection,
                                                                 const SessionConflict& conflict);

// The open conflicts, newest first (the later insert first within one creation time).
std::expected<std::vector<SyncConflict>, LibraryError> list_open_conflicts(db::Connection& connection);

// Resolves an open conflict of the kind "refused", or of the kind "replaced" whose kept value is this
// computer's (nothing of this computer was lost, so there is nothing to bring back); not found for an
// unknown or resolved conflict, for any other conflict, and for a people conflict of another account.
std::expected<void, SessionEditError> dismiss_conflict_row(db::Connection& connection, std::string_view conflict_id);

// Brings the replaced value back (a "replaced" conflict) or the deleted session (a
// "deleted_elsewhere" conflict) as a new edit with the source "restore", in the savepoint
// "journal_restore", and marks the conflict as restoring. A conflict already restoring answers its
// edit again. Not found for a missing or refused conflict; "Choose a lap on the session page." for
// a lap the cloud could not pair.
std::expected<std::string, SessionEditError> restore_conflict_row(db::Connection& connection,
                                                                  std::string_view conflict_id,
                                                                  const TimeEvidence& now);

}  // namespace corvale_core::library::journal
