/*
 * Looks up one session and its track in the library database and shapes the row into the facts for
 * the map; the body function runs that query under the library lock and turns each failure into
 * text.
 */
#include "commands/alignment_map.hpp"

namespace corvale_desktop::commands {

namespace db = corvale_core::db;

std::expected<AlignmentMapFacts, db::LibraryError> query_alignment_map_facts(db::Connection& connection,
                                                                            std::string_view session_id) {
  using OT = std::optional<std::string>;
  using OR = std::optional<double>;
  // The left join keeps a session without a track: its track columns come back null, where an
  // inner join would report no row at all.
  auto row = connection.query_row(
      "SELECT t.id, t.name, t.start_finish_lat, t.start_finish_lon, t.start_finish_heading_deg, "
      "t.start_finish_width_m, t.start_finish_source, s.device_start_lat, s.device_start_lon FROM sessions s LEFT "
      "JOIN tracks t ON t.id = s.track_id WHERE s.id = ?1 AND s.deleted_at IS NULL",
      {session_id}, [](const db::Row& r) { return r.columns<OT, OT, OR, OR, OR, OR, OT, OR, OR>(); });
  if (!row) return std::unexpected(std::move(row.error()));
  auto& [track_id, track_name, lat, lon, heading, width, source, start_lat, start_lon] = *row;
  AlignmentMapFacts facts{std::move(track_id), std::move(track_name), std::nullopt, std::nullopt};
  // A partly stored line counts as none: with latitude, longitude and heading but a null width,
  // `start_finish` stays empty and the source is dropped.
  if (lat && lon && heading && width) facts.start_finish = AlignmentStartFinish{*lat, *lon, *heading, *width, std::move(source)};
  if (start_lat && start_lon) facts.device_start = DeviceStart{*start_lat, *start_lon};
  return facts;
}

std::expected<AlignmentMapFacts, std::string> alignment_map_facts_body(
    const corvale_core::library::LibraryConnection& library, std::string_view session_id) {
  if (library.is_poisoned()) return std::unexpected(std::string("library lock"));
  auto facts = corvale_core::library::with_library_lock(
      library, [&](db::Connection& c) { return query_alignment_map_facts(c, session_id); });
  // The outer result tells whether the lock was had, the inner one how the query went.
  if (!facts) return std::unexpected(std::string("library lock"));
  if (!*facts) {
    if (facts->error().is_no_rows()) return std::unexpected(std::string(kSessionNotInLibrary));
    return std::unexpected(facts->error().to_string());
  }
  return std::move(**facts);
}

}  // namespace corvale_desktop::commands
