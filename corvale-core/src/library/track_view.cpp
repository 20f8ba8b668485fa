/*
 * Keeps one map rotation per track, where a missing row means that the user has no preference.
 * Saving a value inserts or overwrites the row, saving none deletes it, and reading gives the
 * number or nothing.
 */
#include "library/track_view.hpp"

namespace corvale_core::library {

std::expected<void, LibraryError> save_track_view_pref(db::Connection& connection, std::string_view track_id,
                                                       std::optional<double> rotation_deg) {
  // Both branches yield the same result type, so one check covers them. The conflict clause on
  // track_id turns a second save into an update, which also renews the time.
  auto done = rotation_deg
                  ? connection.execute_cached(
                        "INSERT INTO track_view_prefs (track_id, rotation_deg, updated_at) VALUES (?1, ?2, "
                        "strftime('%Y-%m-%dT%H:%M:%fZ','now')) ON CONFLICT(track_id) DO UPDATE SET rotation_deg = "
                        "excluded.rotation_deg, updated_at = excluded.updated_at",
                        {track_id, *rotation_deg})
                  : connection.execute_cached("DELETE FROM track_view_prefs WHERE track_id = ?1", {track_id});
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::expected<std::optional<double>, LibraryError> read_track_view_pref(db::Connection& connection,
                                                                        std::string_view track_id) {
  // There are two layers of optional: the outer is empty without a row, the inner when the column
  // is NULL. Callers see both as no rotation.
  auto rotation = db::optional_row(connection.query_row(
      "SELECT rotation_deg FROM track_view_prefs WHERE track_id = ?1", {track_id},
      [](const db::Row& row) { return row.opt_real(0); }));
  if (!rotation) return std::unexpected(std::move(rotation.error()));
  if (!*rotation) return std::nullopt;
  return **rotation;
}

}  // namespace corvale_core::library
