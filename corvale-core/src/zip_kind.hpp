#pragma once

// Zip files given to the import: a legacy AiM pair (a ".drk" with its ".rrk") or an Alfano
// export. Tells which one a zip is, takes the two members of a pair out within a size budget, and
// refuses zips that claim more entries than the program accepts before libzip reads their entry
// table.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser.hpp"
#include "zip_archive.hpp"

namespace corvale_core {

enum class ZipKind { drk_rrk_pair, drk_rrk_incomplete, no_drk_rrk };

// The most inflated bytes of a ".drk" and its ".rrk" taken together from one zip.
inline constexpr std::uint64_t DRK_RRK_MAX_INFLATED = 209'715'200;

// One member as the listings see it: its index in the central directory and its name.
struct ZipMember {
  std::uint64_t index = 0;
  std::string name;

  bool operator==(const ZipMember&) const = default;
};

// The inflated bytes of a pair's two members.
struct DrkRrkBytes {
  std::vector<std::uint8_t> drk;
  std::vector<std::uint8_t> rrk;
};

// Scans the raw bytes for end-of-central-directory records and refuses, with MAX_ZIP_ENTRIES, a
// zip whose records claim more than 10,000 entries, or that carries zip64 markers.
std::expected<void, ParseError> scan_zip_entry_count(std::span<const std::uint8_t> bytes);

// Opens a zip within its entry limits: the scan, libzip, then the entry count. A zip that libzip
// cannot open is a Zip error "Failed to open zip: " and libzip's text.
std::expected<ZipArchive, ParseError> open_limited_zip(std::span<const std::uint8_t> bytes);

// The members in central-directory order whose local header reads.
std::vector<ZipMember> list_zip_members(const ZipArchive& archive);

// The member's inflated bytes when there are at most `cap` of them; none when there are more or
// the member does not read.
std::optional<std::vector<std::uint8_t>> read_zip_entry_capped(const ZipArchive& archive, std::uint64_t index,
                                                               std::uint64_t cap);

ZipKind classify_zip(std::span<const std::uint8_t> bytes);
// A zip of the pair as the import reads one: the members "<stem>.drk" and "<stem>.rrk", stored as
// they are under a fixed date, so that the same two files always give the same bytes.
std::vector<std::uint8_t> pack_drk_rrk_zip(std::string_view stem, std::span<const std::uint8_t> drk,
                                           std::span<const std::uint8_t> rrk);
std::optional<DrkRrkBytes> extract_drk_rrk_pair(std::span<const std::uint8_t> bytes);
// Whether some member's base name is a lap file of an Alfano export (LAP_<number>_*.csv).
bool is_alfano_zip(std::span<const std::uint8_t> bytes);

}  // namespace corvale_core
