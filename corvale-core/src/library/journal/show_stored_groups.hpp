#pragma once

// Shows on the local sessions the cloud values already stored for groups that start to sync after a
// schema migration.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library::journal {

// Shows the stored images of the groups on the sessions holding their cloud ids (the first of each
// cloud id's sessions), by the rules of `show_pulled_group_value`, in the savepoint
// "journal_show_stored_groups"; answers the number of values shown. Without an account (signed in
// or last) nothing is read and 0 is answered.
std::expected<std::size_t, db::LibraryError> show_stored_groups_after_migration(
    db::Connection& connection, std::span<const std::string_view> groups);

}  // namespace corvale_core::library::journal
