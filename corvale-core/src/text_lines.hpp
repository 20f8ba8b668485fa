#pragma once

// The text readers' guard against over-long lines: reading one line under MAX_LINE_BYTES, and a
// byte source that refuses a CSV line past the same limit while it passes the bytes through.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "csv_reader.hpp"
#include "parser.hpp"

namespace corvale_core {

// A read position in bytes held in memory.
class LineCursor {
 public:
  explicit LineCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  // The bytes not read yet.
  std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }
  bool at_end() const { return pos_ == bytes_.size(); }

 private:
  friend std::expected<std::span<const std::uint8_t>, ParseError> take_limited_line(LineCursor& cursor);

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// Reads the next line, LF included, but at most MAX_LINE_BYTES + 3 bytes. A line longer than
// MAX_LINE_BYTES without its LF or CR LF is refused with the bytes read as the count. The result
// is empty at the end of the input.
std::expected<std::span<const std::uint8_t>, ParseError> take_limited_line(LineCursor& cursor);

// Appends the next line with its line end to `target` and gives the bytes read (0 at the end). A
// line that is not UTF-8 is an invalid-data I/O error.
std::expected<std::size_t, ParseError> read_limited_line(LineCursor& cursor, std::string& target);

// The next line as raw bytes without its LF or CR LF; none at the end of the input.
std::expected<std::optional<std::span<const std::uint8_t>>, ParseError> read_limited_line_trimmed(
    LineCursor& cursor);

// The I/O error of a line past MAX_LINE_BYTES, carrying the marker that `map_csv_error` knows.
IoError line_too_long_error();

// Passes the bytes of an inner source through unchanged while it counts the bytes of the current
// CSV line (line ends inside quoted fields do not end the line); a line of more than
// MAX_LINE_BYTES fails the read that reaches it with `line_too_long_error`. A byte order mark
// at the very start is not counted.
class LineLimitReader final : public ByteSource {
 public:
  explicit LineLimitReader(ByteSource& inner) : inner_(inner) {}

  std::expected<std::span<const std::uint8_t>, IoError> next_chunk() override;

 private:
  enum class Quote : std::uint8_t { field_start, unquoted, inside, after_inside };

  // Count the bytes of a chunk; false when a line passes the limit.
  bool count_line_bytes(std::span<const std::uint8_t> chunk);
  bool count_unquoted_lines(std::span<const std::uint8_t> chunk);

  ByteSource& inner_;
  Quote state_ = Quote::field_start;
  std::uint64_t count_ = 0;
  bool first_read_ = true;
};

}  // namespace corvale_core
