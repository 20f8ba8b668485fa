#pragma once

// The ".rrk" file of an older AiM logger: the GPS side of a recording whose engine side is the
// ".drk" beside it. A head record and 64-byte records, of which those tagged "NSOL" carry the
// receiver's navigation solutions.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "aim_navsol.hpp"
#include "parser.hpp"

namespace corvale_core {

// The fixes of the NSOL records in ascending time (records of equal time in file order).
std::expected<std::vector<XrkGpsFix>, ParseError> read_rrk_file(std::span<const std::uint8_t> bytes);

// The GPS time field of every NSOL record in file order, decodable or not.
std::vector<std::uint32_t> collect_rrk_gps_time_fields(std::span<const std::uint8_t> bytes);

}  // namespace corvale_core
