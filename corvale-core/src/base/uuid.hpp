#pragma once

// UUIDs: the 16-byte identifiers of records, edits and operations. Written as hyphenated
// lower-case text; read from any of the four text forms that peers and users send.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvale_core {

// A UUID as its 16 bytes in text order. Ordered as one unsigned 128-bit big-endian number,
// which is also the order of the hyphenated lower-case texts. The default value is the nil UUID.
class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  constexpr const Bytes& bytes() const { return bytes_; }
  // The version nibble (the high four bits of the seventh byte).
  constexpr int version() const { return bytes_[6] >> 4; }
  constexpr bool is_nil() const { return bytes_ == Bytes{}; }

  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

// Why a text is not a UUID. `message` describes the fault (its length, a character that is not a
// hexadecimal digit, a hyphen out of place, a wrong prefix or wrong braces); readers put it after
// "UUID parsing failed: ".
struct UuidError {
  std::string message;
};

const std::string& to_string(const UuidError& error);

// 36 lower-case hexadecimal characters with hyphens after the 8th, 12th, 16th and 20th digit.
std::string to_string(const Uuid& uuid);

// Reads a UUID from 32 hexadecimal digits; the hyphenated 8-4-4-4-12 form; that form between
// "{" and "}"; or that form after "urn:uuid:" (lower case). Digits may be of either case. Nothing
// else is accepted: no blanks, no other prefix, no braces around the 32-digit form.
std::expected<Uuid, UuidError> parse_uuid(std::string_view text);

// Fills the buffer from the operating system's cryptographic random source (getrandom).
// Throws std::system_error only if the kernel refuses, which means a broken system.
void fill_random(std::span<std::uint8_t> out);

// A random version-4 UUID from the given bytes (version and variant bits set over them).
Uuid uuid_v4_from_bytes(Uuid::Bytes random);

// A new random version-4 UUID from the system's random source.
Uuid new_uuid_v4();

// The random inputs of a time-ordered edit id: 10 bits of `high` (its low bits) and all 64 of
// `low` make the 74 random counter bits.
struct EditIdRandom {
  std::uint64_t low = 0;
  std::uint16_t high = 0;
};

EditIdRandom random_edit_id_bits();

// The id of a new edit: a version-7 UUID whose first 48 bits are `wall_ms` (0 when not positive),
// with the 74 counter bits from `random` and the variant bits 1 and 0. The id only ever grows:
// when it would not sort after `last` and `last` is itself of version 7, the result is `last` with
// its counter raised by one, or, when that counter is all ones, `last`'s millisecond plus one with
// a counter of zero. A `last` of another version never holds the new id back. Pure.
Uuid next_edit_id(const std::optional<Uuid>& last, std::int64_t wall_ms, EditIdRandom random);

// A deterministic version-8 UUID named by texts: the first 16 bytes of the SHA-256 of the parts
// joined by line feeds, with the version nibble 8 and the variant bits 1 and 0. The same parts
// always give the same UUID.
Uuid uuid_v8_from_parts(std::span<const std::string_view> parts);
Uuid uuid_v8_from_parts(std::initializer_list<std::string_view> parts);

}  // namespace corvale_core

template <>
struct std::hash<corvale_core::Uuid> {
  std::size_t operator()(const corvale_core::Uuid& uuid) const noexcept;
};
