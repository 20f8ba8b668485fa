#include "rrk_parser.hpp"

#include <algorithm>
#include <cstring>

#include "le_bytes.hpp"

namespace corvale_core {

namespace {

constexpr std::size_t kRecordSize = 64;
constexpr std::size_t kTagSize = 4;
constexpr std::size_t kPayloadSize = kRecordSize - kTagSize;
constexpr std::size_t kGpsTimeFieldOffset = 12;

bool has_head(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kTagSize && std::memcmp(bytes.data(), "HEAD", kTagSize) == 0;
}

bool nsol_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::memcmp(bytes.data() + at, "NSOL", kTagSize) == 0;
}

// Visits the offset of every NSOL record the scan uses: it looks for the tag one byte at a time
// from the first record on and takes a match that sits on the 64-byte grid and whose record fits;
// after any match it looks on 4 bytes further.
template <typename Visit>
void for_each_nsol_record(std::span<const std::uint8_t> bytes, Visit visit) {
  for (std::size_t at = kRecordSize; at + kTagSize <= bytes.size();) {
    const void* hit = std::memchr(bytes.data() + at, 'N', bytes.size() - at - kTagSize + 1);
    if (hit == nullptr) return;
    const auto j = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes.data());
    if (!nsol_at(bytes, j)) {
      at = j + 1;
      continue;
    }
    if (j % kRecordSize == 0 && j + kRecordSize <= bytes.size()) visit(j);
    at = j + kTagSize;
  }
}

}  // namespace

std::expected<std::vector<XrkGpsFix>, ParseError> read_rrk_file(std::span<const std::uint8_t> bytes) {
  if (!has_head(bytes)) return std::unexpected(ParseError::invalid_format("not an .rrk file: missing HEAD magic"));
  std::vector<XrkGpsFix> fixes;
  if (bytes.size() < 2 * kRecordSize) return fixes;
  std::uint64_t records = 0;
  for (std::size_t at = kRecordSize; at + kRecordSize <= bytes.size(); at += kRecordSize) {
    if (nsol_at(bytes, at)) ++records;
  }
  if (records > MAX_PARSE_GPS_FIXES) return std::unexpected(parse_limit_error(MAX_PARSE_GPS_FIXES, records));
  fixes.reserve(records);
  for_each_nsol_record(bytes, [&](std::size_t at) {
    if (auto fix = decode_xrk_gps_record(bytes.subspan(at + kTagSize, kPayloadSize))) fixes.push_back(*fix);
  });
  std::stable_sort(fixes.begin(), fixes.end(), [](const XrkGpsFix& a, const XrkGpsFix& b) { return a.time < b.time; });
  return fixes;
}

std::vector<std::uint32_t> collect_rrk_gps_time_fields(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> fields;
  if (bytes.size() < 2 * kRecordSize || !has_head(bytes)) return fields;
  for_each_nsol_record(bytes, [&](std::size_t at) {
    fields.push_back(read_le<std::uint32_t>(bytes, at + kGpsTimeFieldOffset));
  });
  return fields;
}

}  // namespace corvale_core
