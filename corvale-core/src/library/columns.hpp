#pragma once

// Reading a library row: one way for every reader. A reader names the fields of its record in
// the order of the statement's columns and `read_fields` fills them, each column read by the
// type of its field:
//
//   std::string and std::optional<std::string>   required and optional text (valid UTF-8)
//   std::int64_t, std::int32_t, std::uint32_t,   INTEGER; the narrow ones refuse a value outside
//   std::uint16_t (and the optional ones)        their range (out of range)
//   double, std::optional<double>                REAL, or INTEGER widened
//   bool, std::optional<bool>                    INTEGER, non-zero is true
//   std::vector<std::uint8_t> (and optional)     BLOB as stored
//   db::Value                                    whatever the column holds, as stored
//   Uuid, std::optional<Uuid>                    a text parsed as a UUID
//   DateTime, std::optional<DateTime>            a text parsed as an RFC 3339 date-time
//   std::optional<json::JsonValue>               a text parsed as one whole JSON document
//   std::chrono::year_month_day                  a "YYYY-MM-DD" text
//
// NULL where a value is required, or another storage class, is the column-type error; a text that
// does not parse is the conversion error of its column, unless the field is wrapped in `lenient`
// (a UUID or JSON text that does not parse then counts as absent). The first column that fails
// ends the read.

#include <chrono>
#include <concepts>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/db/error.hpp"
#include "base/db/statement.hpp"
#include "base/json/value.hpp"
#include "base/time_text.hpp"
#include "base/uuid.hpp"

namespace corvale_core::library {

std::expected<Uuid, db::Error> get_uuid_column(const db::Row& row, int index);
std::expected<std::optional<Uuid>, db::Error> get_opt_uuid_column(const db::Row& row, int index);
// The whole text as one JSON document; NULL gives none.
std::expected<std::optional<json::JsonValue>, db::Error> get_json_column(const db::Row& row, int index);
// An RFC 3339 date-time; NULL is refused.
std::expected<DateTime, db::Error> get_datetime_column(const db::Row& row, int index);
// The same, NULL giving none.
std::expected<std::optional<DateTime>, db::Error> get_opt_datetime_column(const db::Row& row, int index);
// A "YYYY-MM-DD" calendar date; NULL is refused.
std::expected<std::chrono::year_month_day, db::Error> get_date_column(const db::Row& row, int index);

// A stored text that must be a UUID, but counts as absent when it is not one (NULL too).
std::expected<std::optional<Uuid>, db::Error> get_lenient_uuid_column(const db::Row& row, int index);
// A stored text read as one JSON document, absent when NULL or when it does not parse.
std::expected<std::optional<json::JsonValue>, db::Error> get_lenient_json_column(const db::Row& row,
                                                                                 int index);

// One column read by the type asked for (the table above).
template <typename T>
std::expected<T, db::Error> read_column(const db::Row& row, int index) {
  if constexpr (std::same_as<T, Uuid>)
    return get_uuid_column(row, index);
  else if constexpr (std::same_as<T, std::optional<Uuid>>)
    return get_opt_uuid_column(row, index);
  else if constexpr (std::same_as<T, DateTime>)
    return get_datetime_column(row, index);
  else if constexpr (std::same_as<T, std::optional<DateTime>>)
    return get_opt_datetime_column(row, index);
  else if constexpr (std::same_as<T, std::optional<json::JsonValue>>)
    return get_json_column(row, index);
  else if constexpr (std::same_as<T, std::chrono::year_month_day>)
    return get_date_column(row, index);
  else
    return row.get<T>(index);
}

// A field whose stored text is parsed leniently: a text that does not parse counts as absent, as
// NULL does. Wrap the field where a reader names it: read_fields(row, r.id, lenient(r.track_id)).
template <typename T>
struct LenientField {
  std::optional<T>& field;
};
template <typename T>
LenientField<T> lenient(std::optional<T>& field) {
  static_assert(std::same_as<T, Uuid> || std::same_as<T, json::JsonValue>,
                "only UUIDs and JSON read leniently");
  return {field};
}

namespace column_detail {
template <typename T>
struct IsLenient : std::false_type {};
template <typename T>
struct IsLenient<LenientField<T>> : std::true_type {};

inline std::expected<void, db::Error> read_lenient(const db::Row& row, int index,
                                                   std::optional<Uuid>& field) {
  auto value = get_lenient_uuid_column(row, index);
  if (!value) return std::unexpected(std::move(value.error()));
  field = *value;
  return {};
}
inline std::expected<void, db::Error> read_lenient(const db::Row& row, int index,
                                                   std::optional<json::JsonValue>& field) {
  auto value = get_lenient_json_column(row, index);
  if (!value) return std::unexpected(std::move(value.error()));
  field = std::move(*value);
  return {};
}
}  // namespace column_detail

// Reads the columns first, first + 1, ... into the fields in order; the first column that fails is
// the error and leaves the later fields untouched.
template <typename... Fields>
std::expected<void, db::Error> read_fields_from(const db::Row& row, int first, Fields&&... fields) {
  std::optional<db::Error> failure;
  int index = first;
  const auto read_one = [&]<typename F>(F&& field) {
    if (failure) return;
    const int at = index++;
    using Field = std::remove_cvref_t<F>;
    if constexpr (column_detail::IsLenient<Field>::value) {
      auto value = column_detail::read_lenient(row, at, field.field);
      if (!value) failure = std::move(value.error());
    } else {
      auto value = read_column<Field>(row, at);
      if (value) {
        field = std::move(*value);
      } else {
        failure = std::move(value.error());
      }
    }
  };
  (read_one(std::forward<Fields>(fields)), ...);
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

// Reads columns 0, 1, ... into the fields in order.
template <typename... Fields>
std::expected<void, db::Error> read_fields(const db::Row& row, Fields&&... fields) {
  return read_fields_from(row, 0, std::forward<Fields>(fields)...);
}

// A record whose fields `fill` reads (by naming them to read_fields), or the first column's error:
//   return read_record<Trim>([&](Trim& t) { return read_fields(row, t.recording_id, t.start, t.end); });
template <typename R, typename Fill>
std::expected<R, db::Error> read_record(Fill&& fill) {
  R record;
  if (auto read = fill(record); !read) return std::unexpected(std::move(read.error()));
  return record;
}

// The first column read as T: the reader of one-value rows.
template <typename T>
std::expected<T, db::Error> read_value(const db::Row& row) {
  return read_column<T>(row, 0);
}

}  // namespace corvale_core::library
