#pragma once

// Refusing on this computer a session edit that links a session to a driver or kart profile the
// cloud does not hold. The edit leaves the journal with a 'refused' history row that carries the
// caller's sentence; the conflicts that were restoring it are settled; the session shows the
// cloud's value of the group again (or, without one, the value the edit replaced), and the link is
// cleared when that value does not take; on request a "replaced" conflict tells the user.
//
// The caller holds the library lock; each refusal runs in its own savepoint
// "journal_refuse_link", nested in the caller's when there is one.

#include <expected>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// True when the edit was refused here; false, with nothing written, when no edit of an existing
// session has that id or the edit is not of the group "driver" or "kart_profile".
std::expected<bool, LibraryError> refuse_session_link_edit(db::Connection& connection, std::string_view edit_id,
                                                           std::string_view sentence, bool record_conflict);

// The same with the conflict recorded, for the people sync.
std::expected<bool, LibraryError> refuse_session_link_edit_with_conflict(db::Connection& connection,
                                                                         std::string_view edit_id,
                                                                         std::string_view sentence);

}  // namespace corvale_core::library::journal
