/*
 * Answers questions about people records from the local database: single columns of a row, a
 * readable title, and the edits still waiting in the journal. The single-column reads share one
 * helper that fills in the table for the record type and turns a missing row into an empty result.
 * The journal reads first widen the id to its aliases, and the group check is built on that list.
 * Everything is limited to one account by the scope's base URL and user id. Only the last function
 * writes, clearing the refusal kept on a track-log entry.
 */
#include "library/journal/people_lookups.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "library/journal/journal.hpp"
#include "library/people_aliases.hpp"
#include "library/values.hpp"

namespace corvale_core::library::journal {

namespace {

// The one optional text column of the record's row, by a statement with "{}" for the table.
std::expected<std::optional<std::string>, LibraryError> read_record_text(db::Connection& connection,
                                                                         const Scope& scope,
                                                                         std::string_view record_type,
                                                                         std::string_view id,
                                                                         std::string_view format) {
  // The table name is put into the text because SQL can't bind an identifier; it comes from the
  // known record types, not from the caller's string. A type without a table gives an empty
  // result, not an error.
  const auto table = people_record_table(record_type);
  if (!table) return std::nullopt;
  auto statement = connection.prepare_cached(fill_sql(format, {to_text(*table)}));
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto text = (*statement)->query_row({scope.base_url, scope.account_user_id, id},
                                      [](const db::Row& row) { return row.opt_text(0); });
  // Three cases end up as the same empty result: no table, no row and a NULL column. Callers
  // therefore can't take an empty answer as proof that the record exists.
  if (!text) {
    if (text.error().is_no_rows()) return std::nullopt;
    return std::unexpected(LibraryError(std::move(text.error())));
  }
  return std::move(*text);
}

}  // namespace

// The id is compared with the row's own `id` column only. An alias or a cloud id finds nothing
// here and reads as "not refused", so it has to be resolved beforehand.
std::expected<std::optional<std::string>, LibraryError> read_people_record_refused(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view record_type,
                                                                                   std::string_view id) {
  return read_record_text(connection, scope, record_type, id,
                          "SELECT refused FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3");
}

// Empty for a record that has no cloud id yet, and equally for an id that matches no row.
std::expected<std::optional<std::string>, LibraryError> read_people_record_cloud_id(db::Connection& connection,
                                                                                    const Scope& scope,
                                                                                    std::string_view record_type,
                                                                                    std::string_view id) {
  return read_record_text(connection, scope, record_type, id,
                          "SELECT cloud_id FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3");
}

// Finds edits journalled under any id the record has had, so one made before an id changed is
// still found. Each result keeps the `record_id` it was journalled under, which can differ from
// the `id` asked for. The order is that of `seq`, so applying the edits in turn lets the later
// value of a group win.
std::expected<std::vector<PendingPeopleEdit>, LibraryError> list_pending_people_edits(db::Connection& connection,
                                                                                      const Scope& scope,
                                                                                      std::string_view record_type,
                                                                                      std::string_view id) {
  auto ids = list_people_alias_ids(connection, scope, record_type, id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  auto statement = connection.prepare_cached(
      "SELECT edit_id, record_id, group_name, value FROM sync_journal WHERE record_type = ?1 AND base_url = ?2 AND "
      "account_user_id = ?3 AND record_id IN (SELECT value FROM json_each(?4)) ORDER BY seq");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  // The ids travel as one JSON array, so the same cached statement serves any number of them. Two
  // ids bind as ["a","b"], which json_each turns into two rows; an empty list binds as [] and
  // matches no edit.
  json::JsonArray id_list(ids->begin(), ids->end());
  const std::string id_text = json::write_value(json::JsonValue(std::move(id_list)));
  auto edits = (*statement)->query(
      {record_type, scope.base_url, scope.account_user_id, id_text},
      [](const db::Row& row) -> std::expected<PendingPeopleEdit, db::Error> {
        auto c = row.columns<std::string, std::string, std::string, std::string>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [edit_id, record_id, group, value] = *c;
        return PendingPeopleEdit{std::move(edit_id), std::move(record_id), std::move(group), json_text_or_null(value)};
      });
  if (!edits) return std::unexpected(LibraryError(std::move(edits.error())));
  return std::move(*edits);
}

// Reads the whole pending list for one group. A caller that asks about several groups can fetch
// the list once and use `edits_hold_group` on it.
std::expected<bool, LibraryError> has_pending_people_group_edit(db::Connection& connection, const Scope& scope,
                                                                std::string_view record_type, std::string_view id,
                                                                std::string_view group) {
  auto edits = list_pending_people_edits(connection, scope, record_type, id);
  if (!edits) return std::unexpected(std::move(edits.error()));
  return edits_hold_group(*edits, group);
}

// False for an empty list. The group name must match exactly, including case.
bool edits_hold_group(std::span<const PendingPeopleEdit> edits, std::string_view group) {
  return std::ranges::any_of(edits, [&](const PendingPeopleEdit& edit) { return edit.group_name == group; });
}

// A driver or kart profile gives its name as stored, untrimmed, and a track-log entry its day. A
// weight reading has no name of its own, so its title is put together from its driver and its
// date. Other types give an empty result.
std::expected<std::optional<std::string>, LibraryError> read_people_record_title(db::Connection& connection,
                                                                                 const Scope& scope,
                                                                                 std::string_view record_type,
                                                                                 std::string_view id) {
  if (record_type == "track_log_entry") {
    return read_record_text(connection, scope, record_type, id,
                            "SELECT day FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3");
  }
  if (record_type == "driver" || record_type == "kart_profile") {
    return read_record_text(connection, scope, record_type, id,
                            "SELECT name FROM {} WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3");
  }
  if (record_type != "driver_weight") return std::nullopt;
  // The LEFT JOIN keeps a reading whose driver row is absent: the name is then NULL and the title
  // falls back to the day. An inner join would lose the title altogether.
  auto title = connection.query_row(
      "SELECT d.name, r.recorded_on FROM driver_weight_readings r LEFT JOIN drivers d ON d.base_url = r.base_url "
      "AND d.account_user_id = r.account_user_id AND d.id = r.driver_id WHERE r.base_url = ?1 AND "
      "r.account_user_id = ?2 AND r.id = ?3",
      {scope.base_url, scope.account_user_id, id}, [](const db::Row& row) -> std::expected<std::string, db::Error> {
        auto c = row.columns<std::optional<std::string>, std::string>();
        if (!c) return std::unexpected(std::move(c.error()));
        const auto& [name, day] = *c;
        const std::string_view trimmed = name ? trim_white_space(*name) : std::string_view();
        // A name of " Alex " with the day 2024-05-01 gives "Alex, 2024-05-01"; a NULL name or one
        // of blanks gives just "2024-05-01", without a leading comma.
        if (trimmed.empty()) return day;
        return std::string(trimmed) + ", " + day;
      });
  if (!title) {
    if (title.error().is_no_rows()) return std::nullopt;
    return std::unexpected(LibraryError(std::move(title.error())));
  }
  return std::move(*title);
}

// Clears the text and its code together, so that neither is left without the other. An id that
// matches no entry updates nothing and still counts as success.
std::expected<void, LibraryError> clear_track_log_edit_refusal(db::Connection& connection, const Scope& scope,
                                                               std::string_view entry_id) {
  auto cleared = connection.execute_cached(
      "UPDATE track_log_entries SET edit_refused = NULL, edit_refused_code = NULL WHERE base_url = ?1 AND "
      "account_user_id = ?2 AND id = ?3",
      {scope.base_url, scope.account_user_id, entry_id});
  if (!cleared) return std::unexpected(LibraryError(std::move(cleared.error())));
  return {};
}

}  // namespace corvale_core::library::journal
