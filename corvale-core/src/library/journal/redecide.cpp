/*
 * Gives a session a new track or session type after the hand-made one was cleared, and writes the
 * result to its sessions row. For the track a fresh decision wins; without one, the kept track is
 * judged by how far the session's first fix lies from it. Both paths turn the distance into a
 * confidence through the same function. The session type is guessed from the racing lap times and,
 * when it can be read, a duration from the stored metadata. Errors of the statements run here go
 * back to the caller, while a failed track decision does not.
 */
#include "library/journal/redecide.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "base/uuid.hpp"
#include "lap_classifier.hpp"
#include "lap_validity.hpp"
#include "library/import/track_decision.hpp"
#include "library/journal/row_readers.hpp"
#include "library/queries.hpp"
#include "library/read.hpp"

namespace corvale_core::library::journal {

namespace {

constexpr std::string_view kRedecideLogTarget = "corvale_core::library::journal::redecide";

// The first fix of a content summary: both members finite numbers and neither exactly 0.
std::optional<lap_validity::GeoPoint> summary_first_fix(const std::optional<std::string>& summary) {
  if (!summary) return std::nullopt;
  auto value = json::parse_json_value(*summary);
  if (!value) return std::nullopt;
  const json::JsonObject* object = value->as_object();
  if (object == nullptr) return std::nullopt;
  auto number = [object](std::string_view name) -> std::optional<double> {
    const json::JsonValue* member = object->find(name);
    if (member == nullptr) return std::nullopt;
    const auto x = member->as_f64();
    // A coordinate of exactly 0 counts as absent, and one absent coordinate drops the whole fix:
    // latitude 0 with longitude 9.2 gives none.
    if (!x || !std::isfinite(*x) || *x == 0.0) return std::nullopt;
    return x;
  };
  const auto lat = number("first_gps_lat");
  const auto lon = number("first_gps_lon");
  if (!lat || !lon) return std::nullopt;
  return lap_validity::GeoPoint{*lat, *lon};
}

// The confidence of a session that keeps its track: NULL without a track in the library, "low"
// without a usable first fix, else by the fix's distance to the track.
std::expected<std::optional<std::string>, LibraryError> kept_track_confidence(db::Connection& connection,
                                                                             std::string_view session_id) {
  auto context = db::optional_row(query_cleared_track_context_row(connection, session_id));
  if (!context) return std::unexpected(LibraryError(std::move(context.error())));
  if (!*context) return std::nullopt;
  const auto fix = summary_first_fix((*context)->content_summary);
  // NAN fails both comparisons in track_confidence_of_distance and so falls through to "low".
  if (!fix) return std::string(track_confidence_of_distance(NAN));
  // The distance is in metres and the grades are in kilometres: 1400 m becomes 1.4 and gives
  // "medium".
  const double m = lap_validity::haversine_m(*fix, {(*context)->lat, (*context)->lon});
  return std::string(track_confidence_of_distance(m / 1000.0));
}

}  // namespace

std::string_view track_confidence_of_distance(double km) {
  // A distance on a bound gets the weaker grade: exactly 0.5 km is "medium" and exactly 2 km is
  // "low".
  if (km < 0.5) return "high";
  if (km < 2.0) return "medium";
  return "low";
}

std::expected<void, LibraryError> redecide_cleared_track(db::Connection& connection, std::string_view session_id) {
  auto decided = import::redecide_session_track(connection, session_id);
  if (!decided) {
    log::warn(kRedecideLogTarget,
              "the track of a cleared choice could not be decided again; the track stays as it is",
              {{"error", decided.error().to_string()}, {"session_id", session_id}});
    // The caller gets success here and cannot tell this case from a stored decision; the log line
    // is the only trace.
    return {};
  }
  if (decided->track) {
    auto stored = connection.execute_cached(
        "UPDATE sessions SET track_id = ?1, track_name = ?2, track_confidence = ?3 WHERE id = ?4",
        {to_string(decided->track->id), decided->track->name,
         track_confidence_of_distance(decided->distance_m / 1000.0), session_id});
    if (!stored) return std::unexpected(LibraryError(std::move(stored.error())));
    return {};
  }
  auto confidence = kept_track_confidence(connection, session_id);
  if (!confidence) return std::unexpected(std::move(confidence.error()));
  // Only a confidence that still reads 'manual' is replaced, so one decided by the program stays.
  // An empty confidence is bound as NULL, which removes the mark as well.
  auto stored = connection.execute_cached(
      "UPDATE sessions SET track_confidence = ?2 WHERE id = ?1 AND track_confidence = 'manual'",
      {session_id, *confidence});
  if (!stored) return std::unexpected(LibraryError(std::move(stored.error())));
  return {};
}

std::expected<void, LibraryError> reguess_session_type(db::Connection& connection, std::string_view session_id) {
  auto lap_times = query_all(connection, kRacingLapTimes, {session_id}, read_racing_lap_time_row);
  if (!lap_times) return std::unexpected(std::move(lap_times.error()));
  auto metadata_text = db::optional_row(query_journal_row_b(connection, session_id));
  if (!metadata_text) return std::unexpected(LibraryError(std::move(metadata_text.error())));
  std::optional<json::JsonValue> metadata;
  // Three layers are opened in turn: the query's result, the row and the column, which may be
  // NULL. A missing row, a NULL or text that does not parse leaves the metadata empty, and the
  // guess then rests on the laps alone.
  if (*metadata_text && **metadata_text) {
    if (auto parsed = json::parse_json_value(***metadata_text)) metadata = std::move(*parsed);
  }
  const auto duration = metadata ? read_session_metadata_json(metadata).duration : std::nullopt;
  const auto guess = lap_classifier::guess_session_type_from_laps(*lap_times, duration);
  // Type, confidence and source change in one statement, so a guessed type is not left under the
  // mark of a hand-made one.
  auto stored = connection.execute_cached(
      "UPDATE sessions SET session_type = ?1, session_type_confidence = ?2, session_type_source = 'guessed' WHERE id = "
      "?3",
      {to_text(guess.session_class), guess.confidence, session_id});
  if (!stored) return std::unexpected(LibraryError(std::move(stored.error())));
  return {};
}

}  // namespace corvale_core::library::journal
