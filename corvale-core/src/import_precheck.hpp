#pragma once

// The quick fingerprint the import takes of a file before reading it in full: where the
// recording starts on the map, who drove, which logger recorded it, when it started and how many
// laps it has. The fingerprint readers read only what they need and stop early.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "csv_reader.hpp"
#include "parser.hpp"

namespace corvale_core {

// The fingerprint of a file of the given kind ("xrk", "drk", "xrz" or "csv"; other kinds have
// none), or the failure text.
std::expected<std::optional<ImportFingerprint>, std::string> probe_import_bytes(std::span<const std::uint8_t> bytes,
                                                                               std::string_view kind);

std::expected<ImportFingerprint, ParseError> fingerprint_aim_csv(std::span<const std::uint8_t> bytes);
std::expected<ImportFingerprint, ParseError> fingerprint_generic_csv(std::span<const std::uint8_t> bytes);

// A line past MAX_LINE_BYTES becomes the MAX_LINE_BYTES refusal; any other CSV failure an
// InvalidFormat error "<context>: <the reader's text>".
ParseError map_summary_csv_error(const CsvError& error, std::string_view context);

}  // namespace corvale_core
