/*
 * Turns text columns of a database row into UUIDs, times, days and JSON values, with three ways of
 * treating bad data. Small adapters give the base parsers one shape, a value or an error as a
 * string, and three templates apply them: one requires a value, one lets NULL through as none, and
 * one also turns unparsable text into none. The functions at the end pair a parser with a
 * template. Nothing is kept between calls.
 */
#include "library/columns.hpp"

#include <string>
#include <string_view>

#include "base/json/json.hpp"

namespace corvale_core::library {

namespace {

// The text of a required column parsed by `parse`, whose error becomes the column's conversion error.
template <typename T, typename Parse>
std::expected<T, db::Error> parsed_text(const db::Row& row, int index, Parse parse) {
  auto text = row.text(index);
  // A failed read keeps the row's own error; only a parse failure below is turned into a
  // conversion error that names the column.
  if (!text) return std::unexpected(std::move(text.error()));
  auto value = parse(*text);
  if (!value) return std::unexpected(db::Error::conversion(index, db::StorageClass::text, value.error()));
  return std::move(*value);
}

// The parser adapters all return their error as a std::string, because parsed_text hands it
// straight to db::Error::conversion.
std::expected<Uuid, std::string> uuid_from_text(std::string_view text) {
  auto id = parse_uuid(text);
  if (!id) return std::unexpected("UUID parsing failed: " + to_string(id.error()));
  return *id;
}

std::expected<DateTime, std::string> datetime_from_text(std::string_view text) {
  auto time = parse_rfc3339(text);
  if (!time) return std::unexpected(std::string(to_string(time.error())));
  return *time;
}

std::expected<json::JsonValue, std::string> json_from_text(std::string_view text) {
  auto value = json::parse_json_value(text);
  if (!value) return std::unexpected(json::to_string(value.error()));
  return std::move(*value);
}

std::expected<std::chrono::year_month_day, std::string> day_from_text(std::string_view text) {
  auto day = parse_day(text);
  if (!day) return std::unexpected(std::string(to_string(day.error())));
  return *day;
}

// NULL gives none; a text is parsed as the required reader parses it.
template <typename T>
std::expected<std::optional<T>, db::Error> nullable(const db::Row& row, int index,
                                                    std::expected<T, db::Error> (*read)(const db::Row&,
                                                                                        int)) {
  // The storage class is checked before reading, so only a real NULL becomes none. Any other value
  // goes to `read`, and its failure fails the column.
  auto found = row.storage_class(index);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == db::StorageClass::null) return std::optional<T>();
  auto value = read(row, index);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<T>(std::move(*value));
}

// Has the plain (row, index) signature that `nullable` takes as a function pointer, so
// get_json_column can build on it.
std::expected<json::JsonValue, db::Error> get_required_json_column(const db::Row& row, int index) {
  return parsed_text<json::JsonValue>(row, index, json_from_text);
}

// An optional text parsed by `parse`; what does not parse counts as absent.
template <typename T, typename Parse>
std::expected<std::optional<T>, db::Error> lenient_parsed(const db::Row& row, int index, Parse parse) {
  auto text = row.opt_text(index);
  // Leniency covers the parse only: an error from the read itself is still returned. The outer
  // test is for that error, the next one for an absent text.
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<T>();
  auto value = parse(**text);
  // The parse error is dropped here, so a caller cannot tell malformed text from a missing value.
  if (!value) return std::optional<T>();
  return std::optional<T>(std::move(*value));
}

}  // namespace

std::expected<Uuid, db::Error> get_uuid_column(const db::Row& row, int index) {
  return parsed_text<Uuid>(row, index, uuid_from_text);
}

std::expected<std::optional<Uuid>, db::Error> get_opt_uuid_column(const db::Row& row, int index) {
  return nullable<Uuid>(row, index, get_uuid_column);
}

// SQL NULL gives none, while malformed JSON is an error; get_lenient_json_column gives none for
// both.
std::expected<std::optional<json::JsonValue>, db::Error> get_json_column(const db::Row& row, int index) {
  return nullable<json::JsonValue>(row, index, get_required_json_column);
}

std::expected<DateTime, db::Error> get_datetime_column(const db::Row& row, int index) {
  return parsed_text<DateTime>(row, index, datetime_from_text);
}

std::expected<std::optional<DateTime>, db::Error> get_opt_datetime_column(const db::Row& row, int index) {
  return nullable<DateTime>(row, index, get_datetime_column);
}

std::expected<std::chrono::year_month_day, db::Error> get_date_column(const db::Row& row, int index) {
  return parsed_text<std::chrono::year_month_day>(row, index, day_from_text);
}

std::expected<std::optional<Uuid>, db::Error> get_lenient_uuid_column(const db::Row& row, int index) {
  return lenient_parsed<Uuid>(row, index, uuid_from_text);
}

std::expected<std::optional<json::JsonValue>, db::Error> get_lenient_json_column(const db::Row& row,
                                                                                 int index) {
  return lenient_parsed<json::JsonValue>(row, index, json_from_text);
}

}  // namespace corvale_core::library
