#pragma once

// Records read and written by a table of fields, declared once per record next to the struct:
//
//   struct Pagination { std::int64_t total_pages = 0; };
//   constexpr auto json_record(json::For<Pagination>) {
//     return json::record<Pagination>("Pagination", json::field("total_pages", &Pagination::total_pages));
//   }
//
// json_record is found by argument-dependent lookup, so it lives in the record's own namespace.
// Fields come in declaration order; each has its JSON name and a kind taken from the member's
// type (codec.hpp), and may carry:
//   .defaulted()            the empty value (none, 0, false, "") when the member is missing, also
//                           when the array form ends before it
//   .or_default(v)          the value v in the same cases
//   .omitted_when_absent()  written only when it holds a value
//   .with_codec<C>()        read and written by C instead of the member type's codec
//   .inlined()              a nested record whose members are written into this record's
//                           object, where the field stands, instead of as one member; a record
//                           with such a field is written only, never read
// A record may refuse members it does not declare: record<R>(...).refusing_unknown().
//
// Reading accepts the object form (members by name, any order, undeclared members skipped, a
// repeated field refused, missing fields settled in declaration order) and the array form (the
// fields in declaration order; it may end early only where the remaining fields are
// defaulted). A field without a default that is missing from the object form is refused
// ("missing field"), unless its kind is optional (std::optional: none) or three-state (absent).
// Writing gives the object form with the members in declaration order (Writer) or a value whose
// members are in byte order (ValueWriter).

#include <array>
#include <bitset>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/json/codec.hpp"

namespace corvale_core::json {

template <class T>
struct For {};

// Kinds of default a field may carry.
struct NoDefault {};
struct EmptyDefault {};
template <class V>
struct GivenDefault {
  V value;
};

template <class R, class M, class C, class D>
struct Field {
  using record_type = R;
  using member_type = M;
  using codec = C;
  using default_type = D;

  std::string_view name;
  M R::*member;
  D fallback{};
  bool omit_when_absent = false;
  bool inline_members = false;

  constexpr Field<R, M, C, EmptyDefault> defaulted() const {
    return {name, member, {}, omit_when_absent, inline_members};
  }
  template <class V>
  constexpr Field<R, M, C, GivenDefault<V>> or_default(V value) const {
    return {name, member, {value}, omit_when_absent, inline_members};
  }
  constexpr Field omitted_when_absent() const {
    Field f = *this;
    f.omit_when_absent = true;
    return f;
  }
  constexpr Field inlined() const {
    Field f = *this;
    f.inline_members = true;
    return f;
  }
  template <class C2>
  constexpr Field<R, M, C2, D> with_codec() const {
    return {name, member, fallback, omit_when_absent, inline_members};
  }
};

template <class R, class M>
constexpr Field<R, M, Codec<M>, NoDefault> field(std::string_view name, M R::*member) {
  return {name, member};
}

template <class R, class... F>
struct RecordTable {
  static constexpr std::size_t size = sizeof...(F);

  std::string_view name;
  std::tuple<F...> fields;
  bool refuses_unknown = false;

  constexpr RecordTable refusing_unknown() const {
    RecordTable t = *this;
    t.refuses_unknown = true;
    return t;
  }
};

template <class R, class... F>
constexpr RecordTable<R, F...> record(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::record_type, R> && ...), "every field must belong to the record");
  return {name, std::tuple<F...>(fields...)};
}

template <class T>
concept Record = requires {
  json_record(For<T>{});
};

template <Record R>
inline constexpr auto record_table = json_record(For<R>{});

namespace detail {

template <class R>
using TableOf = std::remove_cvref_t<decltype(record_table<R>)>;

template <class R, std::size_t I>
constexpr const auto& field_at() {
  return std::get<I>(record_table<R>.fields);
}

template <class R>
constexpr auto fields_of() {
  return std::make_index_sequence<TableOf<R>::size>{};
}

template <class R, std::size_t... I>
constexpr auto names_of(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{field_at<R, I>().name...};
}

template <class R>
inline constexpr auto field_names = names_of<R>(fields_of<R>());

// The field named `key`; members usually come in declaration order, so the one after the last
// match is tried first.
template <class R>
int find_field(std::string_view key, std::size_t hint) {
  constexpr auto& names = field_names<R>;
  if (hint < names.size() && names[hint] == key) return static_cast<int>(hint);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return static_cast<int>(i);
  }
  return -1;
}

template <class R, class In, std::size_t I>
bool read_field(In& in, R& out) {
  constexpr auto& f = field_at<R, I>();
  using F = std::remove_cvref_t<decltype(f)>;
  return F::codec::read(in, out.*(f.member));
}

template <class R, class In, std::size_t... I>
constexpr auto readers_of(std::index_sequence<I...>) {
  return std::array<bool (*)(In&, R&), sizeof...(I)>{&read_field<R, In, I>...};
}

template <class R, class In>
inline constexpr auto field_readers = readers_of<R, In>(fields_of<R>());

template <class D>
inline constexpr bool is_given_default = false;
template <class V>
inline constexpr bool is_given_default<GivenDefault<V>> = true;

// Gives field I the value it takes when its member is missing (array_form: when the array
// ended before it). False when the field must be given.
template <class R, std::size_t I>
bool settle(R& out, bool array_form) {
  constexpr auto& f = field_at<R, I>();
  using F = std::remove_cvref_t<decltype(f)>;
  using M = typename F::member_type;
  using D = typename F::default_type;
  if constexpr (is_given_default<D>) {
    out.*(f.member) = M(f.fallback.value);
    return true;
  } else if constexpr (std::is_same_v<D, EmptyDefault>) {
    out.*(f.member) = M{};
    return true;
  } else {
    constexpr Missing missing = F::codec::missing;
    if (missing == Missing::defaulted || (missing == Missing::none && !array_form)) {
      out.*(f.member) = M{};
      return true;
    }
    return false;
  }
}

template <class R, class In, std::size_t... I>
bool settle_missing(In& in, R& out, const std::bitset<sizeof...(I)>& seen, std::index_sequence<I...>) {
  return (... && (seen[I] || settle<R, I>(out, false) || in.fail_at_close(missing_field(field_names<R>[I]))));
}

template <class R, class In>
bool read_object_form(In& in, R& out) {
  constexpr auto& table = record_table<R>;
  constexpr std::size_t n = TableOf<R>::size;
  if (!in.enter_object("")) return false;
  std::bitset<n> seen;
  bool first = true;
  std::string_view key;
  std::size_t hint = 0;
  for (;;) {
    const int next = in.next_key(first, key);
    if (next < 0) return false;
    if (next == 0) break;
    const int index = find_field<R>(key, hint);
    if (index < 0) {
      if (table.refuses_unknown) return in.fail_after_key(unknown_field(key, field_names<R>));
      if (!in.member_colon() || !in.skip_value()) return false;
      continue;
    }
    const auto i = static_cast<std::size_t>(index);
    if (seen[i]) return in.fail_after_key(duplicate_field(field_names<R>[i]));
    seen[i] = true;
    hint = i + 1;
    if (!in.member_colon() || !field_readers<R, In>[i](in, out)) return false;
  }
  if (!settle_missing(in, out, seen, fields_of<R>())) return false;
  return in.leave_object();
}

template <class R, std::size_t I, class In>
bool read_element(In& in, R& out, bool& first, bool& ended) {
  if (!ended) {
    const int next = in.next_element(first);
    if (next < 0) return false;
    if (next > 0) return read_field<R, In, I>(in, out);
    ended = true;
  }
  if (settle<R, I>(out, true)) return true;
  constexpr auto& table = record_table<R>;
  return in.fail_at_close(invalid_length(I, struct_length_expectation(table.name, TableOf<R>::size)));
}

template <class R, class In, std::size_t... I>
bool read_elements(In& in, R& out, std::index_sequence<I...>) {
  bool first = true;
  bool ended = false;
  return (... && read_element<R, I>(in, out, first, ended));
}

template <class R, class In>
bool read_array_form(In& in, R& out) {
  return in.enter_array("") && read_elements(in, out, fields_of<R>()) && in.leave_array();
}

// Whether a text can be written between quotes as it is.
constexpr bool needs_no_escape(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') return false;
  }
  return true;
}

template <class Out, class R, std::size_t... I>
void write_members(Out& out, const R& value, std::index_sequence<I...>);

template <std::size_t I, class Out, class R>
void write_member(Out& out, const R& value) {
  constexpr auto& f = field_at<R, I>();
  using F = std::remove_cvref_t<decltype(f)>;
  const auto& member = value.*(f.member);
  if constexpr (f.inline_members) {
    write_members(out, member, fields_of<typename F::member_type>());
    return;
  }
  if (f.omit_when_absent && F::codec::absent(member)) return;
  if constexpr (needs_no_escape(f.name)) {
    out.plain_key(f.name);
  } else {
    out.key(f.name);
  }
  F::codec::write(out, member);
}

template <class Out, class R, std::size_t... I>
void write_members(Out& out, const R& value, std::index_sequence<I...>) {
  (write_member<I>(out, value), ...);
}

template <class R, std::size_t... I>
constexpr bool has_inlined(std::index_sequence<I...>) {
  return (false || ... || field_at<R, I>().inline_members);
}

}  // namespace detail

// Reads a record in its object or array form; another kind fails with "invalid type: <found>,
// expected struct <Name>".
template <Record R, class In>
bool read_record(In& in, R& out) {
  static_assert(!detail::has_inlined<R>(detail::fields_of<R>()), "a record with inlined members is written only");
  switch (in.peek_kind()) {
    case ValueKind::object:
      return detail::read_object_form(in, out);
    case ValueKind::array:
      return detail::read_array_form(in, out);
    default:
      return in.fail_invalid_type(struct_expectation(record_table<R>.name));
  }
}

// Writes a record as an object, members in declaration order.
template <Record R, class Out>
void write_record(Out& out, const R& value) {
  out.begin_object();
  detail::write_members(out, value, detail::fields_of<R>());
  out.end_object();
}

template <Record R>
struct Codec<R> {
  static constexpr Missing missing = Missing::error;
  template <class In>
  static bool read(In& in, R& out) {
    return read_record(in, out);
  }
  template <class Out>
  static void write(Out& out, const R& value) {
    write_record(out, value);
  }
  static bool absent(const R&) { return false; }
};

}  // namespace corvale_core::json
