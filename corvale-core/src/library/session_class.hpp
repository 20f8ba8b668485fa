#pragma once

// A session's kart class as the cloud holds it, written only where it overwrites no local choice:
// a class chosen here that waits to be pushed, or any journal record of the session's 'class'
// group, keeps the cloud's class out. Runs on the caller's connection inside its library step.

#include <expected>
#include <optional>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library {

using db::LibraryError;

// Stores the cloud's class (none clears the class); whether the session row changed. A class that
// is not a kart class word is the schema error "invalid class: " and the class.
std::expected<bool, LibraryError> store_cloud_session_class(db::Connection& connection, std::string_view session_id,
                                                            std::optional<std::string_view> kart_class);

// The same, only for a session without a class.
std::expected<bool, LibraryError> fill_cloud_session_class(db::Connection& connection, std::string_view session_id,
                                                           std::string_view kart_class);

// Whether the live session has no class and nothing local keeps the cloud's class out.
std::expected<bool, LibraryError> session_awaits_cloud_class(db::Connection& connection, std::string_view session_id);

}  // namespace corvale_core::library
