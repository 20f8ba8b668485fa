/*
 * Recognises, unpacks and builds zips that hold a ".drk" and ".rrk" pair, and recognises Alfano
 * exports. Reading goes through one gate, `open_limited_zip`, which scans the raw bytes for entry
 * counts before libzip sees them. Members are then listed with their directory index, matched by
 * base name, and inflated under a byte cap. Packing goes the other way and writes the zip's
 * records by hand, without libzip.
 */
#include "zip_kind.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/text.hpp"
#include "le_bytes.hpp"
#include "regex_pattern.hpp"

namespace corvale_core {

namespace {

constexpr std::array<std::uint8_t, 4> kCentralSignature{0x50, 0x4B, 0x01, 0x02};
constexpr std::array<std::uint8_t, 4> kEndSignature{0x50, 0x4B, 0x05, 0x06};
constexpr std::size_t kEndRecordBytes = 22;
// The end record with the longest comment a zip can carry, plus a little.
constexpr std::size_t kTailSize = 65'572;
constexpr std::uint64_t kZip64Count = 0xFFFF;

// Tests no bounds: the caller must make sure that four bytes exist at `at`.
bool signature_bytes_at(std::span<const std::uint8_t> bytes, std::size_t at,
                        const std::array<std::uint8_t, 4>& signature) {
  return std::memcmp(bytes.data() + at, signature.data(), signature.size()) == 0;
}

// The position of the last central header signature that ends within the first `end` bytes.
std::optional<std::size_t> last_central_header_before(std::span<const std::uint8_t> bytes, std::size_t end) {
  if (end < kCentralSignature.size()) return std::nullopt;
  // `at` is the number of start positions still open. With `end` = 10 it begins at 7, covering
  // starts 0 to 6, since 6 + 4 = 10. After a 0x50 that begins no signature, it drops to that
  // position and the search continues in front of it.
  for (std::size_t at = end - kCentralSignature.size() + 1; at > 0;) {
    const void* hit = memrchr(bytes.data(), kCentralSignature[0], at);
    if (hit == nullptr) return std::nullopt;
    at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
    if (signature_bytes_at(bytes, at, kCentralSignature)) return at;
  }
  return std::nullopt;
}

// Keeps the directory index beside the stem, because members are later read by index and not by
// their place in these lists.
struct ListedMember {
  std::uint64_t index;
  std::string stem;
};

// The ".drk" and ".rrk" members by lower-cased base name, in listing order.
void list_pair_members(const ZipArchive& archive, std::vector<ListedMember>& drk,
                       std::vector<ListedMember>& rrk) {
  for (const ZipMember& member : list_zip_members(archive)) {
    // Folder and letter case are dropped, so "A/Run.DRK" and "b/run.rrk" share the stem "run" and
    // count as a pair.
    const std::string name = to_lower(zip_base_name(member.name));
    // Keeps the subtraction below from wrapping on names shorter than an extension.
    if (name.size() < 4) continue;
    std::string stem = name.substr(0, name.size() - 4);
    if (name.ends_with(".drk"))
      drk.push_back({member.index, std::move(stem)});
    else if (name.ends_with(".rrk"))
      rrk.push_back({member.index, std::move(stem)});
  }
}

}  // namespace

std::expected<void, ParseError> scan_zip_entry_count(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  const std::size_t tail = n > kTailSize ? n - kTailSize : 0;
  // Finds a header that starts before the tail: one starting at tail - 1 ends at tail + 3. Starts
  // from `tail` on are met by the loop below, so a directory longer than the tail is still
  // noticed.
  std::optional<std::size_t> last_header = last_central_header_before(bytes, std::min(n, tail + 3));
  // Too short for an end record, so there is nothing to count; whether it opens at all is left to
  // libzip.
  if (n < kEndRecordBytes) return {};
  std::uint64_t count = 0;
  for (std::size_t c = tail; c + kEndRecordBytes <= n; ++c) {
    if (bytes[c] != 0x50) continue;
    if (signature_bytes_at(bytes, c, kCentralSignature)) {
      last_header = c;
      continue;
    }
    if (!signature_bytes_at(bytes, c, kEndSignature)) continue;
    const std::uint16_t disk_entries = read_le<std::uint16_t>(bytes, c + 8);
    const std::uint16_t total_entries = read_le<std::uint16_t>(bytes, c + 10);
    const std::uint32_t directory_size = read_le<std::uint32_t>(bytes, c + 12);
    const std::uint32_t directory_offset = read_le<std::uint32_t>(bytes, c + 16);
    // An all-ones field means the real value stands in a zip64 record. Such a zip is refused
    // whatever its true count, and 65,535 is reported as the size.
    if (total_entries == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
      return std::unexpected(parse_limit_error(MAX_ZIP_ENTRIES, kZip64Count));
    }
    // A record adds to the count only if it claims entries and a central header was seen before
    // it, at or after its directory offset. This passes over end signatures that occur by chance.
    if (last_header && total_entries != 0 && *last_header >= directory_offset) {
      // Counts of several records add up: two that claim 6,000 each make 12,000, over the limit of
      // 10,000.
      count += std::max(disk_entries, total_entries);
      if (count > MAX_ZIP_ENTRIES) return std::unexpected(parse_limit_error(MAX_ZIP_ENTRIES, count));
    }
  }
  return {};
}

std::expected<ZipArchive, ParseError> open_limited_zip(std::span<const std::uint8_t> bytes) {
  // Must come before `ZipArchive::open`, where libzip reads the whole entry table. The count is
  // tested again afterwards, because libzip picks the end record it uses by its own rules.
  if (auto scanned = scan_zip_entry_count(bytes); !scanned)
    return std::unexpected(std::move(scanned.error()));
  auto archive = ZipArchive::open(bytes);
  if (!archive) return std::unexpected(ParseError::zip("Failed to open zip: " + archive.error()));
  if (const std::uint64_t entries = archive->entry_count(); entries > MAX_ZIP_ENTRIES) {
    return std::unexpected(parse_limit_error(MAX_ZIP_ENTRIES, entries));
  }
  return std::move(*archive);
}

std::vector<ZipMember> list_zip_members(const ZipArchive& archive) {
  std::vector<ZipMember> members;
  const std::uint64_t count = archive.entry_count();
  for (std::uint64_t index = 0; index < count; ++index) {
    // Skipped entries leave gaps, so a member's place in the result can differ from its `index`.
    if (!archive.entry_opens(index)) continue;
    if (auto name = archive.entry_name(index)) members.push_back({index, std::move(*name)});
  }
  return members;
}

std::optional<std::vector<std::uint8_t>> read_zip_entry_capped(const ZipArchive& archive, std::uint64_t index,
                                                               std::uint64_t cap) {
  // One byte beyond the cap tells a full member from one that is too long: with a cap of 5, a
  // 9-byte member yields 6 bytes and is refused. The largest cap is passed as it is, since adding
  // 1 would wrap to 0.
  auto bytes = archive.read_entry(index, cap == UINT64_MAX ? cap : cap + 1);
  if (!bytes || bytes->size() > cap) return std::nullopt;
  return std::move(*bytes);
}

ZipKind classify_zip(std::span<const std::uint8_t> bytes) {
  auto archive = open_limited_zip(bytes);
  // A zip that is refused or does not open is reported like one without such members.
  if (!archive) return ZipKind::no_drk_rrk;
  std::vector<ListedMember> drk;
  std::vector<ListedMember> rrk;
  list_pair_members(*archive, drk, rrk);
  if (drk.empty() && rrk.empty()) return ZipKind::no_drk_rrk;
  for (const ListedMember& d : drk) {
    for (const ListedMember& r : rrk) {
      if (d.stem == r.stem) return ZipKind::drk_rrk_pair;
    }
  }
  return ZipKind::drk_rrk_incomplete;
}

std::optional<DrkRrkBytes> extract_drk_rrk_pair(std::span<const std::uint8_t> bytes) {
  auto archive = open_limited_zip(bytes);
  if (!archive) return std::nullopt;
  std::vector<ListedMember> drk;
  std::vector<ListedMember> rrk;
  list_pair_members(*archive, drk, rrk);
  for (const ListedMember& d : drk) {
    // The first ".drk" in listing order that has a partner is taken. If either half then fails to
    // read, the result is none and later pairs are not tried.
    auto r = std::find_if(rrk.begin(), rrk.end(), [&](const ListedMember& m) { return m.stem == d.stem; });
    if (r == rrk.end()) continue;
    auto drk_bytes = read_zip_entry_capped(*archive, d.index, DRK_RRK_MAX_INFLATED);
    if (!drk_bytes) return std::nullopt;
    // Both halves share one budget: after a ".drk" of 200,000,000 bytes, 9,715,200 remain for the
    // ".rrk".
    auto rrk_bytes = read_zip_entry_capped(*archive, r->index, DRK_RRK_MAX_INFLATED - drk_bytes->size());
    if (!rrk_bytes) return std::nullopt;
    return DrkRrkBytes{std::move(*drk_bytes), std::move(*rrk_bytes)};
  }
  return std::nullopt;
}

namespace {

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < bytes.size();) {
    // zlib takes the length as a `uInt`, so larger input goes in steps of 1 GiB, each continuing
    // the running checksum.
    const auto step = static_cast<uInt>(std::min<std::size_t>(bytes.size() - at, std::size_t{1} << 30));
    crc = crc32(crc, bytes.data() + at, step);
    at += step;
  }
  return static_cast<std::uint32_t>(crc);
}

// Writes the lowest byte first: 0x04034b50 in four bytes comes out as 50 4B 03 04. Bits above the
// given width are dropped, so the value must fit.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A member's fields from "version needed" to the name's length, as the local header and the
// central directory both write them: no flags, stored, 1 January 1980 at midnight.
void put_member_fields(std::vector<std::uint8_t>& out, std::uint32_t crc, std::uint64_t size, std::size_t name_size) {
  constexpr std::uint16_t kVersionNeeded = 20;
  // A DOS date holds years since 1980 from bit 9, the month from bit 5 and the day below, so year
  // 0, month 1, day 1 is 33.
  constexpr std::uint16_t kFirstDosDate = (1 << 5) | 1;
  put_le(out, kVersionNeeded, 2);
  put_le(out, 0, 2);  // flags
  put_le(out, 0, 2);  // stored
  put_le(out, 0, 2);  // time
  put_le(out, kFirstDosDate, 2);
  put_le(out, crc, 4);
  // Written twice, as compressed and as plain size, which are equal for stored data.
  put_le(out, size, 4);
  put_le(out, size, 4);
  put_le(out, name_size, 2);
}

}  // namespace

std::vector<std::uint8_t> pack_drk_rrk_zip(std::string_view stem, std::span<const std::uint8_t> drk,
                                           std::span<const std::uint8_t> rrk) {
  struct Member {
    std::string name;
    std::span<const std::uint8_t> bytes;
    std::uint32_t crc = 0;
    std::uint64_t offset = 0;
  };
  std::array<Member, 2> members{Member{std::string(stem) + ".drk", drk}, Member{std::string(stem) + ".rrk", rrk}};
  std::vector<std::uint8_t> out;
  // Headers and end record take 174 bytes and the four written names 4 * (stem + 4), which stays
  // within the 4 * (stem + 64) added here.
  out.reserve(drk.size() + rrk.size() + 4 * (stem.size() + 64));
  // The first pass also fills in `crc` and `offset`, which the directory pass repeats. With stem
  // "run" and a 100-byte ".drk", the second member starts at 30 + 7 + 100 = 137.
  for (Member& member : members) {
    member.crc = crc32_of(member.bytes);
    member.offset = out.size();
    put_le(out, 0x04034b50, 4);
    put_member_fields(out, member.crc, member.bytes.size(), member.name.size());
    put_le(out, 0, 2);  // extra field
    out.insert(out.end(), member.name.begin(), member.name.end());
    out.insert(out.end(), member.bytes.begin(), member.bytes.end());
  }
  const std::uint64_t directory = out.size();
  for (const Member& member : members) {
    put_le(out, 0x02014b50, 4);
    put_le(out, 20, 2);  // made by
    put_member_fields(out, member.crc, member.bytes.size(), member.name.size());
    put_le(out, 0, 2);  // extra field
    put_le(out, 0, 2);  // comment
    put_le(out, 0, 2);  // disk
    put_le(out, 0, 2);  // internal attributes
    put_le(out, 0, 4);  // external attributes
    put_le(out, member.offset, 4);
    out.insert(out.end(), member.name.begin(), member.name.end());
  }
  const std::uint64_t directory_size = out.size() - directory;
  put_le(out, 0x06054b50, 4);
  put_le(out, 0, 2);
  put_le(out, 0, 2);
  // Entries on this disk, then entries in total.
  put_le(out, members.size(), 2);
  put_le(out, members.size(), 2);
  put_le(out, directory_size, 4);
  put_le(out, directory, 4);
  put_le(out, 0, 2);  // comment
  return out;
}

bool is_alfano_zip(std::span<const std::uint8_t> bytes) {
  auto archive = open_limited_zip(bytes);
  if (!archive) return false;
  // The number needs at least one digit and case is ignored: "lap_12_a.csv" matches, "LAP__a.csv"
  // does not.
  const RegexPattern lap_file(R"((?i)^LAP_\d+_.*\.csv$)");
  const auto members = list_zip_members(*archive);
  return std::any_of(members.begin(), members.end(),
                     [&](const ZipMember& member) { return lap_file.matches(zip_base_name(member.name)); });
}

}  // namespace corvale_core
