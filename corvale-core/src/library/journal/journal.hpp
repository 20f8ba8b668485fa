#pragma once

// The edit journal's vocabulary: the record types that sync with the cloud account, the groups of
// each record type, where an edit came from and why a history row was written, the error of every
// journalled edit, this computer's device id, and the two small statements that only touch this
// vocabulary (binding unscoped edits to an account, the history row of a session group).
//
// Every operation runs on the caller's connection inside the caller's library step; none opens a
// savepoint. Table names reach SQL only through `PeopleTable` (library/people_aliases).

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/db/guards.hpp"
#include "base/json/value.hpp"
#include "library/people_aliases.hpp"
#include "scope.hpp"

namespace corvale_core::library::journal {

using db::LibraryError;

// The record types of the journal, stored as their texts in every `record_type` column.
enum class SyncRecordType { session, lap, driver, kart_profile, driver_weight, track_log_entry };

std::string_view to_text(SyncRecordType type);
// Exactly one of the six texts; none for any other text.
std::optional<SyncRecordType> parse_sync_record_type(std::string_view text);

// The table of a people record type ("driver", "kart_profile", "driver_weight",
// "track_log_entry"); none for "session", "lap" and any other text.
std::optional<PeopleTable> people_record_table(std::string_view record_type);
bool is_people_record_type(std::string_view record_type);

// The groups of a people record type in list order (the order in which a create writes them and a
// revive compares them); empty for "session", "lap" and unknown texts. The journal-only group
// "create" is in none of the lists.
std::span<const std::string_view> people_record_groups(std::string_view record_type);
bool is_people_record_group(std::string_view record_type, std::string_view group);

// The 25 session groups in list order. A lap edit's group is "lap_role:" followed by the lap id.
std::span<const std::string_view> session_record_groups();
inline constexpr std::string_view kLapRoleGroupPrefix = "lap_role:";
// The lap id of a lap role group (the text after "lap_role:", possibly empty); none for any other
// group.
constexpr std::optional<std::string_view> lap_id_of_group(std::string_view group) {
  if (!group.starts_with(kLapRoleGroupPrefix)) return std::nullopt;
  return group.substr(kLapRoleGroupPrefix.size());
}

// The pseudo-group of a people record's create, whose value is the whole new record.
inline constexpr std::string_view kCreateGroup = "create";

// Where a journal edit came from (`sync_journal.source`).
enum class JournalSource { edit, restore, migrated };
std::string_view to_text(JournalSource source);

// Why a history row was written (`sync_history.reason`).
enum class HistoryReason { local_edit, pull, lost, refused, replaced_remote, unmatched_lap };
std::string_view to_text(HistoryReason reason);

// The scope of a server address and account: the address trimmed of Unicode white space, then of
// every trailing "/"; the account id as given.
Scope make_sync_scope(std::string_view base_url, std::string_view account_user_id);

// "sqlite: ", "io: " or "schema: " followed by the cause.
std::string library_error_display(const LibraryError& error);

// The error of a journalled edit: of a session group, a lap role or a people record.
struct SessionEditError {
  struct InvalidValue {
    std::string sentence;
  };
  struct NotFound {};
  struct SameFileLive {
    std::string session_id;
  };
  struct Refused {
    std::string sentence;
  };
  std::variant<LibraryError, InvalidValue, NotFound, SameFileLive, Refused> error;

  static SessionEditError library(LibraryError e) { return {std::move(e)}; }
  static SessionEditError invalid(std::string sentence) { return {InvalidValue{std::move(sentence)}}; }
  static SessionEditError not_found() { return {NotFound{}}; }
  static SessionEditError refused(std::string sentence) { return {Refused{std::move(sentence)}}; }

  bool is_library() const { return std::holds_alternative<LibraryError>(error); }
  bool is_invalid() const { return std::holds_alternative<InvalidValue>(error); }
  bool is_not_found() const { return std::holds_alternative<NotFound>(error); }
  bool is_refused() const { return std::holds_alternative<Refused>(error); }
};

// A failure of the library under an edit, as the edit's result carries it.
inline std::unexpected<SessionEditError> library_failure(LibraryError error) {
  return std::unexpected(SessionEditError::library(std::move(error)));
}

// The library error as its display, the sentence of an invalid value or a refusal, "session not
// found", or "the same file is live as session " and the id.
std::string to_string(const SessionEditError& error);

// The failure of a savepoint step as the error of a body's result (a SessionEditError or a
// LibraryError).
template <typename Result>
std::unexpected<typename Result::error_type> savepoint_failure(db::Error error) {
  using E = typename Result::error_type;
  if constexpr (std::is_same_v<E, SessionEditError>) {
    return std::unexpected(SessionEditError::library(LibraryError(std::move(error))));
  } else {
    return std::unexpected(E(LibraryError(std::move(error))));
  }
}

// Keeps the work of a guard: a savepoint is released, a transaction committed.
inline std::expected<void, db::Error> keep_work(db::Savepoint& savepoint) { return savepoint.release(); }
inline std::expected<void, db::Error> keep_work(db::Transaction& transaction) { return transaction.commit(); }

// Runs the body under the guard that has begun (or the failure to begin it): its work kept on
// success; on failure rolled back, that step's own error dropped, and the body's error returned.
template <typename Guard, typename Body>
auto run_guarded(std::expected<Guard, db::Error> guard, Body&& body) -> decltype(body()) {
  using Result = decltype(body());
  if (!guard) return savepoint_failure<Result>(std::move(guard.error()));
  auto result = body();
  if (!result) {
    (void)guard->rollback();
    return result;
  }
  if (auto kept = keep_work(*guard); !kept) return savepoint_failure<Result>(std::move(kept.error()));
  return result;
}

// Runs the body (returning a std::expected whose error is a SessionEditError or a LibraryError) in
// the named savepoint: released on success; on failure rolled back to and released, that step's
// own error dropped, and the body's error returned.
template <typename Body>
auto run_in_savepoint(db::Connection& connection, std::string_view name, Body&& body) -> decltype(body()) {
  return run_guarded(db::Savepoint::begin(connection, name), std::forward<Body>(body));
}

// Runs the body as one transaction ("BEGIN IMMEDIATE" to "COMMIT"; rolled back when the body
// fails), or in the named savepoint when the connection is already in a transaction. Unlike an
// outermost savepoint, a plain transaction leaves the savepoints that the body opens outermost
// within it: each one's copies of the pages it changes are dropped at its release instead of
// gathering for the whole step (and spilling to a temporary file past 1 MiB).
template <typename Body>
auto run_in_transaction(db::Connection& connection, std::string_view name, Body&& body) -> decltype(body()) {
  if (connection.in_transaction()) return run_in_savepoint(connection, name, std::forward<Body>(body));
  return run_guarded(db::Transaction::begin(connection), std::forward<Body>(body));
}

// This computer's device id (the setting `device_id`), made and stored as a random version-4 UUID
// the first time.
std::expected<std::string, LibraryError> get_or_create_device_id(db::Connection& connection);

// Binds each edit that has no scope yet to the scope; an edit already bound, or missing, stays as
// it is. One statement binds the whole list: a failure binds none.
std::expected<void, LibraryError> bind_journal_edit_scope(db::Connection& connection,
                                                          std::span<const std::string> edit_ids, const Scope& scope);

// One history row of a session or lap group (record type "session", no record id). A null stamp is
// stored as NULL.
struct SessionHistoryRow {
  std::optional<Scope> scope;
  std::string session_id;
  std::string group_name;
  json::JsonValue value;
  json::JsonValue stamp;
  HistoryReason reason = HistoryReason::local_edit;
  std::optional<std::string> edit_id;
  std::optional<std::string> note;
};
std::expected<void, LibraryError> insert_session_history(db::Connection& connection, const SessionHistoryRow& row);

// Upserts one setting with the journal's statement.
std::expected<void, LibraryError> upsert_journal_setting(db::Connection& connection, std::string_view key,
                                                         std::string_view value);

}  // namespace corvale_core::library::journal
