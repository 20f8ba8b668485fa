#pragma once

// Field kinds: how one C++ type is read from a source (Reader or ValueReader) and written to a
// writer (Writer or ValueWriter). Codec<T> is specialised per kind:
//
//   template <class In> static bool read(In& in, T& out);   // false: the source holds the error
//   template <class Out> static void write(Out& out, const T& value);
//   static constexpr Missing missing;                       // what a missing member means
//   static bool absent(const T& value);                     // for members left out when absent
//
// Kinds here: std::string ("a string"), bool ("a boolean"), double ("f64"), every integer type
// ("i32", "u64", ...), std::optional<T> (null is none), std::vector<T> and std::set<T> ("a sequence"),
// std::map / std::unordered_map with string keys ("a map"), JsonValue (any value), JsonObject
// ("a map"), ThreeState<T> (absent, null or a value), Uuid (a UUID text), text parsed by a
// function (ParsedText), enumerations written as their words (to_text), and records declared
// with a field table (record.hpp). A module adds a kind of its own by specialising Codec for
// its type, or names a codec for one field with Field::with_codec.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json/error.hpp"
#include "base/json/number.hpp"
#include "base/json/reader.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "base/uuid.hpp"

namespace corvale_core::json {

// What a record member that is not given becomes, when its field declares no default.
enum class Missing : std::uint8_t {
  error,     // object form: "missing field"; array form: "invalid length"
  none,      // object form: none; array form: "invalid length" (optional kinds)
  defaulted  // both forms: the empty value (three-state kinds: absent)
};

template <class T>
struct Codec;

// ---- integer kinds

template <class T>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1:
      return s ? "i8" : "u8";
    case 2:
      return s ? "i16" : "u16";
    case 4:
      return s ? "i32" : "u32";
    default:
      return s ? "i64" : "u64";
  }
}

// Takes an integer of T's range: a number with a fraction or an exponent is of the wrong type,
// an integer outside the range an invalid value. `expecting` names T in the messages.
template <std::integral T, class In>
bool read_integer(In& in, T& out, std::string_view expecting = integer_name<T>()) {
  Number n;
  if (!in.read_number(n, expecting)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_integer:
      if (!std::in_range<T>(n.u)) return in.fail_here(invalid_value(found::number(n), expecting));
      out = static_cast<T>(n.u);
      return true;
    case Number::Kind::signed_integer:
      if (!std::in_range<T>(n.i)) return in.fail_here(invalid_value(found::number(n), expecting));
      out = static_cast<T>(n.i);
      return true;
    case Number::Kind::real:
      break;
  }
  return in.fail_here(invalid_type(found::number(n), expecting));
}

// The field readers under the names the record readers use.
template <class In>
bool deserialize_owned_string(In& in, std::string& out) {
  return in.read_string(out);
}
template <class In>
bool read_bool_field(In& in, bool& out) {
  return in.read_bool(out);
}
// Any number; an integer becomes the nearest real.
template <class In>
bool read_real_field(In& in, double& out) {
  Number n;
  if (!in.read_number(n, "f64")) return false;
  out = n.to_double();
  return true;
}
template <class In>
bool read_i32_field(In& in, std::int32_t& out) {
  return read_integer(in, out);
}
template <class In>
bool read_i64_field(In& in, std::int64_t& out) {
  return read_integer(in, out);
}
template <class In>
bool read_u64_field(In& in, std::uint64_t& out) {
  return read_integer(in, out);
}

// ---- scalar codecs

template <>
struct Codec<std::string> {
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, std::string& out) {
    return deserialize_owned_string(in, out);
  }
  template <class Out>
  static void write(Out& out, const std::string& value) {
    out.string(value);
  }
  static bool absent(const std::string&) { return false; }
};

template <>
struct Codec<bool> {
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, bool& out) {
    return read_bool_field(in, out);
  }
  template <class Out>
  static void write(Out& out, bool value) {
    out.boolean(value);
  }
  static bool absent(bool) { return false; }
};

template <>
struct Codec<double> {
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, double& out) {
    return read_real_field(in, out);
  }
  // NaN and infinities are written as null.
  template <class Out>
  static void write(Out& out, double value) {
    out.real(value);
  }
  static bool absent(double) { return false; }
};

template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) struct Codec<T> {
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, T& out) {
    return read_integer(in, out);
  }
  template <class Out>
  static void write(Out& out, T value) {
    out.integer(value);
  }
  static bool absent(T) { return false; }
};

// Any JSON value, null included, held as it came.
template <>
struct Codec<JsonValue> {
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, JsonValue& out) {
    return in.read_value(out);
  }
  template <class Out>
  static void write(Out& out, const JsonValue& value) {
    out.value(value);
  }
  static bool absent(const JsonValue&) { return false; }
};

template <>
struct Codec<JsonObject> {
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, JsonObject& out) {
    if (in.peek_kind() != ValueKind::object) return in.fail_invalid_type("a map");
    JsonValue value;
    if (!in.read_value(value)) return false;
    out = std::move(*value.as_object());
    return true;
  }
  template <class Out>
  static void write(Out& out, const JsonObject& value) {
    out.begin_object();
    for (const auto& [name, member] : value) {
      out.key(name);
      out.value(member);
    }
    out.end_object();
  }
  static bool absent(const JsonObject&) { return false; }
};

// A count: an integer from 0 to 2^64-1, named "usize" in reading errors. Named for a field with
// with_codec<CountCodec>().
struct CountCodec {
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, std::uint64_t& out) {
    return read_integer(in, out, "usize");
  }
  template <class Out>
  static void write(Out& out, std::uint64_t value) {
    out.integer(value);
  }
  static bool absent(std::uint64_t) { return false; }
};

// An enumeration with a word per value, written as that word: `to_text(value)` is found by
// argument-dependent lookup in the enumeration's namespace. Written only.
template <class E>
requires std::is_enum_v<E> && requires(E e) {
  { to_text(e) } -> std::convertible_to<std::string_view>;
}
struct Codec<E> {
  static constexpr Missing missing = Missing::error;
  template <class Out>
  static void write(Out& out, E value) {
    out.string(to_text(value));
  }
  static bool absent(E) { return false; }
};

// ---- optional kinds

// null (or a missing member) is none; any other value is read by T's kind. Written as null
// when none.
template <class T>
struct Codec<std::optional<T>> {
  static constexpr Missing missing = Missing::none;
  template <class In>
  static bool read(In& in, std::optional<T>& out) {
    switch (in.take_null()) {
      case NullCheck::failed:
        return false;
      case NullCheck::null:
        out.reset();
        return true;
      case NullCheck::value:
        break;
    }
    T value{};
    if (!Codec<T>::read(in, value)) return false;
    out = std::move(value);
    return true;
  }
  template <class Out>
  static void write(Out& out, const std::optional<T>& value) {
    if (value) {
      Codec<T>::write(out, *value);
    } else {
      out.null_value();
    }
  }
  static bool absent(const std::optional<T>& value) { return !value.has_value(); }
};

// A member that tells absent, null and a value apart.
template <class T>
struct ThreeState {
  enum class State : std::uint8_t { absent, null, value };
  State state = State::absent;
  T value{};

  static ThreeState null() { return {State::null, T{}}; }
  static ThreeState of(T v) { return {State::value, std::move(v)}; }
  bool is_absent() const { return state == State::absent; }
  bool is_null() const { return state == State::null; }
  bool has_value() const { return state == State::value; }
  friend bool operator==(const ThreeState&, const ThreeState&) = default;
};

template <class T>
struct Codec<ThreeState<T>> {
  static constexpr Missing missing = Missing::defaulted;
  template <class In>
  static bool read(In& in, ThreeState<T>& out) {
    switch (in.take_null()) {
      case NullCheck::failed:
        return false;
      case NullCheck::null:
        out = ThreeState<T>::null();
        return true;
      case NullCheck::value:
        break;
    }
    out.state = ThreeState<T>::State::value;
    return Codec<T>::read(in, out.value);
  }
  // Absent and null are both written as null; a record leaves an absent member out when its
  // field is marked omitted_when_absent().
  template <class Out>
  static void write(Out& out, const ThreeState<T>& value) {
    if (value.has_value()) {
      Codec<T>::write(out, value.value);
    } else {
      out.null_value();
    }
  }
  static bool absent(const ThreeState<T>& value) { return value.is_absent(); }
};

// ---- lists and maps

// Reading from a parsed array reserves at most this many bytes of elements up front, so that a
// forged length cannot make the reader reserve more; the list still grows as needed.
inline constexpr std::size_t kListReserveBytes = 1'048'576;

// Reads a JSON array ("a sequence") element by element; `read_element()` reads the next one.
template <class In, class ReadElement>
bool read_sequence(In& in, ReadElement&& read_element) {
  if (!in.enter_array("a sequence")) return false;
  bool first = true;
  for (;;) {
    const int next = in.next_element(first);
    if (next < 0) return false;
    if (next == 0) break;
    if (!read_element()) return false;
  }
  return in.leave_array();
}

// A long list written as text is measured on its first elements, and room for the rest (with an
// eighth to spare) is made at once, so that the text does not grow (and move) step by step.
inline constexpr std::size_t kSizingSample = 16;

template <class T, class Out, class Items>
void write_sequence(Out& out, const Items& items) {
  out.begin_array();
  auto item = items.begin();
  if constexpr (std::same_as<Out, Writer>) {
    if (items.size() >= 4 * kSizingSample) {
      const std::size_t start = out.written();
      for (std::size_t i = 0; i < kSizingSample; ++i, ++item) Codec<T>::write(out, *item);
      const std::size_t per_item = (out.written() - start) / kSizingSample + 1;
      out.reserve(per_item * (items.size() - kSizingSample) / 8 * 9);
    }
  }
  for (; item != items.end(); ++item) Codec<T>::write(out, *item);
  out.end_array();
}

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, std::vector<T, A>& out) {
    const std::optional<std::size_t> length = in.array_length();
    out.clear();
    if (length) out.reserve(std::min(*length, kListReserveBytes / sizeof(T)));
    return read_sequence(in, [&] { return Codec<T>::read(in, out.emplace_back()); });
  }
  template <class Out>
  static void write(Out& out, const std::vector<T, A>& items) {
    write_sequence<T>(out, items);
  }
  static bool absent(const std::vector<T, A>&) { return false; }
};

// A JSON array read into a set: a repeated element is kept once and the array's order is not
// kept. Written in the set's order (byte order for texts).
template <class T, class Less>
struct Codec<std::set<T, Less>> {
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, std::set<T, Less>& out) {
    out.clear();
    return read_sequence(in, [&] {
      T item{};
      if (!Codec<T>::read(in, item)) return false;
      out.insert(std::move(item));
      return true;
    });
  }
  template <class Out>
  static void write(Out& out, const std::set<T, Less>& items) {
    write_sequence<T>(out, items);
  }
  static bool absent(const std::set<T, Less>&) { return false; }
};

// An object read into a map: each member's value by T's kind, the last of a repeated key kept.
// Written in the map's own order.
template <class Map>
struct MapCodec {
  using T = typename Map::mapped_type;
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, Map& out) {
    if (!in.enter_object("a map")) return false;
    out.clear();
    bool first = true;
    std::string_view key;
    for (;;) {
      const int next = in.next_key(first, key);
      if (next < 0) return false;
      if (next == 0) break;
      std::string name(key);
      if (!in.member_colon()) return false;
      T value{};
      if (!Codec<T>::read(in, value)) return false;
      out.insert_or_assign(std::move(name), std::move(value));
    }
    return in.leave_object();
  }
  template <class Out>
  static void write(Out& out, const Map& map) {
    out.begin_object();
    for (const auto& [name, value] : map) {
      out.key(name);
      Codec<T>::write(out, value);
    }
    out.end_object();
  }
  static bool absent(const Map&) { return false; }
};

template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<std::map<std::string, T>> {};
template <class T>
struct Codec<std::map<std::string, T, std::less<>>> : MapCodec<std::map<std::string, T, std::less<>>> {};
template <class T>
struct Codec<std::unordered_map<std::string, T>> : MapCodec<std::unordered_map<std::string, T>> {};

// ---- text with a meaning

// A JSON string that `Parse` turns into T, as a UUID text becomes a UUID. Parse takes a
// std::string_view and gives std::expected<T, std::string> (the reason of a refusal);
// Traits names the kind:
//   static constexpr std::string_view expecting;   // "a formatted UUID string"
//   static constexpr std::string_view refusal;     // "UUID parsing failed: "
//   static std::expected<T, std::string> parse(std::string_view);
//   static std::string text(const T&);             // for writing
template <class T, class Traits>
struct ParsedText {
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, T& out) {
    if (in.peek_kind() != ValueKind::string) return in.fail_invalid_type(Traits::expecting);
    std::string_view text;
    if (!in.read_string_view(text)) return false;
    auto parsed = Traits::parse(text);
    if (!parsed) return in.fail_here(std::string(Traits::refusal) + parsed.error());
    out = std::move(*parsed);
    return true;
  }
  template <class Out>
  static void write(Out& out, const T& value) {
    out.string(Traits::text(value));
  }
  static bool absent(const T&) { return false; }
};

// A UUID in any of its text forms; written hyphenated in lower case.
struct UuidText {
  static constexpr std::string_view expecting = "a formatted UUID string";
  static constexpr std::string_view refusal = "UUID parsing failed: ";
  static std::expected<Uuid, std::string> parse(std::string_view text) {
    auto uuid = parse_uuid(text);
    if (!uuid) return std::unexpected(uuid.error().message);
    return *uuid;
  }
  static std::string text(const Uuid& uuid) { return to_string(uuid); }
};

template <>
struct Codec<Uuid> : ParsedText<Uuid, UuidText> {};

template <class In>
bool read_uuid_text_field(In& in, Uuid& out) {
  return Codec<Uuid>::read(in, out);
}

}  // namespace corvale_core::json
