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

// Returns the number of values shown. The edit journal does not show stored values yet: this shows
// nothing and returns 0.
std::expected<std::size_t, db::LibraryError> show_stored_groups_after_migration(
    db::Connection& connection, std::span<const std::string_view> groups);

}  // namespace corvale_core::library::journal
