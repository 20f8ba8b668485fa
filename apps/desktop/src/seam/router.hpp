#pragma once

// The router of every local API request that the library answers. It runs with the library lock
// held by its caller and uses the one connection it is given: it checks the "/api/v1" prefix,
// decodes the query, looks the route up and runs the route's arm, which checks its input, reads the
// library or hands the request to the route's handler, and builds the answer. Every refusal and
// failure is an answer; a library error is logged and answered 500 "Operation failed". An answer
// may leave its body to be made after the lock (finish_answer).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/db/connection.hpp"
#include "seam/answer.hpp"

namespace corvale_desktop::seam {

inline constexpr std::string_view kApiPrefix = "/api/v1";

// The path after "/api/v1" ("/" when nothing follows), or none when the path does not start with it
// (only its first 7 bytes are compared).
std::optional<std::string_view> route_path_of(std::string_view path);

// `events` reaches the routes that report their progress.
SeamAnswer route_api_request(corvale_core::db::Connection& connection, std::string_view method, std::string_view path,
                             std::string_view query, std::span<const std::uint8_t> body,
                             const RouteEvents& events = {});

}  // namespace corvale_desktop::seam
