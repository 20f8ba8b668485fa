/*
 * Finds the track a session was driven on, both for a file being imported and for a session
 * already stored. Each entry point settles or receives a first GPS position and supplies a
 * function that builds the decision's input from its own kind of laps; the shared decide template
 * loads the candidates near that position, runs the decision and turns a link into a track row.
 * Nothing is written here: the callers receive the track and the distance and act on them.
 */
#include "library/import/track_decision.hpp"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "base/json/json.hpp"
#include "base/log.hpp"
#include "library/import/import.hpp"
#include "library/telemetry.hpp"
#include "library/track_candidates.hpp"
#include "library/tracks.hpp"
#include "track_shape.hpp"

namespace corvale_core::library::import {

namespace {

// The two channels a position needs. Reading a stored session's telemetry is limited to them, so
// deciding again does not load the other channels.
constexpr std::array<std::string_view, 2> kGpsKeys{"gps_lat", "gps_lon"};


using track_identity::CachedTrack;
using track_identity::TrackDecisionInput;

std::expected<std::vector<CachedTrack>, db::LibraryError> candidates_near(db::Connection& connection,
                                                                         const std::optional<GeoPoint>& fix) {
  // Without a position the library is not asked at all, and the decision runs over an empty list.
  if (!fix) return std::vector<CachedTrack>{};
  return load_track_candidates(connection, fix->lat, fix->lon);
}

std::string fix_text(const std::optional<GeoPoint>& fix) {
  if (!fix) return "none";
  return json::write_value(json::JsonArray{fix->lat, fix->lon});
}

// Decides over the loaded candidates with the input the caller built, logs the outcome and, for a
// Link, fetches the primary track's row.
template <typename BuildInput>
std::expected<SessionTrackDecision, db::LibraryError> decide(db::Connection& connection,
                                                             std::optional<GeoPoint> first_fix,
                                                             BuildInput build_input) {
  auto candidates = candidates_near(connection, first_fix);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  // The input is built over a span of the candidates, so the vector has to stay unchanged until
  // the decision has been made.
  const TrackDecisionInput input = build_input(first_fix, std::span<const CachedTrack>(*candidates));
  auto [decision, decision_case] = track_identity::decide_track_identity(input);
  log::debug(kImportLogTarget, "a track decision over the cached tracks",
             {{"decision", track_identity::to_string(decision)},
              {"case", track_identity::to_text(decision_case)},
              {"first_fix", fix_text(first_fix)},
              {"candidates", candidates->size()}});

  // The answer for every outcome but a link: no track, and a distance of 0.0 that carries no
  // meaning without one.
  SessionTrackDecision answer{first_fix, std::nullopt, 0.0, decision, decision_case};
  const auto* link = std::get_if<TrackDecision::Link>(&decision.value);
  if (link == nullptr) return answer;
  answer.distance_m = link->distance_m;
  // The linked id may be an alias of another track, so it is resolved before any row is looked up.
  auto resolved = resolve_track_alias(connection, to_string(link->track_id));
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // The candidates are given away here, which is possible because the decision is complete. The
  // table is read only when the resolved track is not among them, as can happen when an alias
  // leads to a track outside the loaded ones.
  if (auto cached = find_track_candidate_by_id(std::move(*candidates), *resolved)) {
    answer.track = std::move(cached->track);
    return answer;
  }
  auto row = read_track(connection, *resolved);
  if (!row) return std::unexpected(std::move(row.error()));
  answer.track = std::move(*row);
  return answer;
}

// The summary's first fix: both members numbers, finite and not zero.
std::optional<GeoPoint> summary_fix(const std::optional<std::string>& summary) {
  if (!summary) return std::nullopt;
  auto value = json::parse_json_value(*summary);
  if (!value || !value->is_object()) return std::nullopt;
  const auto number = [&](std::string_view key) -> std::optional<double> {
    const json::JsonValue* member = value->as_object()->find(key);
    if (member == nullptr || !member->is_number()) return std::nullopt;
    // A number that cannot be read as a double becomes NaN, so the finiteness test below refuses
    // it along with the rest.
    const double n = member->as_f64().value_or(NAN);
    // Zero is refused for each coordinate by itself: a latitude of 0.0 with a longitude of 9.1
    // gives no position at all.
    if (!std::isfinite(n) || n == 0.0) return std::nullopt;
    return n;
  };
  const auto lat = number("first_gps_lat");
  const auto lon = number("first_gps_lon");
  if (!lat || !lon) return std::nullopt;
  return GeoPoint{*lat, *lon};
}

}  // namespace

std::expected<SessionTrackDecision, db::LibraryError> decide_imported_session_track(
    db::Connection& connection, std::optional<GeoPoint> known_fix, std::span<const ParsedLap> laps) {
  // The position is settled from the known fix and the laps before the candidates are loaded,
  // since it determines which tracks are considered.
  const auto first_fix = track_shape::settle_import_session_position(known_fix, laps);
  return decide(connection, first_fix, [&](std::optional<GeoPoint> fix, std::span<const CachedTrack> near) {
    return track_identity::parsed_session_decision_input(laps, fix, near);
  });
}

std::expected<SessionTrackDecision, db::LibraryError> decide_session_track(db::Connection& connection,
                                                                           std::optional<GeoPoint> first_fix,
                                                                           std::span<const ChannelSeriesMap> laps,
                                                                           std::span<const StoredLapRow> rows) {
  return decide(connection, first_fix, [&](std::optional<GeoPoint> fix, std::span<const CachedTrack> near) {
    std::vector<track_identity::FlaggedLap> flagged;
    flagged.reserve(laps.size());
    // The flag is looked up in the stored rows, so the rows must belong to the same session as the
    // series. The entry holds the address of the series, which therefore has to outlive the
    // decision.
    for (const ChannelSeriesMap& lap : laps) flagged.push_back({&lap, track_identity::racing_and_valid(lap, rows)});
    return track_identity::stored_session_decision_input(flagged, fix, near);
  });
}

std::expected<RedecidedTrack, db::LibraryError> redecide_session_track(db::Connection& connection,
                                                                       std::string_view session_id) {
  auto summary_statement = connection.prepare_cached("SELECT content_summary FROM sessions WHERE id = ?1");
  if (!summary_statement) return std::unexpected(std::move(summary_statement.error()));
  auto summary = db::optional_row(
      (*summary_statement)->query_row({session_id}, [](const db::Row& row) { return row.opt_text(0); }));
  if (!summary) return std::unexpected(std::move(summary.error()));
  // Two kinds of absence fold into one here: no row for the session, and a row whose summary is
  // NULL. Both leave the position to the laps.
  const auto stored_fix = summary_fix(summary->value_or(std::nullopt));

  // A NULL lap type is read as an empty text and a NULL validity as 0, so a lap that was not
  // judged counts as not valid. The order by lap number carries over to the ids and the fixes
  // taken from them.
  auto rows_statement = connection.prepare_cached(
      "SELECT id, COALESCE(lap_type, ''), COALESCE(is_valid, 0) FROM laps WHERE session_id = ?1 ORDER BY lap_number");
  if (!rows_statement) return std::unexpected(std::move(rows_statement.error()));
  auto rows = (*rows_statement)->query({session_id}, [](const db::Row& row) -> std::expected<StoredLapRow, db::Error> {
    auto columns = row.columns<std::string, std::string, std::int64_t>();
    if (!columns) return std::unexpected(std::move(columns.error()));
    return StoredLapRow{std::move(std::get<0>(*columns)), std::move(std::get<1>(*columns)), std::get<2>(*columns) != 0};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));

  std::vector<std::string> id_texts;
  for (const StoredLapRow& row : *rows) id_texts.push_back(row.id);
  const std::vector<Uuid> lap_ids = track_identity::parse_lap_ids(id_texts);
  auto laps = telemetry::read_lap_telemetry(connection, lap_ids, std::span<const std::string_view>(kGpsKeys));
  if (!laps) return std::unexpected(std::move(laps.error()));

  // Two sets of fixes are offered beside the stored one: those of the first three laps and those
  // of all laps. As the ids follow the lap numbers, the first three are the earliest laps.
  const auto first_three = track_identity::stored_lap_fixes(lap_ids, *laps, 3);
  const auto all = track_identity::stored_lap_fixes(lap_ids, *laps, std::nullopt);
  const auto first_fix = track_shape::settle_stored_session_position(stored_fix, first_three, all);
  auto decision = decide_session_track(connection, first_fix, *laps, *rows);
  if (!decision) return std::unexpected(std::move(decision.error()));
  // Passes on the track and its distance alone; the kind of decision and its case are left to the
  // log.
  return RedecidedTrack{std::move(decision->track), decision->distance_m};
}

}  // namespace corvale_core::library::import
