/*
 * Reads typed columns from a stepped row and binds and runs prepared statements through SQLite's C
 * interface, turning its result codes into Error values. The typed readers check the index and
 * storage class before they fetch anything, because SQLite would otherwise convert silently, for
 * instance the text "abc" to the integer 0. On the statement side, binding resets first, then
 * step() advances the run. Row and Statement share the same sqlite3_stmt, so stepping or resetting
 * the statement changes what a Row sees.
 */
#include "base/db/statement.hpp"

#include <sqlite3.h>

#include <limits>

#include "base/text.hpp"

namespace corvale_core::db {

namespace {

StorageClass class_of(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return StorageClass::integer;
    case SQLITE_FLOAT:
      return StorageClass::real;
    case SQLITE_TEXT:
      return StorageClass::text;
    case SQLITE_BLOB:
      return StorageClass::blob;
    default:
      return StorageClass::null;
  }
}

// SQLite keeps the code and message per connection and later calls overwrite them, so this must
// run straight after the failing call. In the one-call runs the error is built before the guard
// resets the statement.
Error step_error(sqlite3_stmt* stmt) {
  sqlite3* db = sqlite3_db_handle(stmt);
  return Error::sqlite(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// The comparison is made on the 64-bit value before the cast, so nothing wraps: for uint16, 65535
// passes and 65536 is out of range; for uint32, -1 is refused instead of becoming 4294967295.
template <typename T>
std::expected<T, Error> narrowed(int index, std::expected<std::int64_t, Error> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  if (*value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max()) {
    return std::unexpected(Error::out_of_range(index, *value));
  }
  return static_cast<T>(*value);
}

}  // namespace

// ---- Row ----

int Row::column_count() const { return sqlite3_column_count(stmt_); }

// The view points into memory that SQLite owns, so copy it if it must outlive the statement. A
// null name gives an empty view.
std::string_view Row::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? std::string_view(name) : std::string_view();
}

std::expected<StorageClass, Error> Row::storage_class(int index) const { return checked_class(index); }

std::expected<StorageClass, Error> Row::checked_class(int index) const {
  // SQLite does not define the result for a column past the end; unchecked, it could pass for NULL
  // and an optional reader would return none. With three columns, index 3 is already an error.
  if (index < 0 || index >= column_count()) return std::unexpected(Error::column_index(index));
  return class_of(sqlite3_column_type(stmt_, index));
}

Error Row::wrong_type(int index, StorageClass found) const {
  return Error::column_type(index, column_name(index), found);
}

std::string Row::stored_text(int index) const {
  // The text is fetched before its size, because fetching may convert the value to UTF-8 and the
  // byte count must be that of the converted form. Using the count also keeps any embedded NUL
  // characters.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  // Another program or an older version may have stored bytes that are not UTF-8: one such text
  // must not fail every answer that reads it.
  return corvale_core::utf8_lossy(bytes ? std::string_view(bytes, size) : std::string_view());
}

std::expected<std::string, Error> Row::text(int index) const {
  auto found = checked_class(index);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found != StorageClass::text) return std::unexpected(wrong_type(index, *found));
  return stored_text(index);
}

std::expected<std::optional<std::string>, Error> Row::opt_text(int index) const {
  return nullable(index, &Row::text);
}

// There is no conversion from other classes: a stored REAL 3.0 is a column-type error, not 3.
std::expected<std::int64_t, Error> Row::int64(int index) const {
  auto found = checked_class(index);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found != StorageClass::integer) return std::unexpected(wrong_type(index, *found));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

std::expected<std::optional<std::int64_t>, Error> Row::opt_int64(int index) const {
  return nullable(index, &Row::int64);
}

std::expected<std::int32_t, Error> Row::int32(int index) const {
  return narrowed<std::int32_t>(index, int64(index));
}

// Only NULL gives none; an integer that does not fit 32 bits is still the out-of-range error.
std::expected<std::optional<std::int32_t>, Error> Row::opt_int32(int index) const {
  return nullable(index, &Row::int32);
}

std::expected<std::uint32_t, Error> Row::uint32(int index) const {
  return narrowed<std::uint32_t>(index, int64(index));
}

std::expected<std::uint16_t, Error> Row::uint16(int index) const {
  return narrowed<std::uint16_t>(index, int64(index));
}

std::expected<double, Error> Row::real(int index) const {
  auto found = checked_class(index);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == StorageClass::real) return sqlite3_column_double(stmt_, index);
  // Integers beyond 2^53 may be rounded by the widening: 9007199254740993 reads as
  // 9007199254740992.
  if (*found == StorageClass::integer) return static_cast<double>(sqlite3_column_int64(stmt_, index));
  return std::unexpected(wrong_type(index, *found));
}

std::expected<std::optional<double>, Error> Row::opt_real(int index) const {
  return nullable(index, &Row::real);
}

std::expected<bool, Error> Row::flag(int index) const {
  auto value = int64(index);
  if (!value) return std::unexpected(std::move(value.error()));
  return *value != 0;
}

std::expected<std::optional<bool>, Error> Row::opt_flag(int index) const {
  return nullable(index, &Row::flag);
}

std::expected<std::span<const std::uint8_t>, Error> Row::blob_view(int index) const {
  auto found = checked_class(index);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found != StorageClass::blob) return std::unexpected(wrong_type(index, *found));
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  // SQLite returns a null pointer for a zero-length blob, so this is an empty value and not a
  // failure.
  if (!bytes) return std::span<const std::uint8_t>();
  return std::span<const std::uint8_t>(bytes, size);
}

std::expected<std::optional<std::span<const std::uint8_t>>, Error> Row::opt_blob_view(int index) const {
  return nullable(index, &Row::blob_view);
}

// Copies the bytes out of SQLite's buffer, so the result stays valid after the next step or reset,
// unlike blob_view().
std::expected<std::vector<std::uint8_t>, Error> Row::blob(int index) const {
  auto bytes = blob_view(index);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

std::expected<std::optional<std::vector<std::uint8_t>>, Error> Row::opt_blob(int index) const {
  return nullable(index, &Row::blob);
}

// Each result names its variant alternative outright, so no implicit conversion picks one.
std::expected<Value, Error> Row::value(int index) const {
  using Result = std::expected<Value, Error>;
  auto found = checked_class(index);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found == StorageClass::integer) {
    return Result(std::in_place, std::in_place_type<std::int64_t>, sqlite3_column_int64(stmt_, index));
  }
  if (*found == StorageClass::real) {
    return Result(std::in_place, std::in_place_type<double>, sqlite3_column_double(stmt_, index));
  }
  if (*found == StorageClass::text) {
    return Result(std::in_place, std::in_place_type<std::string>, stored_text(index));
  }
  if (*found == StorageClass::blob) {
    auto bytes = blob(index);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return Result(std::in_place, std::in_place_type<std::vector<std::uint8_t>>, std::move(*bytes));
  }
  // What remains is NULL: the default-made Value holds its first alternative, std::monostate.
  return Result(std::in_place);
}

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test, assigning a statement to itself would finalize it and keep the dangling
  // handle.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// Finalizing a null handle does nothing, so a moved-from statement needs no check.
Statement::~Statement() { sqlite3_finalize(stmt_); }

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Statement::sql() const {
  const char* text = sqlite3_sql(stmt_);
  return text ? std::string_view(text) : std::string_view();
}

std::expected<void, Error> Statement::bind(Params params) { return bind_values(params, false); }

std::expected<void, Error> Statement::bind_in_place(Params params) { return bind_values(params, true); }

void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

std::expected<void, Error> Statement::bind_values(Params params, bool in_place) {
  // SQLite keeps a value bound SQLITE_STATIC where it lies until the statement is bound again or
  // its bindings are cleared.
  const sqlite3_destructor_type keep = in_place ? SQLITE_STATIC : SQLITE_TRANSIENT;
  // SQLite refuses to bind on a statement that is in the middle of a run, so the reset comes
  // first. Its return code only repeats the failure of the last step and is ignored.
  sqlite3_reset(stmt_);
  // Drops pointers left by an earlier in-place bind and leaves every parameter NULL if the count
  // check below fails.
  sqlite3_clear_bindings(stmt_);
  const int declared = parameter_count();
  // SQLite treats an unbound parameter as NULL, so two values for three parameters would run with
  // a silent NULL in the third. The declared count is the highest parameter number: a lone "?5"
  // declares five.
  if (std::cmp_not_equal(params.size(), declared)) {
    return std::unexpected(Error::parameter_count(static_cast<int>(params.size()), declared));
  }
  int position = 1;
  for (const Param& param : params) {
    const int code = std::visit(
        [&](const auto& value) -> int {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::same_as<T, std::monostate>) {
            return sqlite3_bind_null(stmt_, position);
          } else if constexpr (std::same_as<T, std::int64_t>) {
            return sqlite3_bind_int64(stmt_, position, value);
          } else if constexpr (std::same_as<T, double>) {
            return sqlite3_bind_double(stmt_, position, value);
          } else if constexpr (std::same_as<T, std::string_view>) {
            // A null pointer would bind NULL: an empty text stays an empty text.
            return sqlite3_bind_text64(stmt_, position, value.data() ? value.data() : "", value.size(), keep,
                                       SQLITE_UTF8);
          } else {
            // Binding a null data pointer would store NULL; a zero-length zeroblob keeps an empty
            // blob a BLOB.
            if (value.bytes.empty()) return sqlite3_bind_zeroblob(stmt_, position, 0);
            return sqlite3_bind_blob64(stmt_, position, value.bytes.data(), value.bytes.size(), keep);
          }
        },
        param.value());
    // Stops at the first refused value; positions already bound stay bound until the next bind or
    // clear.
    if (code != SQLITE_OK) return std::unexpected(step_error(stmt_));
    ++position;
  }
  return {};
}

std::expected<bool, Error> Statement::step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return std::unexpected(step_error(stmt_));
}

void Statement::reset() { sqlite3_reset(stmt_); }

// The guard stands before the bind so that a failed bind is cleaned up too. The answer is taken
// before the guard's reset ends the run, so rows after the first are never computed for it.
std::expected<bool, Error> Statement::exists(Params params) {
  RunInPlace guard{*this};
  if (auto bound = bind_in_place(params); !bound) return std::unexpected(std::move(bound.error()));
  return step();
}

std::expected<std::int64_t, Error> Statement::execute(Params params) {
  RunInPlace guard{*this};
  if (auto bound = bind_in_place(params); !bound) return std::unexpected(std::move(bound.error()));
  auto stepped = step();
  if (!stepped) return std::unexpected(std::move(stepped.error()));
  // A row here means the SQL was a query or had a RETURNING clause.
  if (*stepped) return std::unexpected(Error::execute_returned_results());
  // The count belongs to the connection, so it is read before anything else runs there. SQLite
  // sets it for INSERT, UPDATE and DELETE and leaves out rows changed by triggers: a DELETE that
  // matched three rows gives 3.
  return static_cast<std::int64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

}  // namespace corvale_core::db
