/*
 * Retries sessions that have no track and keeps the memory of past tries in one JSON setting. The
 * read step compares a hash of the track rows with the stored one and splits the trackless
 * sessions into pending and already decided. Each pending session then goes through a callback
 * that picks a track, and a pick is written to the session row. The store step takes the same work
 * object plus the outcomes and writes the setting for the next read. The fingerprint links the
 * steps, so it is computed again before storing.
 */
#include "library/missing_tracks.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/hash.hpp"
#include "base/json/json.hpp"
#include "base/log.hpp"
#include "library/people.hpp"
#include "library/settings.hpp"
#include "library/tracks.hpp"

namespace corvale_core::library {

namespace {

constexpr std::string_view kMissingTracksLogTarget = "corvale_core::library::missing_tracks";
// Reading and storing share this key; under another name the stored state would not be found and
// every trackless session would be pending again.
constexpr std::string_view kStateKey = "missing_tracks_state";

struct PassState {
  std::string candidates;
  std::vector<std::string> decided;
};

// Gives nullopt for text that is not JSON or lacks either member in its expected type. The reader
// treats that like a missing setting, so a damaged state costs repeated tries and not an error.
std::optional<PassState> read_pass_state(std::string_view text) {
  auto value = json::parse_json_value(text);
  if (!value || !value->is_object()) return std::nullopt;
  const json::JsonValue* candidates = value->as_object()->find("candidates");
  const json::JsonValue* decided = value->as_object()->find("decided");
  if (candidates == nullptr || !candidates->is_string() || decided == nullptr || !decided->is_array()) {
    return std::nullopt;
  }
  PassState state{*candidates->as_string(), {}};
  for (const json::JsonValue& id : *decided->as_array()) {
    // One id that is no string rejects the whole state, not just that entry.
    if (!id.is_string()) return std::nullopt;
    state.decided.push_back(*id.as_string());
  }
  return state;
}

// The shortest decimal that reads back to the double, never with an exponent ("-1", "45.5").
std::string plain_decimal(double value) {
  // Fixed notation of a double can need over 300 characters, for the largest values as well as for
  // the tiniest fractions. 400 holds them with sign and point, which is why the error code is not
  // looked at.
  std::array<char, 400> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed).ptr;
  return std::string(buffer.data(), end);
}

}  // namespace

std::string_view track_confidence_for_distance(double distance_m) {
  const double km = distance_m / 1000;
  // The bounds are exclusive: 499 m is "high", 500 m is already "medium" and 2000 m is "low".
  if (km < 0.5) return "high";
  if (km < 2) return "medium";
  return "low";
}

std::expected<std::string, LibraryError> missing_tracks_fingerprint(db::Connection& connection) {
  auto pass = read_tracks_listing_pass(connection);
  if (!pass) return std::unexpected(std::move(pass.error()));
  // COALESCE turns missing footprint values into '' or -1, so that the typed column read gets no
  // NULL from them. ORDER BY id keeps the hash independent of row order. Without a listing pass,
  // ?1 is NULL and the listed_pass filter is off.
  auto statement = connection.prepare(
      "SELECT id, lat, lon, COALESCE(footprint_state, ''), COALESCE(footprint_points, ''), COALESCE(footprint_lap_m, "
      "-1), COALESCE(footprint_radius_m, -1), COALESCE(footprint_sessions, -1), COALESCE(footprint_single_device, -1) "
      "FROM tracks WHERE alias_of IS NULL AND (?1 IS NULL OR listed_pass = ?1) ORDER BY id");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  auto lines = statement->query({*pass}, [](const db::Row& row) -> std::expected<std::string, db::Error> {
    auto c = row.columns<std::string, double, double, std::string, std::string, double, double, std::int64_t,
                         std::int64_t>();
    if (!c) return std::unexpected(std::move(c.error()));
    const auto& [id, lat, lon, state, points, lap_m, radius_m, sessions, single_device] = *c;
    // A track "a" at 45.5, 7.25 without footprint values gives "a|45.5|7.25|||-1|-1|-1|-1".
    // Changing this format changes the fingerprint and so makes decided sessions pending again.
    return id + "|" + plain_decimal(lat) + "|" + plain_decimal(lon) + "|" + state + "|" + points + "|" +
           plain_decimal(lap_m) + "|" + plain_decimal(radius_m) + "|" + std::to_string(sessions) + "|" +
           std::to_string(single_device);
  });
  if (!lines) return std::unexpected(LibraryError(std::move(lines.error())));
  std::string text;
  for (const std::string& line : *lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return sha256_hex(text);
}

std::expected<std::vector<std::string>, LibraryError> list_trackless_sessions(db::Connection& connection,
                                                                             std::optional<std::string_view> session_id) {
  auto scope = current_people_scope(connection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  // IS NOT 'manual' also keeps rows whose confidence is NULL, which <> would drop. A journal entry
  // for the group 'track' excludes a session, as does a server image of that group whose value is
  // not the JSON text 'null'. GPS counts as present through the summary's first latitude or
  // through a 'gps_lat' channel in a lap.
  auto statement = connection.prepare(
      "SELECT s.id FROM sessions s WHERE (?3 IS NULL OR s.id = ?3) AND s.deleted_at IS NULL AND s.track_id IS NULL "
      "AND s.track_confidence IS NOT 'manual' AND NOT EXISTS (SELECT 1 FROM sync_journal j WHERE j.session_id = s.id "
      "AND j.group_name = 'track') AND NOT EXISTS (SELECT 1 FROM sync_server_images i WHERE s.cloud_id IS NOT NULL AND "
      "i.base_url = ?1 AND i.account_user_id = ?2 AND i.record_type = 'session' AND i.record_id = s.cloud_id AND "
      "i.group_name = 'track' AND i.value IS NOT 'null') AND (json_extract(s.content_summary, '$.first_gps_lat') IS "
      "NOT NULL OR EXISTS (SELECT 1 FROM laps l JOIN lap_telemetry lt ON lt.lap_id = l.id JOIN telemetry_channels tc "
      "ON tc.id = lt.channel_id WHERE l.session_id = s.id AND tc.key = 'gps_lat')) ORDER BY s.id");
  if (!statement) return std::unexpected(LibraryError(std::move(statement.error())));
  // Without a people scope both values are NULL; the comparisons with ?1 and ?2 are then never
  // true, so server images exclude no session.
  const std::optional<std::string> base_url = *scope ? std::optional((*scope)->base_url) : std::nullopt;
  const std::optional<std::string> account = *scope ? std::optional((*scope)->account_user_id) : std::nullopt;
  auto ids = statement->query({base_url, account, session_id}, [](const db::Row& row) { return row.text(0); });
  if (!ids) return std::unexpected(LibraryError(std::move(ids.error())));
  return std::move(*ids);
}

std::expected<std::optional<MissingTracksWork>, LibraryError> read_missing_tracks_candidates(db::Connection& connection) {
  auto fingerprint = missing_tracks_fingerprint(connection);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  auto trackless = list_trackless_sessions(connection);
  if (!trackless) return std::unexpected(std::move(trackless.error()));
  auto stored = query_setting_value(connection, kStateKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  const std::optional<PassState> state = *stored ? read_pass_state(**stored) : std::nullopt;

  MissingTracksWork work{*fingerprint, {}, {}};
  // Tries against other tracks say nothing about these, so the stored decided list is ignored
  // here.
  if (!state || state->candidates != *fingerprint) {
    work.pending = std::move(*trackless);
    return work;
  }
  for (std::string& id : *trackless) {
    if (std::ranges::find(state->decided, id) != state->decided.end()) {
      work.decided.insert(std::move(id));
    } else {
      work.pending.push_back(std::move(id));
    }
  }
  // With nothing pending, work is still returned when a decided session is no longer trackless:
  // with three stored and two left, the store step trims the list to two.
  if (work.pending.empty() && work.decided.size() == state->decided.size()) return std::nullopt;
  return work;
}

std::expected<TrackRetryOutcome, LibraryError> run_missing_tracks_pass(db::Connection& connection,
                                                                       std::string_view session_id,
                                                                       const RedecideSessionTrack& redecide) {
  // The session may have gained a track or been deleted since the work was read, so the same
  // conditions are checked again for this one id.
  auto still = list_trackless_sessions(connection, session_id);
  if (!still) return std::unexpected(std::move(still.error()));
  if (still->empty()) return TrackRetryOutcome::no_track;
  auto decision = redecide(connection, session_id);
  if (!decision) {
    // The error ends here and is not passed on, so one failing session need not stop the caller's
    // loop.
    log::warn(kMissingTracksLogTarget, "the track of a session without a track could not be decided again",
              {{"error", decision.error().to_string()}, {"session_id", session_id}});
    return TrackRetryOutcome::decision_failed;
  }
  if (!*decision) return TrackRetryOutcome::no_track;
  const RedecidedTrack& track = **decision;
  // The WHERE clause repeats the guards so that a track or manual choice set by now is not
  // overwritten. Zero changed rows then means that this decision was not applied.
  auto changed = connection.execute(
      "UPDATE sessions SET track_id = ?1, track_name = ?2, track_confidence = ?3 WHERE id = ?4 AND track_id IS NULL "
      "AND track_confidence IS NOT 'manual'",
      {track.track_id, track.track_name, track_confidence_for_distance(track.distance_m), session_id});
  if (!changed) return std::unexpected(LibraryError(std::move(changed.error())));
  if (*changed == 0) return TrackRetryOutcome::no_track;
  log::info(kMissingTracksLogTarget,
            "a session without a track got the track of the decision over the cached tracks",
            {{"session_id", session_id}, {"track_id", track.track_id}});
  return TrackRetryOutcome::got_track;
}

std::expected<void, LibraryError> store_missing_tracks_state(
    db::Connection& connection, const MissingTracksWork& work,
    std::span<const std::pair<std::string, TrackRetryOutcome>> outcomes) {
  auto fingerprint = missing_tracks_fingerprint(connection);
  if (!fingerprint) return std::unexpected(std::move(fingerprint.error()));
  // Outcomes found against other tracks must not be filed under the new fingerprint. The old state
  // stays and this counts as success.
  if (*fingerprint != work.candidates) return {};
  std::set<std::string, std::less<>> decided = work.decided;
  for (const auto& [id, outcome] : outcomes) {
    // A failed decision is left out, so the session is pending again at the next read. One that
    // got a track needs no entry, as it is no longer trackless.
    if (outcome == TrackRetryOutcome::no_track) decided.insert(id);
  }
  json::JsonArray ids;
  for (const std::string& id : decided) ids.emplace_back(id);
  // `candidates` before `decided`: the byte order of the keys is also the order asked for.
  json::JsonObject state;
  state.insert_or_assign("candidates", *fingerprint);
  state.insert_or_assign("decided", std::move(ids));
  return set_setting(connection, kStateKey, json::write_value(state));
}

}  // namespace corvale_core::library
