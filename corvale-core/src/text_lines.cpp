#include "text_lines.hpp"

#include <algorithm>
#include <cstring>

namespace corvale_core {

namespace {

constexpr std::size_t kMaxLineBytes = MAX_LINE_BYTES.value;
// A line end is at most CR LF, and one byte more shows that the line is too long.
constexpr std::size_t kMaxLineRead = kMaxLineBytes + 3;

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
  const std::size_t size = lf != nullptr ? static_cast<std::size_t>(lf - rest.data()) + 1 : window;
  const auto line = rest.first(size);
  cursor.pos_ += size;
  if (content_length(line) > kMaxLineBytes) return std::unexpected(parse_limit_error(MAX_LINE_BYTES, size));
  return line;
}

std::expected<std::size_t, ParseError> read_limited_line(LineCursor& cursor, std::string& target) {
  auto line = take_limited_line(cursor);
  if (!line) return std::unexpected(std::move(line.error()));
  if (auto fault = find_utf8_fault(*line)) return std::unexpected(ParseError::io(describe(*fault)));
  target.append(reinterpret_cast<const char*>(line->data()), line->size());
  return line->size();
}

std::expected<std::optional<std::span<const std::uint8_t>>, ParseError> read_limited_line_trimmed(
    LineCursor& cursor) {
  auto line = take_limited_line(cursor);
  if (!line) return std::unexpected(std::move(line.error()));
  if (line->empty()) return std::nullopt;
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
  const std::span<const std::uint8_t> chunk = *next;
  std::size_t i = 0;
  if (first_read_) {
    first_read_ = false;
    if (chunk.size() >= 3 && chunk[0] == 0xEF && chunk[1] == 0xBB && chunk[2] == 0xBF) i = 3;
  }
  Quote state = state_;
  std::uint64_t count = count_;
  const std::size_t n = chunk.size();
  const std::uint8_t* bytes = chunk.data();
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
      if (b == '\n' || b == '\r') {
        count = 0;
        state = Quote::field_start;
        continue;
      }
      ++count;
      if (b == '"') {
        if (state != Quote::unquoted) state = Quote::inside;
      } else if (b == ',') {
        state = Quote::field_start;
      } else {
        state = Quote::unquoted;
      }
    }
    if (count > kMaxLineBytes) return std::unexpected(line_too_long_error());
  }
  state_ = state;
  count_ = count;
  return chunk;
}

}  // namespace corvale_core
