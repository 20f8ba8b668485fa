/*
 * Loads the journal edits of track-log entries for one account and groups them by record id, next
 * to the device id that their stamps need. The stamp object is built separately, from a device id
 * and the edit's own id and time. A failed query, a bad column or a failed settings read fails the
 * whole answer.
 */
#include "library/track_log_edits.hpp"

#include <utility>

#include "library/settings.hpp"
#include "library/values.hpp"

namespace corvale_core::library {

std::expected<TrackLogJournalEdits, LibraryError> read_journal_edits_of_type(db::Connection& connection,
                                                                             std::string_view base_url,
                                                                             std::string_view account_user_id) {
  // Within a record the edits come by group name, then oldest first, for example facts 2, facts 6,
  // time 4. A caller that needs the newest first has to sort by seq again.
  auto statement = connection.prepare_cached(
      "SELECT seq, edit_id, record_id, group_name, created_at, value FROM sync_journal WHERE record_type = ?1 AND "
      "base_url = ?2 AND account_user_id = ?3 ORDER BY record_id, group_name, seq");
  if (!statement) return std::unexpected(std::move(statement.error()));
  using Item = std::pair<std::string, TrackLogEdit>;
  auto rows = (*statement)->query(
      {"track_log_entry", base_url, account_user_id}, [](const db::Row& row) -> std::expected<Item, db::Error> {
        auto columns = row.columns<std::int64_t, std::string, std::string, std::string, std::string, std::string>();
        if (!columns) return std::unexpected(std::move(columns.error()));
        auto& [seq, edit_id, record_id, group_name, created_at, value] = *columns;
        // Value text that does not read as JSON becomes null, so the edit still counts with its id
        // and time.
        return Item{std::move(record_id), TrackLogEdit{seq, std::move(edit_id), std::move(group_name),
                                                       std::move(created_at),
                                                       json_text_or_null(value)}};
      });
  if (!rows) return std::unexpected(std::move(rows.error()));

  TrackLogJournalEdits answer;
  // Appending in row order keeps the query's order inside each record's list.
  for (auto& [record_id, edit] : *rows) answer.edits[std::move(record_id)].push_back(std::move(edit));
  auto device = query_setting_value(connection, "device_id");
  if (!device) return std::unexpected(std::move(device.error()));
  answer.device_id = std::move(*device).value_or(std::string());
  return answer;
}

json::JsonValue edit_stamp_json(std::string_view device_id, std::string_view edit_id, std::string_view edit_time) {
  json::JsonObject stamp;
  stamp.insert_or_assign("edit_time", json::JsonValue(edit_time));
  stamp.insert_or_assign("edit_device", json::JsonValue(device_id));
  stamp.insert_or_assign("edit_id", json::JsonValue(edit_id));
  return stamp;
}

}  // namespace corvale_core::library
