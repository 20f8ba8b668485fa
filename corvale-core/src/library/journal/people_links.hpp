#pragma once

// The references that point at a driver or kart profile from outside the people tables: the
// `driver_id` and `kart_profile_id` of sessions and of device assignments. When a person is
// removed or merged on this computer, its references move to the id that now stands for it, or are
// cleared. Runs on the caller's connection, under its lock and inside its savepoint.

#include <expected>
#include <optional>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// Moves the references of a driver or kart profile from the old id to the new one, or clears them
// without a new id; any other record type has none and nothing is run.
//  - Sessions: only those whose cloud record belongs to the scope, and those that no account has
//    synced. A session synced only under another account keeps its reference.
//  - Device assignments carry no account: they move (with a new `updated_at`) only when no other
//    account on this computer still knows the old id as an id, a cloud id or an alias.
std::expected<void, LibraryError> repoint_people_references(db::Connection& connection, const Scope& scope,
                                                            std::string_view record_type, std::string_view old_id,
                                                            std::optional<std::string_view> new_id);

// A kart profile that the cloud deleted: every session edit that links to it is refused ("This
// kart profile was deleted."), and a session that never reached the cloud and waits for no other
// kart-profile edit loses the link. A session with a cloud id is left as the refusal leaves it.
std::expected<void, LibraryError> unlink_deleted_kart_profile(db::Connection& connection, const Scope& scope,
                                                              std::string_view kart_profile_id);

}  // namespace corvale_core::library::journal
