#pragma once

// The query of a local API request and the checks of its values. `ApiQuery` decodes the query text
// with the rules of HTML forms ("+" is a blank, "%hh" a byte, a malformed escape stays as it is); a
// later pair of one name replaces the earlier one. Each check gives the value or the route's 400
// answer, whose texts the front end shows.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/uuid.hpp"
#include "library/comparison.hpp"
#include "seam/answer.hpp"

namespace corvale_desktop::seam {

using ApiQuery = std::map<std::string, std::string, std::less<>>;

// One name or value of a query, decoded.
std::string decode_query_component(std::string_view text);
// The answer to a query value that does not read: 400 "Invalid query value for <name>.".
SeamAnswer invalid_value(std::string_view name);
ApiQuery parse_api_query(std::string_view query);
// Whether one of the names occurs in two pairs of the raw query (names compared decoded).
bool has_duplicate_query_key(std::string_view query, std::span<const std::string_view> names);

// The value of the name, when present.
std::optional<std::string_view> query_value(const ApiQuery& query, std::string_view name);

// A decimal number in the standard text form of a double (sign, point, exponent, and the words for
// infinity and not-a-number), read whatever the locale: a magnitude beyond the finite doubles reads
// as an infinity, one below the smallest as zero (or a subnormal), each to be judged by the caller.
std::expected<std::optional<double>, SeamAnswer> parse_query_number(const ApiQuery& query, std::string_view name);
// An optional sign and digits, within 32 bits.
std::expected<std::optional<std::int32_t>, SeamAnswer> parse_optional_query_int(const ApiQuery& query,
                                                                               std::string_view name);

using corvale_core::library::PairGate;

// All four of gate_lat, gate_lon, gate_heading and gate_width, or none of them.
std::expected<std::optional<PairGate>, SeamAnswer> check_gate_query(const ApiQuery& query);
// 1 to 10 distinct UUIDs, comma-separated; `label` names them in the refusals.
std::expected<std::vector<corvale_core::Uuid>, SeamAnswer> check_unique_ids(std::optional<std::string_view> value,
                                                                            std::string_view label);
// Up to 64 distinct channel keys, comma-separated; an empty value is an empty list.
std::expected<std::optional<std::vector<std::string>>, SeamAnswer> check_comparison_channels(
    std::optional<std::string_view> value);
// "distance" (also when absent) or "time", in any letter case.
std::expected<std::string, SeamAnswer> check_align_by(std::optional<std::string_view> value);

// What a GPS shift body asks for: clear the shift, or set it.
struct GpsShiftClear {};
struct GpsShiftValue {
  double lat = 0.0;
  double lon = 0.0;
};
using GpsShiftRequest = std::variant<GpsShiftClear, GpsShiftValue>;

// Both offsets null: clear; both finite numbers of at most 0.01 degrees: the shift. Each offset is
// absent (outer none), null (inner none) or a number.
std::expected<GpsShiftRequest, SeamAnswer> check_gps_shift_body(std::optional<std::optional<double>> lat,
                                                                std::optional<std::optional<double>> lon);

}  // namespace corvale_desktop::seam
