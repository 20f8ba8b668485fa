#pragma once

// One SQLite connection, closed on destruction, with an optional cache of prepared statements and
// the values worked out from the database that it keeps until what they read changes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>

#include "base/db/error.hpp"
#include "base/db/statement.hpp"

struct sqlite3;

namespace corvale_core::db {

// The SQLite open flags, named.
enum class OpenFlags : int {
  read_only = 0x00000001,   // SQLITE_OPEN_READONLY
  read_write = 0x00000002,  // SQLITE_OPEN_READWRITE
  create = 0x00000004,      // SQLITE_OPEN_CREATE
  uri = 0x00000040,         // SQLITE_OPEN_URI
  memory = 0x00000080,      // SQLITE_OPEN_MEMORY
  no_mutex = 0x00008000,    // SQLITE_OPEN_NOMUTEX
  full_mutex = 0x00010000,  // SQLITE_OPEN_FULLMUTEX
};

constexpr OpenFlags operator|(OpenFlags a, OpenFlags b) {
  return static_cast<OpenFlags>(static_cast<int>(a) | static_cast<int>(b));
}

class StatementCache;

// A prepared statement with the SQL text it was asked for with, as the cache keeps it.
struct CachedEntry {
  std::string sql;
  Statement statement;
};

// Where the parts of the database that a kept value reads stand: numbers that move whenever they
// change.
using KeptMark = std::array<std::int64_t, 2>;

// A prepared statement lent by the connection's cache; it goes back to the cache (reset, bindings
// cleared) when it is destroyed. Use it like a Statement.
//
// The statement is lent in the cache's own list node, moved out of the cache's list and back into
// it: lending and giving back allocate nothing, and a statement outlives a cache that went first.
class CachedStatement {
 public:
  CachedStatement(std::list<CachedEntry> held, std::weak_ptr<StatementCache> cache)
      : held_(std::move(held)), cache_(std::move(cache)) {}
  CachedStatement(CachedStatement&&) noexcept = default;
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();

  Statement& operator*() { return held_.front().statement; }
  Statement* operator->() { return &held_.front().statement; }

 private:
  std::list<CachedEntry> held_;  // the one entry lent, none once moved from
  std::weak_ptr<StatementCache> cache_;
};

class Connection {
 public:
  // Opens the database at the path (UTF-8) with exactly the flags given.
  static std::expected<Connection, Error> open(std::string_view path, OpenFlags flags);

  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const;

  // Runs a text of several statements as one batch; rows they yield are dropped.
  std::expected<void, Error> execute_batch(std::string_view sql);

  // A new prepared statement for one SQL statement.
  std::expected<Statement, Error> prepare(std::string_view sql);
  // A statement from the cache, prepared on a miss. The cache keeps the most recently used statements.
  std::expected<CachedStatement, Error> prepare_cached(std::string_view sql);
  void set_statement_cache_capacity(std::size_t capacity);
  void flush_statement_cache();

  // Prepares a new statement, binds the values and runs the one-row query (see Statement::query_row).
  template <typename F>
  ReadResult<F> query_row(std::string_view sql, std::initializer_list<Param> params, F&& read) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    return statement->query_row(params, std::forward<F>(read));
  }
  template <typename F>
  ReadResult<F> query_row(std::string_view sql, Params params, F&& read) {
    auto statement = prepare(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    return statement->query_row(params, std::forward<F>(read));
  }

  // Prepares a new statement and runs it as a changing statement; returns the number of rows changed.
  std::expected<std::int64_t, Error> execute(std::string_view sql, std::initializer_list<Param> params = {});
  std::expected<std::int64_t, Error> execute(std::string_view sql, Params params);
  // The same through the statement cache.
  std::expected<std::int64_t, Error> execute_cached(std::string_view sql,
                                                    std::initializer_list<Param> params = {});
  std::expected<std::int64_t, Error> execute_cached(std::string_view sql, Params params);

  // Whether the statement yields a row for the values.
  std::expected<bool, Error> exists(std::string_view sql, std::initializer_list<Param> params = {});

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // Whether a transaction is open (the connection is not in autocommit mode).
  bool in_transaction() const;

  // A value worked out from the database and kept with the connection until what it reads changes:
  // `mark_of` tells where the parts of the database the value reads stand (std::optional<KeptMark>,
  // none when that cannot be told). The value of type T kept at
  // the current mark is given, else the one `make` gives (std::expected<T, E>), kept when it was
  // made outside a transaction (its changes may yet be rolled back) and the mark did not move while
  // it was made. One value is kept per type.
  template <typename T, typename MarkOf, typename Make>
  auto kept(MarkOf&& mark_of, Make&& make)
      -> std::expected<std::shared_ptr<const T>, typename std::invoke_result_t<Make&>::error_type> {
    const auto mark_now = [&]() -> std::optional<KeptMark> {
      if (in_transaction()) return std::nullopt;
      return mark_of();
    };
    const std::optional<KeptMark> mark = mark_now();
    if (mark) {
      if (auto found = find_kept(typeid(T), *mark)) return std::static_pointer_cast<const T>(std::move(found));
    }
    auto made = make();
    if (!made) return std::unexpected(std::move(made.error()));
    auto value = std::make_shared<const T>(std::move(*made));
    if (mark && mark_now() == mark) keep(typeid(T), *mark, value);
    return value;
  }

  // The value of type T kept at `mark`, or none; and a value of type T to keep at `mark`, made
  // elsewhere (on another connection to the same file) at that mark.
  template <typename T>
  std::shared_ptr<const T> kept_at(const KeptMark& mark) const {
    return std::static_pointer_cast<const T>(find_kept(typeid(T), mark));
  }
  template <typename T>
  void keep_at(const KeptMark& mark, std::shared_ptr<const T> value) {
    keep(typeid(T), mark, std::move(value));
  }
  // The value of type T kept, at whatever mark it was kept, with that mark; none when none is.
  template <typename T>
  std::optional<std::pair<KeptMark, std::shared_ptr<const T>>> kept_last() const {
    auto found = find_kept_last(typeid(T));
    if (!found) return std::nullopt;
    return std::pair{found->first, std::static_pointer_cast<const T>(std::move(found->second))};
  }

  // The path of the file the connection reads, or none for a database in memory or a temporary one.
  std::optional<std::string> file_path() const;

 private:
  struct Impl;
  explicit Connection(std::unique_ptr<Impl> impl);
  Error last_error() const;
  std::shared_ptr<const void> find_kept(std::type_index type, const KeptMark& mark) const;
  std::optional<std::pair<KeptMark, std::shared_ptr<const void>>> find_kept_last(std::type_index type) const;
  void keep(std::type_index type, const KeptMark& mark, std::shared_ptr<const void> value);

  std::unique_ptr<Impl> impl_;
};

// Runs a cached statement whose count of changed rows the caller does not need.
inline std::expected<void, LibraryError> run_cached(Connection& connection, std::string_view sql,
                                                    std::initializer_list<Param> params = {}) {
  return done(connection.execute_cached(sql, params));
}
inline std::expected<void, LibraryError> run_cached(Connection& connection, std::string_view sql,
                                                    Params params) {
  return done(connection.execute_cached(sql, params));
}

}  // namespace corvale_core::db
