#pragma once

// Errors of the database layer and of the library built on it.
//
// db::Error is what the SQLite wrapper returns: SQLite's own failures with their code and message, and
// the wrapper's failures (no rows, parameter count, column type, range, conversion). Each renders
// its text in one place.
//
// LibraryError is the error of every library operation: a database failure, a file failure or a
// schema refusal, shown as "sqlite: ", "io: " or "schema: " followed by the cause.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvale_core::db {

// The storage class of one value as SQLite holds it.
enum class StorageClass { integer, real, text, blob, null };

// "Integer", "Real", "Text", "Blob" or "Null".
std::string_view to_text(StorageClass storage_class);

class Error {
 public:
  enum class Kind {
    sqlite,                    // SQLite reported the failure
    no_rows,                   // a one-row query met no row
    parameter_count,           // the values given do not match the statement's parameters
    column_type,               // NULL in a required column, or another storage class
    out_of_range,              // an integer outside the range asked for
    conversion,                // a stored value that does not convert (set by the callers' readers)
    column_index,              // a column past the row's width
    execute_returned_results,  // a changing statement yielded a row
  };

  // SQLite's failure with its (extended) result code and message.
  static Error sqlite(int code, std::string message);
  static Error no_rows();
  static Error parameter_count(int given, int declared);
  static Error column_type(int index, std::string_view name, StorageClass found);
  static Error out_of_range(int index, std::int64_t value);
  static Error conversion(int index, StorageClass stored, std::string_view cause);
  static Error column_index(int index);
  static Error execute_returned_results();

  Kind kind() const { return kind_; }
  // The extended SQLite result code; 0 for the wrapper's own failures.
  int sqlite_code() const { return sqlite_code_; }
  // The primary SQLite result code (the low byte of the extended one).
  int primary_code() const { return sqlite_code_ & 0xff; }
  bool is_no_rows() const { return kind_ == Kind::no_rows; }
  const std::string& message() const { return message_; }
  const std::string& to_string() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, int code, std::string message)
      : kind_(kind), sqlite_code_(code), message_(std::move(message)) {}

  Kind kind_;
  int sqlite_code_;
  std::string message_;
};

// The error of every library operation. A database-kind error keeps the db::Error it came from, so
// callers can still tell "no rows" apart; it converts implicitly from db::Error.
class LibraryError {
 public:
  enum class Kind { database, file, schema };

  LibraryError(Error error);  // NOLINT(google-explicit-constructor): database kind
  static LibraryError database(Error error) { return LibraryError(std::move(error)); }
  static LibraryError file(std::string cause);
  static LibraryError schema(std::string cause);
  // The refusal of a library written by a newer program ("database is at schema version ...").
  static LibraryError newer_schema(std::uint32_t stored, std::uint32_t known);

  Kind kind() const { return kind_; }
  const std::string& cause() const { return cause_; }
  // "sqlite: ", "io: " or "schema: " followed by the cause.
  std::string to_string() const;

  // The database failure behind a database-kind error.
  const std::optional<Error>& db_error() const { return db_error_; }
  bool is_no_rows() const { return db_error_ && db_error_->is_no_rows(); }
  // Whether this is the refusal of a library whose schema version is above the one this program knows,
  // the one failure for which start-up may say that the library belongs to a newer program.
  bool is_newer_schema() const { return newer_schema_; }

 private:
  LibraryError(Kind kind, std::string cause) : kind_(kind), cause_(std::move(cause)) {}

  Kind kind_;
  std::string cause_;
  std::optional<Error> db_error_;
  bool newer_schema_ = false;
};

// The result of a library operation.
template <typename T>
using Result = std::expected<T, LibraryError>;

// The outcome of a statement whose count of changed rows the caller does not need.
inline std::expected<void, LibraryError> done(std::expected<std::int64_t, Error> changed) {
  if (!changed) return std::unexpected(LibraryError(std::move(changed.error())));
  return {};
}

}  // namespace corvale_core::db
