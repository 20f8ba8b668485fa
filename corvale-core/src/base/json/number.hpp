#pragma once

// JSON numbers as the reader classifies them, and the one text form of a 64-bit real that the
// writer and the error messages share.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvale_core::json {

// A number as read: an integer without sign that fits 64 bits is unsigned, a negative integer
// that fits is signed, anything else is real.
struct Number {
  enum class Kind : std::uint8_t { unsigned_integer, signed_integer, real };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;

  static Number from_unsigned(std::uint64_t v) { return {Kind::unsigned_integer, v, 0, 0.0}; }
  static Number from_signed(std::int64_t v) { return {Kind::signed_integer, 0, v, 0.0}; }
  static Number from_real(double v) { return {Kind::real, 0, 0, v}; }

  // The nearest 64-bit real.
  double to_double() const;
};

// Room that format_real needs at its output: its text is at most 25 bytes, but it stores whole
// words of digits up to 34 bytes in.
inline constexpr std::size_t kRealTextMax = 40;

// Writes a finite real in the shortest digits that read back to the same value: plain decimal
// for magnitudes from 1e-5 up to but excluding 1e16, a whole value with ".0" (12.0, 0.0, -0.0),
// otherwise one digit, the further digits after a point if any, "e" and the exponent (1e16,
// 1.5e-7). Returns the number of bytes written; `out` must have kRealTextMax bytes of room. The
// caller handles NaN and infinities.
std::size_t format_real(double value, char* out);

// format_real with the texts of the reals it wrote lately kept, so that a value met again is
// copied rather than worked out: values read from instruments repeat a lot. A table of
// kSlots texts, one per slot, keyed by the value's magnitude, the sign written apart; whole
// values, as quick to write as to look up, are never kept. A table is not shared between threads.
class RealTexts {
 public:
  RealTexts();
  std::size_t format(double value, char* out);

 private:
  static constexpr int kSlotBits = 11;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  // A text of a magnitude that is not whole is at most 23 bytes; bits 0 (0.0, a whole value)
  // marks a slot never filled.
  struct Entry {
    std::uint64_t bits = 0;
    char text[23] = {};
    std::uint8_t length = 0;
  };
  std::vector<Entry> entries_;
};

// format_real as a string.
std::string real_text(double value);

}  // namespace corvale_core::json
