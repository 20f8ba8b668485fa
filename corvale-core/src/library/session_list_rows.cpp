/*
 * Turns entries of the session list query into list items in two steps. The first takes over an
 * entry and settles its date, vehicle and track names; the second takes that completed row and
 * adds the UUIDs, best lap and driver facts. An unreadable date or session id is a schema error,
 * while other unreadable ids become none.
 */
#include "library/session_list_rows.hpp"

#include <limits>
#include <utility>

#include "base/text.hpp"
#include "base/time_text.hpp"

namespace corvale_core::library {

namespace {

std::optional<Uuid> uuid_or_none(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = parse_uuid(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

}  // namespace

std::expected<CompletedSessionRow, LibraryError> parse_session_row_date(SessionListEntry row) {
  auto date = parse_day(row.session_date);
  if (!date) {
    return std::unexpected(LibraryError::schema("session " + row.id + " has the date " + row.session_date + ": " +
                                                std::string(to_string(date.error()))));
  }
  SessionMetadataFields metadata = read_session_metadata_json(row.metadata);
  // Replaces even a vehicle that the metadata names.
  if (row.kart_profile_name) metadata.vehicle = row.kart_profile_name;
  std::string track_name = row.track_library_name.value_or(row.track_name);
  std::string short_name = track_name;
  // Trimming serves the test alone: a short name of two spaces falls back to the track name, while
  // " KA " is kept with its spaces.
  if (row.track_short_name && !trim_white_space(*row.track_short_name).empty()) short_name = *row.track_short_name;
  return CompletedSessionRow{std::move(row), *date, std::move(metadata), std::move(track_name), std::move(short_name)};
}

std::expected<SessionListItem, LibraryError> build_session_list_item(
    CompletedSessionRow row, const std::set<std::string, std::less<>>& account_driver_ids,
    std::optional<std::string> driver_display_name) {
  const SessionListEntry& r = row.row;
  auto id = parse_uuid(r.id);
  if (!id) {
    return std::unexpected(LibraryError::schema("session id " + r.id + " is not a UUID: " + to_string(id.error())));
  }
  SessionListItem item{.session = {},
                       .id = *id,
                       .track_id = uuid_or_none(r.track_id),
                       .driver_id = uuid_or_none(r.driver_id),
                       .kart_profile_id = uuid_or_none(r.kart_profile_id),
                       .best_lap_id = std::nullopt,
                       .best_lap_time_ms = std::nullopt,
                       .driver_display_name = std::move(driver_display_name),
                       .driver_in_account = std::nullopt};
  if (r.best_racing_lap) {
    item.best_lap_id = uuid_or_none(r.best_racing_lap->lap_id);
    const std::int64_t time = r.best_racing_lap->lap_time_ms;
    // A time of 3000000000 ms exceeds 2147483647 and stays none rather than wrapping, though the
    // lap's id is still set.
    if (time >= std::numeric_limits<std::int32_t>::min() && time <= std::numeric_limits<std::int32_t>::max()) {
      item.best_lap_time_ms = static_cast<std::int32_t>(time);
    }
  }
  // Looks up the stored text, not the parsed UUID.
  if (r.driver_id) item.driver_in_account = account_driver_ids.contains(*r.driver_id);
  // Comes last because `r` refers into `row`.
  item.session = std::move(row);
  return item;
}

}  // namespace corvale_core::library
