#pragma once

// What the cloud last gave for each group of a synced record (the server image) and the highest
// revision it reported for the record. A local edit takes its base from these two; the cloud's
// answers and pulled pages write them. Runs inside the caller's savepoint.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

struct ServerImage {
  json::JsonValue value;  // null when the stored text does not read
  json::JsonValue stamp;  // null when NULL or unreadable
  std::int64_t record_revision = 0;

  friend bool operator==(const ServerImage&, const ServerImage&) = default;
};

// The key of one image: the record (its cloud id) and group. `session_cloud_id` is given exactly
// for session and lap images.
struct ServerImageKey {
  std::string_view record_type;
  std::string_view record_id;
  std::optional<std::string_view> session_cloud_id;
  std::string_view group_name;
};

// Stores the image unless a stored one has a newer revision (the same revision replaces it), and
// raises the record's revision to the larger of both. True when the image row was written.
std::expected<bool, LibraryError> store_server_image(db::Connection& connection, const Scope& scope,
                                                     const ServerImageKey& key, const json::JsonValue& value,
                                                     const json::JsonValue& stamp, std::int64_t record_revision);

// One group's value and stamp as a record brings it.
struct GroupImage {
  std::string_view group_name;
  const json::JsonValue& value;
  const json::JsonValue& stamp;
};

// One record's groups as a page brings them.
struct RecordImages {
  std::string_view record_type;
  std::string_view record_id;
  std::optional<std::string_view> session_cloud_id;
  std::span<const GroupImage> groups;
  std::int64_t record_revision = 0;
};

// Stores each group of each record, in order, as `store_server_image` does, each record's revision
// raised once for its groups (not at all for a record without groups). Many rows go in one
// statement.
std::expected<void, LibraryError> store_record_images(db::Connection& connection, const Scope& scope,
                                                      std::span<const RecordImages> records);

// How many of `left` rows the next statement of a multi-row write takes: 64, 32, ... 1, so that
// each of a few statement shapes is prepared once.
std::size_t rows_in_next_statement(std::size_t left);

// The texts of a multi-row INSERT whose rows each begin with the scope (?1, ?2) and take `width`
// parameters more, numbered on from row to row: `head`, the rows, each closed by `row_end`, then
// `tail`. One text for each count of rows that `rows_in_next_statement` answers, made once.
class ScopedRowsSql {
 public:
  ScopedRowsSql(std::string_view head, std::size_t width, std::string_view row_end, std::string_view tail);
  const std::string& of(std::size_t rows) const;

 private:
  std::array<std::string, 7> texts_;  // 1, 2, 4, ... 64 rows
};

std::expected<std::optional<ServerImage>, LibraryError> read_server_image(db::Connection& connection,
                                                                          const Scope& scope,
                                                                          std::string_view record_type,
                                                                          std::string_view record_id,
                                                                          std::string_view group_name);

// The stamp of a stored image alone (JSON null when NULL or unreadable); none when no image is
// stored. Cheaper than the whole image for callers that look at its stamp only.
std::expected<std::optional<json::JsonValue>, LibraryError> read_server_image_stamp(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view record_type,
                                                                                   std::string_view record_id,
                                                                                   std::string_view group_name);

// The highest revision the cloud reported for the record; none for a record never seen.
std::expected<std::optional<std::int64_t>, LibraryError> read_record_revision(db::Connection& connection,
                                                                              const Scope& scope,
                                                                              std::string_view record_type,
                                                                              std::string_view record_id);

}  // namespace corvale_core::library::journal
