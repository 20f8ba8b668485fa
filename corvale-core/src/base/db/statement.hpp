#pragma once

// Prepared statements: values are bound by position (never spliced into SQL text), rows are stepped one
// at a time, and columns are read by their storage class.
//
// Row reading: a required text takes TEXT only and an optional text also NULL; an integer takes INTEGER
// only; a real takes REAL or INTEGER widened; a flag takes INTEGER (non-zero is true); a text that is not
// UTF-8 reads with each ill-formed part replaced by U+FFFD. NULL in a required column, or another storage class, is the column-type error naming the
// column's index, its name and the class found.

#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/db/error.hpp"

struct sqlite3_stmt;

namespace corvale_core::db {

// Bytes bound as a BLOB.
struct Blob {
  std::span<const std::uint8_t> bytes;
};

// One value bound to a statement parameter. Texts and blobs are copied by SQLite when bound with
// Statement::bind; the statement's one-call runs (query_row, query, exists, execute) bind them in
// place instead, for the call only.
class Param {
 public:
  Param(std::nullptr_t) {}                                    // NOLINT: NULL
  Param(std::nullopt_t) {}                                    // NOLINT: NULL
  Param(bool value) : value_(std::int64_t{value ? 1 : 0}) {}  // NOLINT
  template <std::integral T>
  requires(!std::same_as<T, bool> && (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t))) Param(T value)
      : value_(static_cast<std::int64_t>(value)) {}                   // NOLINT
  Param(double value) : value_(value) {}                              // NOLINT
  Param(std::string_view text) : value_(text) {}                      // NOLINT
  Param(const std::string& text) : value_(std::string_view(text)) {}  // NOLINT
  Param(const char* text) : value_(std::string_view(text)) {}         // NOLINT
  Param(Blob blob) : value_(blob) {}                                  // NOLINT
  template <typename T>
  Param(const std::optional<T>& value) {  // NOLINT: NULL when absent
    if (value) *this = Param(*value);
  }

  using Variant = std::variant<std::monostate, std::int64_t, double, std::string_view, Blob>;
  const Variant& value() const { return value_; }

 private:
  Variant value_;
};

using Params = std::span<const Param>;

// A column value as stored, for reads that take whatever the column holds.
using Value = std::variant<std::monostate, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

// The current row of a stepped statement. Valid until the statement steps again or is reset.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const;
  std::string_view column_name(int index) const;
  // Fails only for an index past the row's width.
  std::expected<StorageClass, Error> storage_class(int index) const;

  std::expected<std::string, Error> text(int index) const;
  std::expected<std::optional<std::string>, Error> opt_text(int index) const;
  std::expected<std::int64_t, Error> int64(int index) const;
  std::expected<std::optional<std::int64_t>, Error> opt_int64(int index) const;
  std::expected<std::int32_t, Error> int32(int index) const;
  std::expected<std::optional<std::int32_t>, Error> opt_int32(int index) const;
  std::expected<std::uint32_t, Error> uint32(int index) const;
  std::expected<std::uint16_t, Error> uint16(int index) const;
  std::expected<double, Error> real(int index) const;
  std::expected<std::optional<double>, Error> opt_real(int index) const;
  std::expected<bool, Error> flag(int index) const;
  std::expected<std::optional<bool>, Error> opt_flag(int index) const;
  std::expected<std::vector<std::uint8_t>, Error> blob(int index) const;
  std::expected<std::optional<std::vector<std::uint8_t>>, Error> opt_blob(int index) const;
  // The bytes of a blob in place, valid until the statement steps again or is reset.
  std::expected<std::span<const std::uint8_t>, Error> blob_view(int index) const;
  std::expected<std::optional<std::span<const std::uint8_t>>, Error> opt_blob_view(int index) const;
  std::expected<Value, Error> value(int index) const;

  // Reads one column by the type asked for: std::string, std::int64_t, std::int32_t, std::uint32_t,
  // std::uint16_t, double, bool, std::vector<std::uint8_t>, Value, or std::optional of the first seven.
  template <typename T>
  std::expected<T, Error> get(int index) const;

  // Reads columns 0 .. n-1 into a tuple, in order; the first failing column ends the read.
  template <typename... Ts>
  std::expected<std::tuple<Ts...>, Error> columns() const {
    // Each column is read into its place of a tuple made empty first, so that no place is ever left
    // unmade (the optimiser would otherwise doubt it of the places after a failure).
    std::tuple<Ts...> out;
    std::optional<Error> failure;
    int index = 0;
    auto read = [&]<typename T>(T& place) {
      if (failure) return;
      auto value = get<T>(index++);
      if (value) {
        place = std::move(*value);
      } else {
        failure = std::move(value.error());
      }
    };
    std::apply([&](Ts&... places) { (read(places), ...); }, out);
    if (failure) return std::unexpected(std::move(*failure));
    return out;
  }

 private:
  std::expected<StorageClass, Error> checked_class(int index) const;
  // NULL gives none; anything else is read as the required reader reads it.
  template <typename T>
  std::expected<std::optional<T>, Error> nullable(int index,
                                                  std::expected<T, Error> (Row::*read)(int) const) const {
    auto found = checked_class(index);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found == StorageClass::null) return std::optional<T>();
    auto value = (this->*read)(index);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }
  Error wrong_type(int index, StorageClass found) const;
  std::string stored_text(int index) const;

  sqlite3_stmt* stmt_;
};

template <typename T>
std::expected<T, Error> Row::get(int index) const {
  if constexpr (std::same_as<T, std::string>)
    return text(index);
  else if constexpr (std::same_as<T, std::optional<std::string>>)
    return opt_text(index);
  else if constexpr (std::same_as<T, std::int64_t>)
    return int64(index);
  else if constexpr (std::same_as<T, std::optional<std::int64_t>>)
    return opt_int64(index);
  else if constexpr (std::same_as<T, std::int32_t>)
    return int32(index);
  else if constexpr (std::same_as<T, std::optional<std::int32_t>>)
    return opt_int32(index);
  else if constexpr (std::same_as<T, std::uint32_t>)
    return uint32(index);
  else if constexpr (std::same_as<T, std::uint16_t>)
    return uint16(index);
  else if constexpr (std::same_as<T, double>)
    return real(index);
  else if constexpr (std::same_as<T, std::optional<double>>)
    return opt_real(index);
  else if constexpr (std::same_as<T, bool>)
    return flag(index);
  else if constexpr (std::same_as<T, std::optional<bool>>)
    return opt_flag(index);
  else if constexpr (std::same_as<T, std::vector<std::uint8_t>>)
    return blob(index);
  else if constexpr (std::same_as<T, std::optional<std::vector<std::uint8_t>>>)
    return opt_blob(index);
  else if constexpr (std::same_as<T, Value>)
    return value(index);
  else
    static_assert(!sizeof(T), "no column reader for this type");
}

// The value type of a row reader's result: a reader returns std::expected<T, Error>.
template <typename F>
using ReadResult = std::invoke_result_t<F&, const Row&>;

// A prepared statement, finalized on destruction. It must not outlive its connection.
class Statement {
 public:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;
  int column_count() const;
  std::string_view sql() const;
  sqlite3_stmt* handle() const { return stmt_; }

  // Resets the statement and binds the values at positions 1 to n. The number of values must equal the
  // number of parameters the statement declares (else the parameter-count error, and nothing is bound).
  std::expected<void, Error> bind(Params params);
  std::expected<void, Error> bind(std::initializer_list<Param> params) { return bind(as_span(params)); }

  // Steps once: true when a row is ready (read it with row()), false when the statement is done.
  std::expected<bool, Error> step();
  Row row() const { return Row(stmt_); }
  // Ends the current run so that the statement can run again; the bound values stay.
  void reset();

  // Binds, steps once and reads the first row with the reader; no row is the no-rows error. Further
  // rows are never read; the statement is reset whatever happens.
  template <typename F>
  ReadResult<F> query_row(Params params, F&& read);
  template <typename F>
  ReadResult<F> query_row(std::initializer_list<Param> params, F&& read) {
    return query_row(as_span(params), std::forward<F>(read));
  }

  // Binds and reads every row with the reader, in order; the first failure ends the read and is the
  // result (no partial list).
  template <typename F>
  auto query(Params params, F&& read)
      -> std::expected<std::vector<typename ReadResult<F>::value_type>, Error>;
  template <typename F>
  auto query(std::initializer_list<Param> params, F&& read) {
    return query(as_span(params), std::forward<F>(read));
  }

  // Binds and steps once: whether a row came. No column is read.
  std::expected<bool, Error> exists(Params params);
  std::expected<bool, Error> exists(std::initializer_list<Param> params) { return exists(as_span(params)); }

  // Binds and runs a statement that changes rows; returns the number of rows changed. A statement that
  // yields a row fails with the execute-returned-results error.
  std::expected<std::int64_t, Error> execute(Params params);
  std::expected<std::int64_t, Error> execute(std::initializer_list<Param> params) {
    return execute(as_span(params));
  }

 private:
  static Params as_span(std::initializer_list<Param> params) { return Params(params.begin(), params.size()); }
  // Binds as bind() does, but texts and blobs in place, not copied: only for a run that ends
  // within the call the values live for (see RunInPlace).
  std::expected<void, Error> bind_in_place(Params params);
  std::expected<void, Error> bind_values(Params params, bool in_place);
  void clear_bindings();
  // A one-call run of values bound in place: when it goes out of scope the statement is reset and
  // its bindings cleared, so that none outlives the values.
  struct RunInPlace {
    Statement& statement;
    ~RunInPlace() {
      statement.reset();
      statement.clear_bindings();
    }
  };

  sqlite3_stmt* stmt_;
};

template <typename F>
ReadResult<F> Statement::query_row(Params params, F&& read) {
  RunInPlace guard{*this};
  if (auto bound = bind_in_place(params); !bound) return std::unexpected(std::move(bound.error()));
  auto stepped = step();
  if (!stepped) return std::unexpected(std::move(stepped.error()));
  if (!*stepped) return std::unexpected(Error::no_rows());
  return read(row());
}

template <typename F>
auto Statement::query(Params params, F&& read)
    -> std::expected<std::vector<typename ReadResult<F>::value_type>, Error> {
  RunInPlace guard{*this};
  if (auto bound = bind_in_place(params); !bound) return std::unexpected(std::move(bound.error()));
  std::vector<typename ReadResult<F>::value_type> rows;
  for (;;) {
    auto stepped = step();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    if (!*stepped) return rows;
    auto value = read(row());
    if (!value) return std::unexpected(std::move(value.error()));
    rows.push_back(std::move(*value));
  }
}

// Turns the no-rows error of a one-row query into an absent value; every other error stays.
template <typename T>
std::expected<std::optional<T>, Error> optional_row(std::expected<T, Error>&& result) {
  if (result) return std::optional<T>(std::move(*result));
  if (result.error().is_no_rows()) return std::optional<T>();
  return std::unexpected(std::move(result.error()));
}

}  // namespace corvale_core::db
