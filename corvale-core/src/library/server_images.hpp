#pragma once

// Reads of what the cloud last gave for a synced record: one group's server image and the
// record's revision. Reads only, on the caller's connection.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "scope.hpp"

namespace corvale_core::library {

using db::LibraryError;

// One group value as the cloud last gave it. A stored text that does not read gives null.
struct ServerImage {
  json::JsonValue value;
  json::JsonValue stamp;  // null when none
  std::int64_t record_revision = 0;

  friend bool operator==(const ServerImage&, const ServerImage&) = default;
};

std::expected<std::optional<ServerImage>, LibraryError> read_server_image(db::Connection& connection,
                                                                         const Scope& scope,
                                                                         std::string_view record_type,
                                                                         std::string_view record_id,
                                                                         std::string_view group_name);

std::expected<std::optional<std::int64_t>, LibraryError> read_record_revision(db::Connection& connection,
                                                                             const Scope& scope,
                                                                             std::string_view record_type,
                                                                             std::string_view record_id);

}  // namespace corvale_core::library
