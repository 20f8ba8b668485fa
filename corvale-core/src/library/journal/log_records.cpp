#include "library/journal/log_records.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "library/people_aliases.hpp"
#include "library/values.hpp"

namespace corvale_core::library::journal {

std::expected<std::vector<TrackLogEdit>, LibraryError> list_track_log_journal_edits(db::Connection& connection,
                                                                                   const Scope& scope,
                                                                                   std::string_view id) {
  auto ids = list_people_alias_ids(connection, scope, "track_log_entry", id);
  if (!ids) return std::unexpected(std::move(ids.error()));
  using Row = std::pair<std::string, TrackLogEdit>;
  auto statement = connection.prepare_cached(
      "SELECT seq, edit_id, record_id, group_name, created_at, value FROM sync_journal WHERE record_type = ?1 AND "
      "base_url = ?2 AND account_user_id = ?3 ORDER BY seq DESC");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto read = (*statement)->query(
      {"track_log_entry", scope.base_url, scope.account_user_id}, [](const db::Row& row) -> std::expected<Row, db::Error> {
        auto c = row.columns<std::int64_t, std::string, std::string, std::string, std::string, std::string>();
        if (!c) return std::unexpected(std::move(c.error()));
        auto& [seq, edit_id, record_id, group, created_at, value] = *c;
        return Row{std::move(record_id), TrackLogEdit{seq, std::move(edit_id), std::move(group),
                                                      std::move(created_at), json_text_or_null(value)}};
      });
  if (!read) return std::unexpected(LibraryError(std::move(read.error())));
  std::vector<TrackLogEdit> edits;
  for (auto& [record_id, edit] : *read) {
    if (std::ranges::find(*ids, record_id) != ids->end()) edits.push_back(std::move(edit));
  }
  return edits;
}

std::expected<void, LibraryError> set_track_log_local_deleted_at(db::Connection& connection, const Scope& scope,
                                                                 std::string_view id,
                                                                 std::optional<std::string_view> when) {
  auto changed = connection.execute(
      "UPDATE track_log_entries SET local_deleted_at = ?4 WHERE base_url = ?1 AND account_user_id = ?2 AND id = ?3",
      {scope.base_url, scope.account_user_id, id, when});
  if (!changed) return std::unexpected(LibraryError(std::move(changed.error())));
  return {};
}

}  // namespace corvale_core::library::journal
