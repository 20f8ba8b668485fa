#include "library/journal/show_stored_groups.hpp"

namespace corvale_core::library::journal {

std::expected<std::size_t, db::LibraryError> show_stored_groups_after_migration(
    db::Connection& /*connection*/, std::span<const std::string_view> /*groups*/) {
  return 0;
}

}  // namespace corvale_core::library::journal
