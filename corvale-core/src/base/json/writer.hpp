#pragma once

// Compact JSON writing, two ways with one set of member functions: Writer appends text straight
// to a byte buffer, members in the order written (a streaming writer: large answers never build
// a tree); ValueWriter builds a JsonValue, whose objects hold their members in byte order of the
// keys. Commas and colons are placed by the writers. A writer that fails (a value that cannot
// be written) keeps the first failure; the caller checks failed() at the end.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"

namespace corvale_core::json {

class RealTexts;

// Why a record could not be written.
struct JsonWriteError {
  std::string message;
  friend bool operator==(const JsonWriteError&, const JsonWriteError&) = default;
};

// Appends `text` as a JSON string: quote and backslash escaped with a backslash, \b \t \n \f \r
// by their short escapes, other bytes below 0x20 as \u00XX (lower-case hex), the rest unchanged.
void append_escaped(std::string& out, std::string_view text);

// Appends a real in its shortest form (12.0, 1e16, 1.5e-7); NaN and infinities as null.
void append_real(std::string& out, double value);

class Writer {
 public:
  // Appends to `out`. The text stands in `out` once finish() was called or the writer is gone;
  // in between `out` may hold unused room at its end.
  explicit Writer(std::string& out) : out_(out), cur_(out.data() + out.size()), end_(cur_) {}
  ~Writer() { finish(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Trims `out` to the text written so far; writing may go on afterwards.
  void finish() {
    out_.resize(written());
    cur_ = end_ = out_.data() + out_.size();
  }

  // The number of bytes written to `out` (with what it held before).
  std::size_t written() const { return static_cast<std::size_t>(cur_ - out_.data()); }
  // Makes room for at least n more bytes, so that a long text known in advance grows once.
  void reserve(std::size_t n) { room(n); }

  void null_value() { literal("null"); }
  void boolean(bool value) { literal(value ? "true" : "false"); }
  template <std::integral T>
  requires(!std::same_as<T, bool>) void integer(T value) {
    if constexpr (std::is_signed_v<T>) {
      signed_integer(value);
    } else {
      unsigned_integer(value);
    }
  }
  void real(double value);
  // real, through `texts` (base/json/number.hpp).
  void real(double value, RealTexts& texts);
  void string(std::string_view value);
  void value(const JsonValue& value);

  void begin_object() {
    literal("{");
    need_comma_ = false;
  }
  void key(std::string_view name);
  // A key none of whose bytes needs an escape, such as a field name of a record.
  void plain_key(std::string_view name) {
    char* p = value_start(name.size() + 3);
    p[0] = '"';
    std::memcpy(p + 1, name.data(), name.size());
    p[name.size() + 1] = '"';
    p[name.size() + 2] = ':';
    end_at(p + name.size() + 3);
    need_comma_ = false;
  }
  void end_object() {
    put('}');
    need_comma_ = true;
  }
  void begin_array() {
    literal("[");
    need_comma_ = false;
  }
  void end_array() {
    put(']');
    need_comma_ = true;
  }

  void fail(std::string message);
  bool failed() const { return error_.has_value(); }
  const std::optional<JsonWriteError>& error() const { return error_; }

 private:
  // Room for n more bytes at cur_.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    return cur_;
  }
  void grow(std::size_t n);
  void put(char c) {
    *room(1) = c;
    ++cur_;
  }
  // Where a value (or key) of at most n bytes goes: room for it and a comma before it, the comma
  // written when one is due. The value ends where end_at() is told.
  char* value_start(std::size_t n) {
    char* p = room(n + 1);
    *p = ',';
    p += need_comma_ ? 1 : 0;
    need_comma_ = true;
    return p;
  }
  void end_at(char* p) { cur_ = p; }
  // A value (or an opening bracket) written as it stands.
  void literal(std::string_view text) {
    char* p = value_start(text.size());
    std::memcpy(p, text.data(), text.size());
    end_at(p + text.size());
  }
  void signed_integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);

  // The text goes to out_ up to cur_; out_ has room up to end_ (its size while writing).
  std::string& out_;
  char* cur_;
  char* end_;
  bool need_comma_ = false;
  std::optional<JsonWriteError> error_;
};

class ValueWriter {
 public:
  ValueWriter() = default;

  void null_value() { put(JsonValue()); }
  void boolean(bool value) { put(JsonValue(value)); }
  template <std::integral T>
  requires(!std::same_as<T, bool>) void integer(T value) { put(JsonValue(value)); }
  void real(double value) { put(JsonValue(value)); }
  void string(std::string_view value) { put(JsonValue(value)); }
  void value(const JsonValue& value) { put(value); }

  void begin_object();
  void key(std::string_view name) { key_.assign(name); }
  void plain_key(std::string_view name) { key_.assign(name); }
  void end_object();
  void begin_array();
  void end_array() { open_.pop_back(); }

  void fail(std::string message);
  bool failed() const { return error_.has_value(); }
  const std::optional<JsonWriteError>& error() const { return error_; }

  // The value built; valid once every container is closed.
  JsonValue take() { return std::move(root_); }

 private:
  JsonValue& put(JsonValue value);

  JsonValue root_;
  std::vector<JsonValue*> open_;
  std::string key_;
  std::optional<JsonWriteError> error_;
};

}  // namespace corvale_core::json
