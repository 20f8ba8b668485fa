#pragma once

// The record revision that the cloud last gave a session in the current account, and whether the
// session changed in the cloud since a revision the page saw. A change counts only when some
// revision step between the two was not made by one of this computer's own acknowledged edits.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_desktop::seam {

// 0 when there is no account, the session has no cloud id or the cloud gave it no revision.
std::expected<std::int64_t, corvale_core::db::LibraryError> session_record_revision(
    corvale_core::db::Connection& connection, std::string_view session_id);

// The current revision when the session changed since `base`; none when it did not.
std::expected<std::optional<std::int64_t>, corvale_core::db::LibraryError> compare_base_revision(
    corvale_core::db::Connection& connection, std::string_view session_id, std::int64_t base);

}  // namespace corvale_desktop::seam
