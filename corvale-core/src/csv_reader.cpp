/*
 * Splits a forward stream of byte chunks into CSV records, copying only when needed, and checks
 * each finished record for UTF-8. read_record runs a state machine over the current chunk, which
 * fill replaces once it is used up. A record is kept as offsets from record_start_ until a quoted
 * field or the end of the chunk makes copy_record move it into bytes_, where later bytes are
 * appended. Since fields are stored as offsets, they hold before and after that move, and
 * finish_record sets base_ at the end. Chunk, position and line count carry over from one call to
 * the next.
 */
#include "csv_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/text.hpp"

namespace corvale_core {

// ---------------------------------------------------------------------------------------------
// UTF-8 checking

namespace {

// The bounds of the second byte of a sequence by its lead byte; the later bytes are 80..BF.
struct LeadRule {
  std::uint8_t length;  // 0 for a byte that cannot start a character
  std::uint8_t second_low;
  std::uint8_t second_high;
};

// Continuation bytes, C0, C1 and F5..FF end at length 0. The narrowed second bytes after E0 and F0
// shut out over-long forms, so E0 80 80 fails at its second byte. The ED test must stand before
// the wider E1..EF one, which would take it otherwise.
constexpr LeadRule lead_rule(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // nothing past U+10FFFF
  return {0, 0, 0};
}

// Tests the top bit of eight bytes at once, so the caller must ensure that eight are readable. The
// memcpy allows any alignment, and byte order does not matter because the mask is the same for
// each byte.
bool all_ascii8(const std::uint8_t* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::span<const std::uint8_t> bytes) {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n && all_ascii8(bytes.data() + i)) {
      i += 8;
      continue;
    }
    const LeadRule rule = lead_rule(bytes[i]);
    if (rule.length == 1) {
      ++i;
      continue;
    }
    if (rule.length == 0) return Utf8Fault{i, 1};
    for (std::size_t k = 1; k < rule.length; ++k) {
      // Length 0 is given only when the bytes present were valid so far: a final E2 82 gives
      // length 0, while E2 28 gives length 1.
      if (i + k >= n) return Utf8Fault{i, 0};
      const std::uint8_t b = bytes[i + k];
      const std::uint8_t low = k == 1 ? rule.second_low : 0x80;
      const std::uint8_t high = k == 1 ? rule.second_high : 0xBF;
      if (b < low || b > high) return Utf8Fault{i, k};
    }
    i += rule.length;
  }
  return std::nullopt;
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  return find_utf8_fault(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string describe(const Utf8Fault& fault) {
  if (fault.length == 0) return "incomplete UTF-8 byte sequence from index " + std::to_string(fault.index);
  return "invalid UTF-8 sequence of " + std::to_string(fault.length) + " bytes from index " +
         std::to_string(fault.index);
}

// ---------------------------------------------------------------------------------------------
// Byte sources

std::expected<std::span<const std::uint8_t>, IoError> SliceSource::next_chunk() {
  // When nothing is left, take is 0 and the empty chunk is the end mark. The constructor raises a
  // chunk size of 0 to 1, so that no empty chunk appears earlier.
  const std::size_t take = std::min(chunk_, rest_.size());
  auto chunk = rest_.first(take);
  rest_ = rest_.subspan(take);
  return chunk;
}

// ---------------------------------------------------------------------------------------------
// Records

std::vector<std::string> CsvRecord::to_strings() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
  return out;
}

std::string to_string(const CsvError& error) {
  if (error.kind == CsvError::Kind::io) return error.io.message;
  return "record " + std::to_string(error.record) + " (line " + std::to_string(error.line) + "): field " +
         std::to_string(error.field) + " is not valid UTF-8: " + describe(error.fault);
}

namespace {

// Bytes that end an unquoted field.
constexpr std::array<bool, 256> kFieldEnd = [] {
  // A quote is not in the table, so the scan of an unquoted field passes over it like any other
  // byte.
  std::array<bool, 256> table{};
  table[','] = true;
  table['\n'] = true;
  table['\r'] = true;
  return table;
}();

constexpr std::array<std::uint8_t, 3> kByteOrderMark{0xEF, 0xBB, 0xBF};

// True for a byte that is neither white space nor part of a longer character, so a field with such
// bytes at both ends needs no trimming.
bool is_plain_ascii(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b > 0x20 && b < 0x80;
}

}  // namespace

std::expected<bool, CsvError> CsvReader::fill() {
  // A loop, since a first chunk that holds just the byte order mark is used up at once and another
  // must be fetched.
  while (pos_ == chunk_.size()) {
    if (at_end_) return false;
    auto next = source_.next_chunk();
    if (!next) return std::unexpected(CsvError{.kind = CsvError::Kind::io, .io = std::move(next.error())});
    // Must come before chunk_ is replaced, because it adds the size of the chunk being left.
    chunk_offset_ += chunk_.size();
    chunk_ = *next;
    pos_ = 0;
    if (chunk_.empty()) {
      at_end_ = true;
      return false;
    }
    if (first_chunk_) {
      first_chunk_ = false;
      if (chunk_.size() >= kByteOrderMark.size() &&
          std::equal(kByteOrderMark.begin(), kByteOrderMark.end(), chunk_.begin())) {
        pos_ = kByteOrderMark.size();
      }
    }
  }
  return true;
}

// Once the record is in its own storage the result is the append position and at is ignored, so
// the bytes before at must have been appended already.
std::size_t CsvReader::offset(const CsvRecord& record, const std::uint8_t* at) const {
  return in_place_ ? static_cast<std::size_t>(at - record_start_) : record.bytes_.size();
}

// Copies the bytes before at and leaves out the one at it. Offsets taken in place stay right,
// because both forms count from the record's first byte. A second call for the same record does
// nothing.
void CsvReader::copy_record(CsvRecord& record, const std::uint8_t* at) {
  if (!in_place_) return;
  record.bytes_.assign(reinterpret_cast<const char*>(record_start_),
                       static_cast<std::size_t>(at - record_start_));
  in_place_ = false;
}

void CsvReader::end_field(CsvRecord& record, std::size_t end) {
  const char* data = in_place_ ? reinterpret_cast<const char*>(record_start_) : record.bytes_.data();
  std::size_t begin = field_begin_;
  if (options_.trim && end > begin && !(is_plain_ascii(data[begin]) && is_plain_ascii(data[end - 1]))) {
    const std::string_view field(data + begin, end - begin);
    const std::string_view trimmed = trim_white_space(field);
    begin += static_cast<std::size_t>(trimmed.data() - field.data());
    end = begin + trimmed.size();
  }
  record.fields_.emplace_back(begin, end);
}

std::expected<bool, CsvError> CsvReader::finish_record(CsvRecord& record) {
  ++records_;
  // Set only here, because bytes_ may move in memory while it grows.
  record.base_ = in_place_ ? reinterpret_cast<const char*>(record_start_) : record.bytes_.data();
  // The range also covers separators and trimmed white space. At worst these make the ASCII test
  // fail and send the record through the slower check by field.
  const std::string_view bytes(record.base_, record.fields_.empty() ? 0 : record.fields_.back().second);
  bool ascii = true;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size() && ascii; i += 8) {
    ascii = all_ascii8(reinterpret_cast<const std::uint8_t*>(bytes.data() + i));
  }
  for (; i < bytes.size() && ascii; ++i) ascii = static_cast<unsigned char>(bytes[i]) < 0x80;
  if (ascii) return true;
  // Trimming removes whole white-space characters only, so every faulty byte is inside a field.
  for (std::size_t f = 0; f < record.size(); ++f) {
    // The index in the fault counts from the start of this field after trimming, not from the
    // start of the record.
    if (auto fault = find_utf8_fault(record[f])) {
      return std::unexpected(CsvError{.kind = CsvError::Kind::utf8,
                                      .record = records_,
                                      .line = record.line_,
                                      .byte = record.byte_,
                                      .field = f + 1,
                                      .fault = *fault});
    }
  }
  return true;
}

std::expected<bool, CsvError> CsvReader::read_record(CsvRecord& record) {
  record.bytes_.clear();
  record.fields_.clear();
  in_place_ = false;
  State state = State::record_start;
  for (;;) {
    auto more = fill();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    const std::uint8_t* const base = chunk_.data();
    const std::uint8_t* p = base + pos_;
    const std::uint8_t* const end = base + chunk_.size();
    switch (state) {
      case State::record_start:
        while (p < end && (*p == '\n' || *p == '\r')) {
          if (!(*p == '\n' && after_cr_)) ++line_;
          after_cr_ = *p == '\r';
          ++p;
        }
        if (p == end) break;
        after_cr_ = false;
        record.line_ = line_;
        record.byte_ = chunk_offset_ + static_cast<std::uint64_t>(p - base);
        record_start_ = p;
        in_place_ = true;
        state = State::field_start;
        [[fallthrough]];
      case State::field_start:
        field_begin_ = offset(record, p);
        if (*p == '"') {
          // The opening quote is left out of the copy, and field_begin_ then equals bytes_.size().
          copy_record(record, p);
          state = State::quoted;
          ++p;
          break;
        }
        state = State::unquoted;
        [[fallthrough]];
      case State::unquoted: {
        const std::uint8_t* q = p;
        while (q < end && !kFieldEnd[*q]) ++q;
        if (!in_place_)
          record.bytes_.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
        p = q;
        if (p == end) break;
        end_field(record, offset(record, p));
        if (*p == ',') {
          state = State::field_start;
          ++p;
          // Set already here for input that ends right after the comma: "a," gives two fields, the
          // second empty.
          field_begin_ = offset(record, p);
          break;
        }
        ++line_;
        after_cr_ = *p == '\r';
        // The return skips the common update below the switch. Moving past the line end first also
        // lets the next call read on after a record refused for bad UTF-8.
        pos_ = static_cast<std::size_t>(p + 1 - base);
        return finish_record(record);
      }
      case State::quoted: {
        const auto* q =
            static_cast<const std::uint8_t*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        const std::uint8_t* stop = q != nullptr ? q : end;
        record.bytes_.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(stop - p));
        line_ += static_cast<std::uint64_t>(std::count(p, stop, std::uint8_t{'\n'}));
        p = stop;
        if (q != nullptr) {
          state = State::quote_in_quoted;
          ++p;
        }
        break;
      }
      // What a quote means depends on the byte after it, which may lie in the next chunk, hence a
      // state of its own. The cell "a""b" is stored as a"b.
      case State::quote_in_quoted:
        if (*p == '"') {
          record.bytes_.push_back('"');
          state = State::quoted;
          ++p;
        } else if (*p == ',') {
          end_field(record, record.bytes_.size());
          state = State::field_start;
          ++p;
          field_begin_ = record.bytes_.size();
        } else if (*p == '\n' || *p == '\r') {
          end_field(record, record.bytes_.size());
          ++line_;
          after_cr_ = *p == '\r';
          pos_ = static_cast<std::size_t>(p + 1 - base);
          return finish_record(record);
        } else {
          // p is not advanced, so the unquoted state appends this byte on the next round: "x"y
          // gives xy.
          state = State::unquoted;  // bytes after the closing quote are taken as they are
        }
        break;
    }
    pos_ = static_cast<std::size_t>(p - base);
    // The chunk is about to be left in the middle of a record.
    if (p == end && state != State::record_start) copy_record(record, p);
  }
  // No byte of a record was seen, so trailing empty lines do not produce an empty record.
  if (state == State::record_start) return false;
  // A record left open at the end of the input was moved into its own storage with the last chunk.
  end_field(record, record.bytes_.size());
  return finish_record(record);
}

}  // namespace corvale_core
