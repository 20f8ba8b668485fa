#pragma once

// The values the library's reads work out from many sessions (the driver-name map, the session
// list's menu choices, the dashboard's roster) and keep with the connection until a column they read
// changes. Each value has a change counter in the library file, moved by triggers on the columns it
// reads, so that a write of this program's connection and a commit of any other connection move it
// alike, and a write that touches none of its columns (a label, a sync state) keeps it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"

namespace corvale_core::library {

using db::LibraryError;

enum class KeptValue { driver_names, filter_choices, roster };

// The columns of one table that a kept value reads. A row of `table` inserted or deleted moves the
// value's counter, and so does an update that changes one of `columns`; with `rows` (a condition
// over the row, "@" standing for it), only the rows that meet it before or after the write count.
// With `added_by_rowid`, a row added is told by the table's largest rowid instead, which every
// insert raises: a trigger would give each insert into the table a statement journal, which an
// import into a table of many indexes pays for every page it changes.
struct WatchedColumns {
  std::string_view table;
  std::span<const std::string_view> columns;
  std::string_view rows = {};
  bool added_by_rowid = false;
};

// The name of the value, as its counter is stored.
std::string_view to_text(KeptValue value);

// Every column the value reads, by table.
std::span<const WatchedColumns> watched_columns(KeptValue value);

// Makes the counters' table and the triggers that move them where they are missing or differ from
// this program's (at every open, after the migrations).
std::expected<void, LibraryError> create_kept_value_counters(db::Connection& connection);

// Where the value's counter stands, with the largest rowid of the tables whose added rows it tells
// by rowid; none when the library has no counter for it.
std::optional<db::KeptMark> kept_value_mark(db::Connection& connection, KeptValue value);

// The value of type T kept with the connection while its counter stands still, else the one `make`
// gives (see db::Connection::kept).
template <typename T, typename Make>
auto kept_until_change(db::Connection& connection, KeptValue value, Make&& make) {
  return connection.kept<T>([&] { return kept_value_mark(connection, value); }, std::forward<Make>(make));
}

}  // namespace corvale_core::library
