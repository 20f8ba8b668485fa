/*
 * Holds text lines to MAX_LINE_BYTES in two ways. For bytes in memory, take_limited_line cuts the
 * next line off a LineCursor, and the two read functions build on it: one appends checked UTF-8,
 * the other drops the line end. For CSV streams, LineLimitReader counts a chunk from its inner
 * source before handing it on. Its quote state and byte count carry over between chunks, since a
 * line or quoted field may span several.
 */
#include "text_lines.hpp"

#include <algorithm>
#include <cstring>

namespace corvale_core {

namespace {

constexpr std::size_t kMaxLineBytes = MAX_LINE_BYTES.value;
// A line end is at most CR LF, and one byte more shows that the line is too long.
constexpr std::size_t kMaxLineRead = kMaxLineBytes + 3;

// CR belongs to the line end only directly before LF: "ab\r\n" gives 2, but a final "ab\r" gives
// 3.
std::size_t content_length(std::span<const std::uint8_t> line) {
  std::size_t length = line.size();
  if (length > 0 && line[length - 1] == '\n') {
    --length;
    if (length > 0 && line[length - 1] == '\r') --length;
  }
  return length;
}

}  // namespace

std::expected<std::span<const std::uint8_t>, ParseError> take_limited_line(LineCursor& cursor) {
  const std::span<const std::uint8_t> rest = cursor.rest();
  const std::size_t window = std::min(rest.size(), kMaxLineRead);
  if (window == 0) return rest;
  const auto* lf = static_cast<const std::uint8_t*>(std::memchr(rest.data(), '\n', window));
  // Without an LF the window is either an unterminated last line or kMaxLineRead bytes, which the
  // check below refuses.
  const std::size_t size = lf != nullptr ? static_cast<std::size_t>(lf - rest.data()) + 1 : window;
  const auto line = rest.first(size);
  // Moves before the length check, so after a refusal the cursor may stand in the middle of the
  // long line.
  cursor.pos_ += size;
  if (content_length(line) > kMaxLineBytes) return std::unexpected(parse_limit_error(MAX_LINE_BYTES, size));
  return line;
}

std::expected<std::size_t, ParseError> read_limited_line(LineCursor& cursor, std::string& target) {
  auto line = take_limited_line(cursor);
  if (!line) return std::unexpected(std::move(line.error()));
  // Checked before the append, so a bad line leaves `target` as it was, though the cursor is
  // already past it.
  if (auto fault = find_utf8_fault(*line)) return std::unexpected(ParseError::io(describe(*fault)));
  target.append(reinterpret_cast<const char*>(line->data()), line->size());
  return line->size();
}

std::expected<std::optional<std::span<const std::uint8_t>>, ParseError> read_limited_line_trimmed(
    LineCursor& cursor) {
  auto line = take_limited_line(cursor);
  if (!line) return std::unexpected(std::move(line.error()));
  if (line->empty()) return std::nullopt;
  // A blank line "\n" gives an empty span here, distinct from the nullopt at the end.
  return line->first(content_length(*line));
}

IoError line_too_long_error() {
  return IoError{.kind = IoError::Kind::invalid_data,
                 .message = "a line is longer than " + std::to_string(kMaxLineBytes) + " bytes",
                 .line_too_long = true};
}

std::expected<std::span<const std::uint8_t>, IoError> LineLimitReader::next_chunk() {
  auto next = inner_.next_chunk();
  if (!next) return next;
  std::span<const std::uint8_t> bytes = *next;
  if (first_read_) {
    first_read_ = false;
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
      bytes = bytes.subspan(3);
  }
  // An empty chunk must take the bytewise path, because count_unquoted_lines reads the last byte.
  const bool counted = bytes.empty() || std::memchr(bytes.data(), '"', bytes.size()) != nullptr ||
                               std::memchr(bytes.data(), '\r', bytes.size()) != nullptr
                           ? count_line_bytes(bytes)
                           : count_unquoted_lines(bytes);
  if (!counted) return std::unexpected(line_too_long_error());
  return next;
}

bool LineLimitReader::count_unquoted_lines(std::span<const std::uint8_t> bytes) {
  // Without quotes and carriage returns only line feeds end lines, and memchr finds them fast.
  if (state_ == Quote::inside) {
    // No quote in the chunk means the quoted field stays open throughout, so line feeds count as
    // content.
    count_ += bytes.size();
    return count_ <= kMaxLineBytes;
  }
  const std::uint8_t* p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  for (;;) {
    const auto* lf =
        static_cast<const std::uint8_t*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (lf == nullptr) {
      count_ += static_cast<std::uint64_t>(end - p);
      break;
    }
    if (count_ + static_cast<std::uint64_t>(lf - p) > kMaxLineBytes) return false;
    count_ = 0;
    p = lf + 1;
    if (p == end) break;
  }
  // With no quotes present, the last byte alone decides the state for the next chunk.
  const std::uint8_t last = bytes.back();
  state_ = last == '\n' || last == ',' ? Quote::field_start : Quote::unquoted;
  return count_ <= kMaxLineBytes;
}

bool LineLimitReader::count_line_bytes(std::span<const std::uint8_t> chunk) {
  Quote state = state_;
  std::uint64_t count = count_;
  const std::size_t n = chunk.size();
  const std::uint8_t* bytes = chunk.data();
  std::size_t i = 0;
  while (i < n) {
    if (state == Quote::inside) {
      // Everything up to the closing quote counts, line ends included.
      const auto* quote = static_cast<const std::uint8_t*>(std::memchr(bytes + i, '"', n - i));
      const std::size_t stop = quote != nullptr ? static_cast<std::size_t>(quote - bytes) + 1 : n;
      count += stop - i;
      i = stop;
      if (quote != nullptr) state = Quote::after_inside;
    } else {
      const std::uint8_t b = bytes[i++];
      // CR LF resets twice, harmlessly, even when split across chunks.
      if (b == '\n' || b == '\r') {
        count = 0;
        state = Quote::field_start;
        continue;
      }
      ++count;
      if (b == '"') {
        // A quote right after a closing one reopens the field, so the doubled quote in "a""b"
        // stays inside; within an unquoted field it is plain content.
        if (state != Quote::unquoted) state = Quote::inside;
      } else if (b == ',') {
        state = Quote::field_start;
      } else {
        state = Quote::unquoted;
      }
    }
    if (count > kMaxLineBytes) return false;
  }
  state_ = state;
  count_ = count;
  return true;
}

}  // namespace corvale_core
