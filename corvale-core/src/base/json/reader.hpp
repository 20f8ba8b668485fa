#pragma once

// The two sources that field readers read from: Reader, a strict pull reader over one JSON text
// (every reading error carries the line and column where it stopped), and ValueReader, the same
// operations over an already parsed JsonValue (errors without a place). Both offer the same
// member functions, so a field reader is written once as a template over its source.
//
// Every operation returns false (or -1) on failure and keeps the first error; after a failure
// the source must not be used further except for take_error().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/error.hpp"
#include "base/json/number.hpp"
#include "base/json/value.hpp"

namespace corvale_core::json {

// What the next value is, judged by its first byte (for a text) or its kind (for a value).
enum class ValueKind : std::uint8_t { null, boolean, number, string, array, object, end, invalid };

// Result of looking for a null where a value may be absent.
enum class NullCheck : std::uint8_t { null, value, failed };

// Nesting budget of one reading: at most 127 levels of arrays and objects are read.
inline constexpr int kNestingBudget = 128;

class Reader {
 public:
  // text: a string known to be valid UTF-8. bytes: the contents of every string are checked
  // to be valid UTF-8 ("invalid unicode code point").
  enum class Input : std::uint8_t { text, bytes };

  Reader(std::string_view input, Input input_kind);

  bool failed() const { return failed_; }
  JsonError take_error() { return std::move(error_); }

  // After the document: only whitespace may follow ("trailing characters").
  bool finish();

  // Skips whitespace and tells what the next value is; end when the input is exhausted.
  ValueKind peek_kind();

  bool read_string(std::string& out);
  // As read_string; the view lives until the next read.
  bool read_string_view(std::string_view& out);
  bool read_bool(bool& out);
  // Any number; another kind fails as an invalid type naming `expecting`.
  bool read_number(Number& out, std::string_view expecting);
  // Takes a null if one is next.
  NullCheck take_null();
  // Reads any value whole.
  bool read_value(JsonValue& out);
  // Skips one value of any depth without recursion; the nesting budget does not apply.
  bool skip_value();

  // Arrays: enter, then next_element until it gives 0, then leave. `first` starts true.
  bool enter_array(std::string_view expecting);
  int next_element(bool& first);
  // The array must close here ("trailing characters", "trailing comma").
  bool leave_array();
  // Objects: enter, then next_key until it gives 0 (member_colon before each value), then leave.
  bool enter_object(std::string_view expecting);
  int next_key(bool& first, std::string_view& key);
  bool member_colon();
  bool leave_object();
  // A text never knows an array's length in advance.
  std::optional<std::size_t> array_length() const { return std::nullopt; }

  // Failures of field readers. fail_invalid_type reads the offending value to name it and
  // places the error after it; fail_here places it at the last byte read.
  bool fail_invalid_type(std::string_view expecting);
  bool fail_here(std::string message);
  // A refused key (repeated or unknown): placed at the key's closing quote, before any whitespace
  // that follows it.
  bool fail_after_key(std::string message);
  // A record that ends too early (missing field, array too short): placed at the closing
  // bracket, which is taken first.
  bool fail_at_close(std::string message);

 private:
  std::size_t consumed() const { return static_cast<std::size_t>(cur_ - begin_); }
  // Skips whitespace; the next byte, or -1 at the end.
  int peek_byte();
  bool fail_at_index(std::string message, std::size_t index);
  // Places the error at the next byte (the last byte when the input has ended).
  bool fail_next(std::string message);
  bool fail_last(std::string message) { return fail_at_index(std::move(message), consumed()); }
  static constexpr int kClosed = -2;
  static constexpr int kFailed = -3;
  int item_start(bool& first, char close, std::string_view eof, std::string_view expected);
  int fail_item(std::string_view message);

  bool enter_nesting();
  bool leave_nesting_array();
  bool leave_nesting_object();
  bool literal(int first);
  bool scan_number(Number& out);
  bool scan_number_syntax(bool& integer, std::uint64_t& magnitude);
  bool convert_real(const char* start, Number& out);
  bool scan_string(std::string_view& out);
  bool unescape();
  bool decode_hex4(std::uint32_t& out);
  bool unicode_escape();
  bool skip_string();
  bool skip_escape();
  bool skip_number();
  bool parse_array(JsonValue& out);
  bool parse_object(JsonValue& out);

  const char* begin_;
  const char* cur_;
  const char* end_;
  bool check_utf8_;
  bool failed_ = false;
  int budget_ = kNestingBudget;
  std::string scratch_;
  std::vector<JsonValue> value_stack_;
  std::vector<JsonObject::Member> member_stack_;
  std::vector<char> skip_stack_;
  JsonError error_;
};

// The same operations over a parsed value. Records meet each key once (the value kept the last
// of a repeated key); an array form that holds more elements than the record has fields fails
// with "invalid length <n>, expected fewer elements in array".
class ValueReader {
 public:
  explicit ValueReader(const JsonValue& root) : cur_(&root) {}

  bool failed() const { return failed_; }
  JsonError take_error() { return std::move(error_); }
  bool finish() { return !failed_; }

  ValueKind peek_kind() const;
  bool read_string(std::string& out);
  bool read_string_view(std::string_view& out);
  bool read_bool(bool& out);
  bool read_number(Number& out, std::string_view expecting);
  NullCheck take_null();
  bool read_value(JsonValue& out);
  bool skip_value() { return true; }

  bool enter_array(std::string_view expecting);
  int next_element(bool& first);
  bool leave_array();
  bool enter_object(std::string_view expecting);
  int next_key(bool& first, std::string_view& key);
  bool member_colon() { return true; }
  bool leave_object();
  std::optional<std::size_t> array_length() const;

  bool fail_invalid_type(std::string_view expecting);
  bool fail_here(std::string message);
  bool fail_after_key(std::string message) { return fail_here(std::move(message)); }
  bool fail_at_close(std::string message) { return fail_here(std::move(message)); }

 private:
  struct Frame {
    const JsonValue* container;
    std::size_t next;
  };

  const JsonValue* cur_;
  std::vector<Frame> frames_;
  bool failed_ = false;
  JsonError error_;
};

// The words for a value of the tree, as found words of an error.
std::string found_words(const JsonValue& value);

}  // namespace corvale_core::json
