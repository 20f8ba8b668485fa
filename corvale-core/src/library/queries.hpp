#pragma once

// The two read shapes most library reads take: every row of a statement, and the first row or none.
// Both take the statement from the connection's cache of prepared statements (a statement in use is
// out of the cache, so a read nested in another of the same text gets its own) and give database
// failures as the LibraryError.

#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library {

// Every row read with the reader, in order; the first failure ends the read (no partial list).
template <typename F>
auto query_all(db::Connection& connection, std::string_view sql, std::initializer_list<db::Param> params, F read)
    -> std::expected<std::vector<typename db::ReadResult<F>::value_type>, db::LibraryError> {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto rows = (*statement)->query(params, read);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::move(*rows);
}

// The first row read with the reader, or none when there is no row.
template <typename F>
auto query_one(db::Connection& connection, std::string_view sql, std::initializer_list<db::Param> params, F read)
    -> std::expected<std::optional<typename db::ReadResult<F>::value_type>, db::LibraryError> {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = db::optional_row((*statement)->query_row(params, read));
  if (!row) return std::unexpected(std::move(row.error()));
  return std::move(*row);
}

// Reads a row's columns one after another into fields: the first column that fails is kept as the
// error and every later read is skipped.
//
//   ColumnFields fields;
//   fields(row.text(0), out.id);
//   fields(row.opt_real(1), out.lat);
//   if (auto failed = fields.error()) return std::unexpected(std::move(*failed));
class ColumnFields {
 public:
  template <typename Value, typename Field>
  void operator()(Value value, Field& into) {
    if (failure_) return;
    if (!value) {
      failure_ = std::move(value.error());
      return;
    }
    into = std::move(*value);
  }
  bool failed() const { return failure_.has_value(); }
  std::optional<db::Error>& error() { return failure_; }

 private:
  std::optional<db::Error> failure_;
};

}  // namespace corvale_core::library
