#include "library/trash.hpp"

#include <utility>

#include "library/values.hpp"

namespace corvale_core::library {
namespace {

// The whole seconds from `now` to `then`, the fraction dropped toward zero.
std::int64_t whole_seconds_between(const DateTime& now, const DateTime& then) {
  std::int64_t seconds = (then.utc - now.utc).count();
  const std::int64_t nanos = static_cast<std::int64_t>(then.nanos) - static_cast<std::int64_t>(now.nanos);
  if (seconds > 0 && nanos < 0) return seconds - 1;
  if (seconds < 0 && nanos > 0) return seconds + 1;
  return seconds;
}

std::int64_t days_left_of(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  return (seconds + 86'399) / 86'400;
}

}  // namespace

std::expected<TrashRow, db::Error> read_trash_row(const db::Row& row) {
  using T = std::string;
  using O = std::optional<std::string>;
  auto columns = row.columns<T, T, T, O, T, O, O, T, O, O, O>();
  if (!columns) return std::unexpected(std::move(columns.error()));
  return std::make_from_tuple<TrashRow>(std::move(*columns));
}

TrashEntry trash_entry_from_row(TrashRow row, const DateTime& now,
                                const std::set<std::string, std::less<>>& withheld) {
  TrashEntry entry{.id = std::move(row.id),
                   .name = std::move(row.name),
                   .track_name = std::move(row.track_name),
                   .track_city = std::move(row.track_city),
                   .track_short_name = std::move(row.track_short_name),
                   .session_date = std::move(row.session_date),
                   .session_time = session_time_of_metadata(row.metadata),
                   .driver_name = row.pilot,
                   .pilot = std::move(row.pilot),
                   .deleted_at = std::move(row.deleted_at),
                   .alias_of = std::move(row.alias_of)};
  if (row.cloud_id || withheld.contains(entry.id)) return entry;
  const auto deleted = parse_rfc3339(entry.deleted_at);
  if (!deleted) return entry;
  const auto purge = add_nanoseconds(*deleted, std::chrono::seconds(kTrashKeepSeconds));
  if (!purge) return entry;  // beyond the last instant there is: nothing to promise
  entry.days_left = days_left_of(whole_seconds_between(now, *purge));
  entry.purge_at = format_rfc3339(*purge).value_or(std::string());
  return entry;
}

}  // namespace corvale_core::library
