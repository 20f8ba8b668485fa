#pragma once

// The one JSON reader and writer of the program.
//
// Reading takes one whole document (only whitespace may follow) and gives the value or one
// JsonError, whose text ends with " at line L column C" when it was read from an input:
//   parse<T>(text)          a text entry: the input is already valid UTF-8
//   parse_bytes<T>(bytes)   a bytes entry: every string must be valid UTF-8
//   from_value<T>(value)    out of a parsed JsonValue; errors carry no position
// T is any kind of codec.hpp: a record with a field table (record.hpp), a list, a JsonValue, a
// scalar. Writing is compact:
//   to_json(value)          text, record members in declaration order (streaming, no tree)
//   to_value(value)         a JsonValue, object members in byte order of the keys
//   write_value(json)       the text of a JsonValue

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.hpp"
#include "base/json/error.hpp"
#include "base/json/reader.hpp"
#include "base/json/record.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace corvale_core::json {

namespace detail {

template <class T, class In>
std::expected<T, JsonError> read_whole(In& in) {
  T value{};
  if (!Codec<T>::read(in, value) || !in.finish()) return std::unexpected(in.take_error());
  return value;
}

}  // namespace detail

template <class T>
std::expected<T, JsonError> parse(std::string_view text) {
  Reader in(text, Reader::Input::text);
  return detail::read_whole<T>(in);
}

template <class T>
std::expected<T, JsonError> parse_bytes(std::span<const std::uint8_t> bytes) {
  Reader in(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
            Reader::Input::bytes);
  return detail::read_whole<T>(in);
}

template <class T>
std::expected<T, JsonError> from_value(const JsonValue& value) {
  ValueReader in(value);
  return detail::read_whole<T>(in);
}

// Any JSON value, from a text or from bytes.
std::expected<JsonValue, JsonError> parse_json_value(std::string_view text);
std::expected<JsonValue, JsonError> parse_json_value_bytes(std::span<const std::uint8_t> bytes);

// A JSON array of strings, from a text.
std::expected<std::vector<std::string>, JsonError> parse_string_list(std::string_view text);

// A list read out of a parsed array: elements by T's kind (a record element in either form).
// Room for at most 1 MiB of elements is reserved up front.
template <class T>
std::expected<std::vector<T>, JsonError> read_list_from_value(const JsonValue& value) {
  return from_value<std::vector<T>>(value);
}

// The list reader of strings, for record readers that read from an input.
template <class In>
bool read_string_list(In& in, std::vector<std::string>& out) {
  return Codec<std::vector<std::string>>::read(in, out);
}

// Writes `value` into the writer (a Writer or a ValueWriter).
template <class T, class Out>
void write(Out& out, const T& value) {
  Codec<T>::write(out, value);
}

// Appends the compact text of `value` to `out`. On failure `out` is left as it was.
template <class T>
std::expected<void, JsonWriteError> append_json(std::string& out, const T& value) {
  const std::size_t size = out.size();
  std::optional<JsonWriteError> error;
  {
    Writer writer(out);
    Codec<T>::write(writer, value);
    error = writer.error();
  }
  if (!error) return {};
  out.resize(size);
  return std::unexpected(std::move(*error));
}

template <class T>
std::expected<std::string, JsonWriteError> to_json(const T& value) {
  std::string out;
  auto written = append_json(out, value);
  if (!written) return std::unexpected(written.error());
  return out;
}

template <class T>
std::expected<JsonValue, JsonWriteError> to_value(const T& value) {
  ValueWriter writer;
  Codec<T>::write(writer, value);
  if (writer.failed()) return std::unexpected(*writer.error());
  return writer.take();
}

// The compact text of a JsonValue (members in the value's byte order of keys).
std::string write_value(const JsonValue& value);

}  // namespace corvale_core::json
