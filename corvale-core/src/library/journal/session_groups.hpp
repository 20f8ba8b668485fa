#pragma once

// The values of a session's synced groups: the check of a value a person enters, the read of a
// group's current value from the library in its JSON form, and the apply of a value to the session
// row, one of its laps or its setup. A local edit uses all three; the cloud's answers and pulled
// pages read and apply values with the same operations, with the pulled flag on: a pulled value
// that cannot be shown here (a track or person not on this computer, an undelete whose file is
// live as another session) changes nothing instead of failing.
//
// Group values:
//   class          a kart class word or null          session_type  a session class word or null
//   track          {track_id, track_name} or null     pilot         text or null
//   driver         driver id text or null             kart_profile  kart profile id text or null
//   weather        "dry", "wet" or null               gps_offset    {lat, lon} in degrees, or null
//   clock_offset   integer milliseconds or null       label         text of at most 40 characters
//   setup_*        a setup section or null            archived, deleted  true or false
//   "lap_role:" + a lap id: a lap role word or null
//
// Everything runs on the caller's connection inside the caller's savepoint.

#include <cstddef>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/db/connection.hpp"
#include "base/json/value.hpp"
#include "library/journal/journal.hpp"
#include "library/journal/row_readers.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

// Refuses a value that a person may not enter for the group, with the sentence the page shows.
// Driver and kart profile ids are looked up in the people scope (none: no person exists).
std::expected<void, SessionEditError> check_session_group_value(db::Connection& connection,
                                                                const std::optional<Scope>& people_scope,
                                                                std::string_view group, const json::JsonValue& value);

// The group's current value; none when the session (or, for a lap role, the lap) does not exist.
// A value the program decided itself (a guessed type, a decided track, an automatic pilot or clock
// offset, a lap role that is a guess) reads as null.
std::expected<std::optional<json::JsonValue>, LibraryError> read_session_group_value(db::Connection& connection,
                                                                                     std::string_view session_id,
                                                                                     std::string_view group);

// Reads values of one session's groups as `read_session_group_value` does, the session row once for
// all the groups it holds (or from its columns as the caller read them), again only after `forget`
// (a write to the session).
class SessionGroupValues {
 public:
  explicit SessionGroupValues(std::string_view session_id) : session_id_(session_id) {}
  SessionGroupValues(std::string_view session_id, SessionGroupColumns row)
      : session_id_(session_id), row_(std::in_place, std::move(row)) {}
  std::expected<std::optional<json::JsonValue>, LibraryError> read(db::Connection& connection,
                                                                   std::string_view group);
  void forget() { row_.reset(); }

 private:
  std::string session_id_;
  std::optional<std::optional<SessionGroupColumns>> row_;  // the row as last read; none inside: no session
};

// Assignments to columns of one session row, gathered from the values of one or more groups and
// written in one UPDATE.
class SessionColumnWrites {
 public:
  // `assignments` is "column = ?, ..." with one anonymous parameter for each of `values`, in order.
  void add(std::string_view assignments, std::initializer_list<db::Param> values);
  bool empty() const { return assignments_.empty(); }
  // The one UPDATE of the session's row; empty again after it.
  std::expected<void, LibraryError> write(db::Connection& connection, std::string_view session_id);

 private:
  friend class SessionRowWrites;
  std::string assignments_;
  std::vector<db::Value> values_;
};

// The column writes of many session rows, each row at most once, written together: the rows with
// the same assignments by one UPDATE for each 16 of them.
class SessionRowWrites {
 public:
  void add(std::string_view session_id, SessionColumnWrites writes);
  bool empty() const { return rows_.empty(); }
  // Empty again after it.
  std::expected<void, LibraryError> write(db::Connection& connection);

 private:
  std::expected<void, LibraryError> write_alike(db::Connection& connection, std::span<const std::size_t> rows);
  std::vector<std::pair<std::string, SessionColumnWrites>> rows_;
};

// Gathers the assignments of a value whose apply only sets columns of the session row, refusing
// the value as `apply_session_group_value` refuses it. Answers the group's value as
// `read_session_group_value` reads it once they are written; none (nothing gathered) for a group
// or value whose apply does more.
std::expected<std::optional<json::JsonValue>, SessionEditError> gather_session_column_writes(
    std::string_view group, const json::JsonValue& value, bool pulled, SessionColumnWrites& writes);

// Writes the value into the library. `pulled` is on for a value that came from the cloud;
// `deletion_time` is the trash time of a deletion (none: now).
std::expected<void, SessionEditError> apply_session_group_value(db::Connection& connection,
                                                                std::string_view session_id, std::string_view group,
                                                                const json::JsonValue& value, bool pulled,
                                                                const std::optional<std::string>& deletion_time,
                                                                const std::optional<Scope>& people_scope);

// Whether two values of the group are the same, driver and kart profile ids through the people
// aliases of the scope.
std::expected<bool, LibraryError> group_values_equal_via_aliases(db::Connection& connection,
                                                                 const std::optional<Scope>& people_scope,
                                                                 std::string_view group, const json::JsonValue& a,
                                                                 const json::JsonValue& b);

// The session forgets its cloud id and waits to be uploaded again.
std::expected<void, LibraryError> reset_session_upload(db::Connection& connection, std::string_view session_id);

// "The cloud refused this driver: " or "... kart profile: " with the cloud's reason (a reason that is
// exactly "Driver not found" or "Kart profile not found" alone); none without a scope, a row or a
// refusal.
std::expected<std::optional<std::string>, LibraryError> refused_person_message(db::Connection& connection,
                                                                               const std::optional<Scope>& scope,
                                                                               std::string_view record_type,
                                                                               std::string_view id);

}  // namespace corvale_core::library::journal
