#pragma once

// An older AiM recording read from its two files: the engine side (".drk") and the GPS side
// (".rrk") merged into one session, cut into laps at the DRK's lap times.

#include <cstdint>
#include <expected>
#include <span>

#include "parser.hpp"

namespace corvale_core {

// Reads the pair. Rows are timed from the moment of reading at the whole second
// (reading_base), or from `base`.
std::expected<ParsedSession, ParseError> read_drk_rrk_pair(std::span<const std::uint8_t> drk_bytes,
                                                           std::span<const std::uint8_t> rrk_bytes);
std::expected<ParsedSession, ParseError> read_drk_rrk_pair(std::span<const std::uint8_t> drk_bytes,
                                                           std::span<const std::uint8_t> rrk_bytes, Timestamp base);

}  // namespace corvale_core
