/*
 * Turns 128-bit ids into text and back, and makes them from random bytes, from a clock and the
 * previous id, or from a hash of given texts. Parsing picks a form by length and hands the digits
 * to one shared reader, which reports failures at positions in the caller's own text. The
 * time-ordered ids are taken apart into a time and a counter, changed there and packed again. The
 * functions here keep no state, so the caller of `next_edit_id` must hold on to the last id and
 * pass it in.
 */
#include "base/uuid.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/hash.hpp"

namespace corvale_core {

namespace {

constexpr std::size_t kSimpleLength = 32;
constexpr std::size_t kHyphenatedLength = 36;
constexpr std::size_t kBracedLength = 38;
constexpr std::size_t kUrnLength = 45;
constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr std::array<std::size_t, 4> kHyphenAt = {8, 13, 18, 23};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The whole character that starts at `at`, for messages (a UTF-8 sequence stays together).
std::string_view character_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // A stray continuation byte (0x80 to 0xBF) counts as one character, and `substr` stops at the
  // end of the text if a sequence is cut short.
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  return text.substr(at, length);
}

// Positions count bytes from 1: a bad first digit inside braces has `at` 0 and `offset` 1, so it
// is reported at position 2, just after the brace.
UuidError bad_character(std::string_view text, std::size_t at, std::size_t offset) {
  return {"invalid character: expected a hexadecimal digit, found `" +
          std::string(character_at(text, at)) + "` at position " + std::to_string(offset + at + 1)};
}

UuidError misplaced_hyphen(std::string_view text, std::size_t at, std::size_t offset) {
  return {"invalid group: expected `-` at position " + std::to_string(offset + at + 1) + ", found `" +
          std::string(character_at(text, at)) + "`"};
}

// Reads 32 digits, skipping the hyphens of the 36-character form when `hyphenated`. `offset` is
// where `text` starts within what the caller was given, so that positions in messages match it.
std::expected<Uuid, UuidError> read_digits(std::string_view text, bool hyphenated, std::size_t offset) {
  // The text must hold exactly 32 digits besides the skipped hyphens, which the length checks in
  // `parse_uuid` ensure; more would write past the 16 bytes.
  Uuid::Bytes bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place =
        hyphenated && std::find(kHyphenAt.begin(), kHyphenAt.end(), i) != kHyphenAt.end();
    if (hyphen_place) {
      if (text[i] != '-') return std::unexpected(misplaced_hyphen(text, i, offset));
      continue;
    }
    const int value = hex_value(text[i]);
    if (value < 0) return std::unexpected(bad_character(text, i, offset));
    // The first digit of a pair is the high half: "a7" stores 0xA0, then 0xA7.
    bytes[digit / 2] = static_cast<std::uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  return Uuid(bytes);
}

// Overwrites six bits and keeps the rest: with version 4, 0xFF in byte 6 becomes 0x4F and 0xFF in
// byte 8 becomes 0xBF.
void set_version_and_variant(Uuid::Bytes& bytes, std::uint8_t version) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | (version << 4));
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
}

// The fields of a version-7 id: 48 bits of time and the 74-bit counter split around the version
// nibble (12 bits) and the variant bits (62 bits).
struct V7Fields {
  std::uint64_t time = 0;
  std::uint16_t counter_high = 0;
  std::uint64_t counter_low = 0;
};

constexpr std::uint64_t kTimeMask = (std::uint64_t{1} << 48) - 1;
constexpr std::uint16_t kCounterHighMax = 0x0FFF;
constexpr std::uint64_t kCounterLowMax = (std::uint64_t{1} << 62) - 1;

// The fields are joined by OR, so each must already fit its width or it would spill into its
// neighbour. Bytes go out highest first, which makes byte order follow time, then counter.
Uuid make_v7(const V7Fields& f) {
  const std::uint64_t high = (f.time << 16) | (std::uint64_t{7} << 12) | f.counter_high;
  const std::uint64_t low = (std::uint64_t{0b10} << 62) | f.counter_low;
  Uuid::Bytes bytes{};
  for (int i = 0; i < 8; ++i) {
    bytes[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
    bytes[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  }
  return Uuid(bytes);
}

// The inverse of `make_v7`; the version and variant bits are masked away.
V7Fields v7_fields(const Uuid& uuid) {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  for (int i = 0; i < 8; ++i) {
    high = (high << 8) | uuid.bytes()[i];
    low = (low << 8) | uuid.bytes()[8 + i];
  }
  return {high >> 16, static_cast<std::uint16_t>(high & kCounterHighMax), low & kCounterLowMax};
}

}  // namespace

const std::string& to_string(const UuidError& error) { return error.message; }

std::string to_string(const Uuid& uuid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(kHyphenatedLength, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < uuid.bytes().size(); ++i) {
    // The string starts out filled with hyphens, so stepping over a place leaves one there: before
    // byte 4, `at` moves from 8 to 9.
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // past the hyphen
    out[at++] = kDigits[uuid.bytes()[i] >> 4];
    out[at++] = kDigits[uuid.bytes()[i] & 0x0f];
  }
  return out;
}

// Only the layout and digits are checked; any version or variant is accepted, and upper-case
// digits too.
std::expected<Uuid, UuidError> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case kSimpleLength:
      return read_digits(text, false, 0);
    case kHyphenatedLength:
      return read_digits(text, true, 0);
    case kBracedLength:
      if (text.front() != '{' || text.back() != '}') {
        return std::unexpected(UuidError{"invalid format: 38 characters must be the hyphenated form between "
                                         "`{` and `}`"});
      }
      return read_digits(text.substr(1, kHyphenatedLength), true, 1);
    case kUrnLength:
      if (!text.starts_with(kUrnPrefix)) {
        return std::unexpected(UuidError{"invalid format: 45 characters must be `urn:uuid:` followed by the "
                                         "hyphenated form"});
      }
      return read_digits(text.substr(kUrnPrefix.size()), true, kUrnPrefix.size());
    default:
      return std::unexpected(UuidError{"invalid length: expected 32, 36, 38 or 45 characters, found " +
                                       std::to_string(text.size())});
  }
}

void fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // The call may deliver fewer bytes than asked, so the loop continues from `done`; an
    // interruption by a signal is simply retried.
    const auto n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::system_category(), "getrandom");
    }
    done += static_cast<std::size_t>(n);
  }
}

Uuid uuid_v4_from_bytes(Uuid::Bytes random) {
  set_version_and_variant(random, 4);
  return Uuid(random);
}

Uuid new_uuid_v4() {
  Uuid::Bytes bytes{};
  fill_random(bytes);
  return uuid_v4_from_bytes(bytes);
}

EditIdRandom random_edit_id_bits() {
  std::array<std::uint8_t, 10> bytes{};
  fill_random(bytes);
  EditIdRandom random;
  std::memcpy(&random.low, bytes.data(), sizeof random.low);
  std::memcpy(&random.high, bytes.data() + 8, sizeof random.high);
  return random;
}

Uuid next_edit_id(const std::optional<Uuid>& last, std::int64_t wall_ms, EditIdRandom random) {
  V7Fields fields;
  // A clock at or before 1970 counts as time 0.
  fields.time = wall_ms > 0 ? static_cast<std::uint64_t>(wall_ms) & kTimeMask : 0;
  // The 74 counter bits: the low 10 bits of `high`, then the 64 bits of `low`.
  fields.counter_high = static_cast<std::uint16_t>(((random.high & 0x03FF) << 2) | (random.low >> 62));
  // The top two bits of `random.low` already went into `counter_high`, leaving 62 here: 10 + 2 +
  // 62 = 74.
  fields.counter_low = random.low & kCounterLowMax;
  const Uuid candidate = make_v7(fields);
  // A last id of another version holds no time and counter to continue from, so it sets no lower
  // bound.
  if (!last || candidate > *last || last->version() != 7) return candidate;

  // The clock stood still or went back, so the last id is counted up by one instead, keeping its
  // time even if that is ahead of `wall_ms`.
  V7Fields next = v7_fields(*last);
  if (next.counter_low < kCounterLowMax) {
    ++next.counter_low;
  } else if (next.counter_high < kCounterHighMax) {
    next.counter_low = 0;
    ++next.counter_high;
  } else {
    // Both counter parts are full, so the carry goes into the time: one millisecond later, counter
    // zero.
    next = {(next.time + 1) & kTimeMask, 0, 0};
  }
  return make_v7(next);
}

Uuid uuid_v8_from_parts(std::span<const std::string_view> parts) {
  Sha256 hasher;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The separator keeps ("a", "bc") apart from ("ab", "c"). Changing it or the order of the
    // parts changes the resulting ids.
    if (i > 0) hasher.update(std::string_view("\n"));
    hasher.update(parts[i]);
  }
  const Sha256Digest digest = hasher.finish();
  Uuid::Bytes bytes{};
  std::copy_n(digest.begin(), bytes.size(), bytes.begin());
  set_version_and_variant(bytes, 8);
  return Uuid(bytes);
}

Uuid uuid_v8_from_parts(std::initializer_list<std::string_view> parts) {
  return uuid_v8_from_parts(std::span(parts.begin(), parts.size()));
}

}  // namespace corvale_core

std::size_t std::hash<corvale_core::Uuid>::operator()(const corvale_core::Uuid& uuid) const noexcept {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  std::memcpy(&high, uuid.bytes().data(), 8);
  std::memcpy(&low, uuid.bytes().data() + 8, 8);
  // Multiplying one half first keeps ids with two equal halves from all cancelling to zero in the
  // XOR.
  return std::hash<std::uint64_t>{}(high ^ (low * 0x9E3779B97F4A7C15ULL));
}
