#pragma once

// The CSV tokenizer of the logger-file readers, over a forward stream of bytes.
//
// Records are comma-separated fields; a field may be quoted with '"', a doubled quote inside a
// quoted field standing for one quote. A quote inside an unquoted field, and bytes after the
// closing quote of a quoted field, are taken literally. Records end at LF, CR or CR LF outside
// quotes; empty lines give no record; a UTF-8 byte order mark at the very start of the input is
// passed over; an unterminated quoted field ends at the end of the input. A record whose bytes
// are not UTF-8 is reported as its own error. Fields may be trimmed of Unicode white space.
// Records may hold any number of fields; the callers decide what a header is.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvale_core {

// ---------------------------------------------------------------------------------------------
// UTF-8 checking

// Where and how a byte sequence stops being UTF-8.
struct Utf8Fault {
  std::size_t index = 0;   // offset of the first byte that is not part of a valid character
  std::size_t length = 0;  // bytes of the invalid sequence; 0 when the input ends inside a character
};

// The first fault of the bytes, none when they are all UTF-8 (no over-long forms, no surrogates,
// nothing past U+10FFFF).
std::optional<Utf8Fault> find_utf8_fault(std::span<const std::uint8_t> bytes);
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

// The decoder's description of a fault, for instance "invalid UTF-8 sequence of 1 bytes from
// index 5" or "incomplete UTF-8 byte sequence from index 7".
std::string describe(const Utf8Fault& fault);

// ---------------------------------------------------------------------------------------------
// Byte sources

// An I/O failure of a byte source.
struct IoError {
  enum class Kind { other, invalid_data };
  Kind kind = Kind::other;
  std::string message;
  // Set only by the line-length guard, so that its refusal can be told from other failures.
  bool line_too_long = false;
};

// A forward stream of bytes handed out in chunks. A chunk stays valid until the next call; an
// empty chunk marks the end of the input.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::expected<std::span<const std::uint8_t>, IoError> next_chunk() = 0;
};

// Bytes held in memory, handed out in chunks of a fixed size.
class SliceSource final : public ByteSource {
 public:
  static constexpr std::size_t kDefaultChunk = 65536;

  explicit SliceSource(std::span<const std::uint8_t> bytes, std::size_t chunk = kDefaultChunk)
      : rest_(bytes), chunk_(chunk == 0 ? 1 : chunk) {}

  std::expected<std::span<const std::uint8_t>, IoError> next_chunk() override;

 private:
  std::span<const std::uint8_t> rest_;
  std::size_t chunk_;
};

// ---------------------------------------------------------------------------------------------
// Records

// One record: its fields as views into the reader's current chunk (a record that lies within one
// chunk and holds no quoted field) or into the record's own storage. The views stay valid until
// the next record is read.
class CsvRecord {
 public:
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  std::string_view operator[](std::size_t i) const {
    return std::string_view(base_ + fields_[i].first, fields_[i].second - fields_[i].first);
  }
  // The field at i, or an empty text when the record is shorter.
  std::string_view field_or_empty(std::size_t i) const {
    return i < size() ? (*this)[i] : std::string_view{};
  }
  // The line on which the record starts, counted from 1.
  std::uint64_t line() const { return line_; }
  // The offset of the record's first byte in the input, counted from 0.
  std::uint64_t byte() const { return byte_; }

  std::vector<std::string> to_strings() const;

 private:
  friend class CsvReader;

  const char* base_ = nullptr;
  std::string bytes_;
  std::vector<std::pair<std::size_t, std::size_t>> fields_;  // [begin, end) from base_
  std::uint64_t line_ = 0;
  std::uint64_t byte_ = 0;
};

// A failure of the CSV reader: the source failed, or a record is not UTF-8.
struct CsvError {
  enum class Kind { io, utf8 };
  Kind kind = Kind::io;
  IoError io;                // for Kind::io
  std::uint64_t record = 0;  // for Kind::utf8: the record's number from 1, its line, its first
  std::uint64_t line = 0;    // byte's offset in the input and the field's number from 1
  std::uint64_t byte = 0;
  std::uint64_t field = 0;
  Utf8Fault fault;
};

// The reader's own text of the failure.
std::string to_string(const CsvError& error);

struct CsvOptions {
  // Remove Unicode white space around every field (after unquoting).
  bool trim = false;
};

class CsvReader {
 public:
  explicit CsvReader(ByteSource& source, CsvOptions options = {}) : source_(source), options_(options) {}

  // Reads the next record into `record`: true when there was one, false at the end of the input.
  std::expected<bool, CsvError> read_record(CsvRecord& record);

 private:
  enum class State { record_start, field_start, unquoted, quoted, quote_in_quoted };

  // Makes the current chunk hold unread bytes; false at the end of the input.
  std::expected<bool, CsvError> fill();
  // The offset of a position of the chunk within the record being read.
  std::size_t offset(const CsvRecord& record, const std::uint8_t* at) const;
  // Moves the record read so far into its own storage, before the chunk is left or a quoted
  // field changes the bytes.
  void copy_record(CsvRecord& record, const std::uint8_t* at);
  void end_field(CsvRecord& record, std::size_t end);
  std::expected<bool, CsvError> finish_record(CsvRecord& record);

  ByteSource& source_;
  CsvOptions options_;
  std::span<const std::uint8_t> chunk_;
  std::uint64_t chunk_offset_ = 0;  // of the chunk's first byte in the input
  std::size_t pos_ = 0;
  std::size_t field_begin_ = 0;
  const std::uint8_t* record_start_ = nullptr;  // the record's first byte while it is read in place
  bool in_place_ = false;
  bool first_chunk_ = true;
  bool at_end_ = false;
  bool after_cr_ = false;
  std::uint64_t line_ = 1;
  std::uint64_t records_ = 0;
};

}  // namespace corvale_core
