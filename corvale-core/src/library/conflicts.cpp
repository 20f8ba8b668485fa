/*
 * Turns a query row into a conflict record in two steps: a typed read that can fail, then a
 * conversion that takes the row over and moves its texts out.
 */
#include "library/conflicts.hpp"

#include <utility>

#include "library/values.hpp"

namespace corvale_core::library {
namespace {

// Only the kept value can be absent; the replaced value is a plain string, so it always goes on to
// be parsed.
json::JsonValue json_or_null(const std::optional<std::string>& text) {
  if (!text) return {};
  return json_text_or_null(*text);
}

// "lap_role:3" becomes "lap_role"; a group without the colon comes back as it is.
std::string folded_group(std::string group) {
  constexpr std::string_view lap_role = "lap_role:";
  if (group.starts_with(lap_role)) return "lap_role";
  return group;
}

}  // namespace

std::expected<ConflictRow, db::Error> read_conflict_row(const db::Row& row) {
  using T = std::string;
  using O = std::optional<std::string>;
  // Types match columns by position, and the tuple then fills ConflictRow in declaration order.
  // Query, list and struct must change together: two swapped text columns would still compile and
  // land in the wrong fields.
  auto columns = row.columns<T, T, T, T, O, O, O, T, T, O, std::optional<std::int64_t>, O, O, O, O, O, T, O, O, O, O>();
  if (!columns) return std::unexpected(std::move(columns.error()));
  return std::make_from_tuple<ConflictRow>(std::move(*columns));
}

SyncConflict conflict_record_from_row(ConflictRow row) {
  SyncConflict conflict{.id = std::move(row.id),
                        .session_id = std::move(row.session_id),
                        .track_name = std::move(row.track_name),
                        .track_city = std::move(row.track_city),
                        .track_short_name = std::move(row.track_short_name),
                        .session_date = std::move(row.session_date),
                        .session_time = session_time_of_metadata(row.metadata),
                        .group = folded_group(std::move(row.group_name)),
                        .replaced = {std::move(row.replaced_source), std::move(row.replaced_time),
                                     json_or_null(row.replaced_value)},
                        .kind = std::move(row.kind),
                        .lap_number = row.lap_number,
                        .restoring = row.restore_edit_id.has_value(),
                        .record_type = std::move(row.record_type),
                        .record_id = std::move(row.record_id),
                        .record_title = std::move(row.record_title),
                        .reason = std::move(row.reason)};
  // The source alone decides: a kept value or time without one is dropped, while a source without
  // a value gives a side whose value is null.
  if (row.kept_source) {
    conflict.kept = ConflictSide{std::move(*row.kept_source), std::move(row.kept_time), json_or_null(row.kept_value)};
  }
  return conflict;
}

}  // namespace corvale_core::library
