/*
 * Decides what a parsed recording becomes in the library and then writes it, in two stages. First
 * settle reads the library for the track, the driver assigned to the device and the kart profile,
 * and gathers the answers in one Settled value; on the way it may replace the session's laps with
 * laps cut at the track's line. Then store_session_in_library opens a transaction and writes the
 * session row, the channels, the laps with their telemetry, and last the judgements, which update
 * rows written just before. The lap list, the roles, the encoded telemetry and the verdicts are
 * matched by index, so whatever changes the laps must come before those are worked out.
 */
#include "library/import/store.hpp"

#include <chrono>
#include <cmath>
#include <vector>

#include "base/db/guards.hpp"
#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "content_signature.hpp"
#include "lap_classifier.hpp"
#include "lap_cut.hpp"
#include "lap_validity.hpp"
#include "library/clock_rule.hpp"
#include "library/device_assignments.hpp"
#include "library/import/lap_roles.hpp"
#include "library/import/track_decision.hpp"
#include "library/people.hpp"
#include "library/people_aliases.hpp"
#include "library/read.hpp"
#include "library/telemetry.hpp"
#include "race_structure.hpp"
#include "session_name.hpp"
#include "telemetry_pack.hpp"
#include "xrk_parser.hpp"

namespace corvale_core::library::import {

namespace {

using std::chrono::year_month_day;

// What the store settles before it writes: steps that only read the library.
struct Settled {
  // Empty when no track was decided; track_id and track_confidence are then stored as NULL, while
  // track_name still holds a text.
  std::optional<TrackRow> track;
  std::optional<std::string> track_confidence;
  std::string track_name;
  // Either "device" or "track_line". Besides being stored, it tells store_session_in_library
  // whether laps prepared ahead still describe the laps in hand.
  std::string lap_cut_source = "device";
  year_month_day date;
  std::optional<std::string> metadata;
  PilotChoice pilot;
  std::optional<std::string> kart_profile;
  std::string name;
  std::optional<std::string> content_summary;
  std::optional<std::string> gps_start_utc;
  // "gps" for a start time whose clock is known not to be suspect, "suspect" for any other start
  // time, "none" without a start time.
  std::string time_sync_fidelity;
  // "live", "synthesized" or "none", taken from the parser's suspicion flag alone, whether or not
  // there is a start time.
  std::string time_base_provenance;
};

// Reads one optional text of the header through a member pointer, so that a missing header and a
// missing field both come out as none.
std::optional<std::string> header_text(const std::optional<ParsedMetadata>& header,
                                       std::optional<std::string> ParsedMetadata::*field) {
  if (!header) return std::nullopt;
  return (*header).*field;
}

json::JsonValue text_or_null(const std::optional<std::string>& text) {
  return text ? json::JsonValue(*text) : json::JsonValue(nullptr);
}

// Rounds the clock down to a whole day in UTC, not in local time: an import at 00:30 in a zone two
// hours ahead of UTC gets the day before.
year_month_day today_utc() {
  return year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
}

// A file that gives no date is stored under the day of its import; its metadata says so with
// "date_unknown": true, so that the pages do not show that day as the session's.
std::optional<json::JsonValue> mark_date_unknown(std::optional<json::JsonValue> metadata) {
  // Metadata that is absent or not an object is replaced by an empty object, so the mark is stored
  // even for a file without a header.
  json::JsonValue marked = metadata && metadata->as_object() ? std::move(*metadata) : json::JsonValue(json::JsonObject());
  marked.as_object()->insert_or_assign("date_unknown", true);
  return marked;
}

// The laps cut again at the track's line when the line is not the logger's own, or the logger's
// start lies away from it. The laps stay when the cut is refused.
std::string cut_laps(std::vector<ParsedLap>& laps, const std::optional<TrackRow>& track,
                     const std::optional<std::pair<double, double>>& device_start) {
  // The returned text is also the signal that the laps were replaced: each "device" return leaves
  // them untouched, and "track_line" comes after the new laps are in place.
  if (!track || !track->start_finish) return "device";
  const StartFinishLine& line = *track->start_finish;
  // Both conditions are needed to keep the logger's laps. A line from another source leads to a
  // new cut even if the logger started right on it, and a line taken from a logger does so when
  // this logger's start lies more than 10 m away.
  if (track->start_finish_source == "device" && device_start_near_line(device_start, line)) return "device";
  auto cut = lap_cut::recut_laps_at_track_line(line, laps);
  if (!cut) return "device";
  laps = std::move(*cut);
  return "track_line";
}

// A clock time out of range counts as no time at all: 24:00:00 and 23:59:60 both give none, and
// session_name then falls back to the name the file carries.
std::optional<TimeOfDayParts> time_of_day(const std::optional<ParsedMetadata>& header) {
  if (!header || !header->time) return std::nullopt;
  const auto read = read_xrk_time_of_day(*header->time);
  if (!read || read->hours >= 24 || read->minutes >= 60 || read->seconds >= 60) return std::nullopt;
  return TimeOfDayParts{read->hours, read->minutes, read->seconds};
}

// Turns an empty text into none, so that the name is built as if that part were absent and not
// from a blank part.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// Builds the name from date, time, track, pilot and file name when the header has a usable time.
// Without one, or when nothing can be built, the parsed session's own name is taken, and failing
// that the name of the request. It reads the date, track name and pilot from the settled values,
// so those must be filled in before the call.
std::string session_name(const ParsedSession& session, const Settled& settled, const ImportRequest& request) {
  if (const auto time = time_of_day(session.metadata)) {
    auto built = fold_session_name({settled.date, time, non_empty(settled.track_name), settled.pilot.pilot,
                                    non_empty(request.name)});
    if (built) return std::move(*built);
  }
  return session.session_name.value_or(request.name);
}

// The steps depend on each other: the track is decided on the laps as read, the laps are then cut
// at that track's line, the date selects the device assignment, the assignment feeds the pilot and
// the kart profile, and the name needs track, date and pilot. The session is taken by reference
// because its laps may be replaced here. A failed library read ends the import before anything is
// written.
std::expected<Settled, ImportError> settle(db::Connection& connection, ParsedSession& session,
                                           const StoreInput& input) {
  Settled settled;
  const auto& header = session.metadata;
  std::optional<GeoPoint> known_fix;
  if (input.quick_facts && input.quick_facts->first_position) {
    known_fix = GeoPoint{input.quick_facts->first_position->first, input.quick_facts->first_position->second};
  }
  auto decision = decide_imported_session_track(connection, known_fix, session.laps);
  if (!decision) return std::unexpected(ImportError::library(decision.error()));
  if (decision->track) {
    settled.track = decision->track;
    settled.track_name = decision->track->name;
    // The distance means something only together with a track, so the confidence is set in this
    // branch and stays none for a track name that came from the file.
    settled.track_confidence = std::string(track_confidence_of(decision->distance_m));
  } else {
    settled.track_name = session.track_name.value_or("Unknown Track");
  }
  // Must follow the track decision, which looks at the laps as the logger cut them, and precede
  // all work that goes lap by lap.
  settled.lap_cut_source = cut_laps(session.laps, settled.track, input.device_start);
  settled.date = session.session_date.value_or(today_utc());

  auto metadata = session_metadata_json(header, input.request.pilot);
  if (!session.session_date) metadata = mark_date_unknown(std::move(metadata));
  if (metadata) settled.metadata = json::write_value(*metadata);
  // The flag has three states: absent gives "none", true gives "synthesized" and false gives
  // "live". The test for absence comes first because the later ones read the value.
  settled.time_base_provenance = !session.gps_time_suspect ? "none" : *session.gps_time_suspect ? "synthesized" : "live";
  if (session.gps_start_utc) {
    settled.gps_start_utc = format_datetime_text(*session.gps_start_utc);
    // An empty optional does not equal false, so a start time whose flag was never set is stored
    // as "suspect" and not as "gps".
    settled.time_sync_fidelity = session.gps_time_suspect == false ? "gps" : "suspect";
  } else {
    settled.time_sync_fidelity = "none";
  }

  const auto device_id = header_text(header, &ParsedMetadata::device_id);
  std::optional<AssignedDriver> assignment;
  // Without a device id there is nothing to look up; the pilot then rests on the request and the
  // header.
  if (device_id) {
    // The session's date is part of the lookup, so a device can stand for different drivers on
    // different days. A file without a date is looked up under the day of its import.
    auto found = find_device_assignment(connection, "mychron", *device_id, settled.date);
    if (!found) return std::unexpected(ImportError::library(found.error()));
    assignment = std::move(*found);
  }
  const std::optional<std::string> assigned_driver =
      assignment ? std::optional<std::string>(assignment->driver_name) : std::nullopt;
  settled.pilot = choose_pilot_source(input.request.pilot, assigned_driver, header_text(header, &ParsedMetadata::racer));

  std::optional<Uuid> kart_profile = input.request.kart_profile;
  // A profile named in the request wins; the device's assignment fills in only when the request
  // names none.
  if (!kart_profile && assignment) kart_profile = assignment->kart_profile_id;
  if (kart_profile) {
    auto scope = current_people_scope(connection);
    if (!scope) return std::unexpected(ImportError::library(scope.error()));
    const std::string id = to_string(*kart_profile);
    auto deleted = is_kart_profile_deleted(connection, *scope, id);
    if (!deleted) return std::unexpected(ImportError::library(deleted.error()));
    // A deleted profile is dropped without an error: the session is stored with no kart profile,
    // and the journal step after the laps is skipped with it.
    if (!*deleted) settled.kart_profile = id;
  }

  settled.name = session_name(session, settled, input.request);
  // Facts gathered ahead are used as they are; otherwise they are drawn from the parsed session,
  // whose laps may by now be the ones cut at the track's line.
  const ImportFingerprint facts = input.quick_facts ? *input.quick_facts : content_summary_input(session);
  // A summary needs both a start time and a first position. With one of them missing the column
  // stays NULL.
  if (facts.start_time_utc && facts.first_position) {
    settled.content_summary = json::write_value(build_content_summary(facts));
  }
  return settled;
}

// Writes the sector times as a JSON array by hand, with commas between the values. A lap without
// sector data gives none and so NULL, whereas an empty list gives "[]".
std::optional<std::string> sector_times_json(const ParsedLap& lap) {
  if (!lap.sector_times_ms) return std::nullopt;
  std::string text;
  text.reserve(128);
  text += '[';
  for (std::size_t i = 0; i < lap.sector_times_ms->size(); ++i) {
    if (i > 0) text += ',';
    text += std::to_string((*lap.sector_times_ms)[i]);
  }
  text += ']';
  return text;
}

// Clamps the unsigned number to the signed 32-bit range, so 3,000,000,000 becomes 2,147,483,647
// and not a negative number. Inserting a lap and judging it both go through here, which is what
// lets the later UPDATE find the row by its number.
std::int32_t lap_number_of(const ParsedLap& lap) {
  return static_cast<std::int32_t>(std::min<std::uint32_t>(lap.number, INT32_MAX));
}

std::expected<void, ImportError> insert_session(db::Connection& connection, const std::string& session_id,
                                                const ParsedSession& session, const StoreInput& input,
                                                const Settled& settled) {
  const auto& header = session.metadata;
  std::optional<std::string> track_id;
  if (settled.track) track_id = to_string(settled.track->id);
  std::optional<std::int64_t> file_size;
  // The size is bound as a signed 64-bit integer; a greater unsigned value is held at the maximum
  // so that it cannot turn negative.
  if (input.file_size) file_size = static_cast<std::int64_t>(std::min<std::uint64_t>(*input.file_size, INT64_MAX));
  std::optional<double> start_lat;
  std::optional<double> start_lon;
  if (input.device_start) {
    start_lat = input.device_start->first;
    start_lon = input.device_start->second;
  }
  // A date that cannot be written as text falls back to this fixed day, so the column receives a
  // date in every case.
  const std::string date = format_day(settled.date).value_or("1970-01-01");
  const std::string path = input.request.path.string();
  // Bound values refer to these texts, so they live until the statement ran.
  const auto device_id = header_text(header, &ParsedMetadata::device_id);
  const auto racer = header_text(header, &ParsedMetadata::racer);
  // Values are bound by position: entry n of this list fills ?n and the n-th column named in the
  // INSERT. A new column has to be added at the same place in all three. The stored kind appears
  // twice on purpose of the columns, once as file_type and once as data_source.
  const std::vector<db::Param> params{session_id,
                                      settled.name,
                                      settled.track_name,
                                      date,
                                      path,
                                      input.stored_kind,
                                      settled.metadata,
                                      input.stored_kind,
                                      track_id,
                                      settled.track_confidence,
                                      settled.kart_profile,
                                      input.file_hash,
                                      file_size,
                                      input.request.name,
                                      settled.content_summary,
                                      device_id,
                                      racer,
                                      settled.pilot.pilot,
                                      to_text(settled.pilot.source),
                                      settled.gps_start_utc,
                                      settled.time_sync_fidelity,
                                      settled.time_base_provenance,
                                      start_lat,
                                      start_lon,
                                      settled.lap_cut_source};
  auto inserted = connection.execute_cached(
      "INSERT INTO sessions ( id, name, track_name, session_date, file_path, file_type, metadata, data_source, "
      "track_id, track_confidence, kart_profile_id, file_hash, file_size, original_filename, content_summary, "
      "device_id, rcr_name, pilot, pilot_source, gps_start_utc, time_sync_fidelity, time_base_provenance, "
      "device_start_lat, device_start_lon, lap_cut_source ) VALUES ( ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
      "?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25 )",
      db::Params(params));
  if (!inserted) return std::unexpected(ImportError::sqlite(inserted.error()));
  for (const ParsedChannel& channel : session.channels) {
    std::optional<std::string> unit;
    // An empty unit is written as NULL, so a channel without a unit has one form in the table.
    if (!channel.unit.empty()) unit = channel.unit;
    // OR IGNORE skips a row that would break a uniqueness rule of the table, where a plain INSERT
    // would fail and take the whole import with it.
    auto written = connection.execute_cached(
        "INSERT OR IGNORE INTO session_channels (session_id, channel_key, original_name, unit) VALUES (?1, ?2, ?3, ?4)",
        {session_id, channel.key, channel.original_name, unit});
    if (!written) return std::unexpected(ImportError::sqlite(written.error()));
  }
  return {};
}

// Inserts the laps with their telemetry as prepared. No lap is best yet: the session's judgement
// decides it.
std::expected<void, ImportError> insert_laps(db::Connection& connection, const std::string& session_id,
                                             std::span<const ParsedLap> laps, std::span<const LapRole> roles,
                                             std::span<const telemetry::EncodedLap> prepared) {
  // Registration comes first because its answer gives both the ids the telemetry is written under
  // and the widths the library already holds for known keys.
  auto ids = telemetry::register_lap_channels(connection, prepared);
  if (!ids) return std::unexpected(ImportError::library(ids.error()));
  // A view on either the caller's laps or the ones encoded again below. The vector behind the
  // second case is declared outside the branch so that it lives until the last lap is written.
  std::span<const telemetry::EncodedLap> encoded = prepared;
  std::vector<telemetry::EncodedLap> again;
  if (!telemetry::encoded_at_registered_widths(prepared, *ids)) {
    // The library holds a key at another width than a new key gets: encoded again at its widths.
    const auto registered_f8 = [&](std::string_view key) { return ids->find(key)->second.f8; };
    for (std::size_t i = 0; i < laps.size(); ++i) {
      // The prepared lap id is kept, so a lap has the same identity whichever encoding is written.
      again.push_back(telemetry::encode_lap_telemetry(prepared[i].lap_id, laps[i].rows, registered_f8));
    }
    encoded = again;
  }
  // Laps, roles and encoded telemetry are read at one index, so the three spans must have the same
  // length and order.
  for (std::size_t i = 0; i < laps.size(); ++i) {
    const ParsedLap& lap = laps[i];
    auto inserted = connection.execute_cached(
        "INSERT INTO laps (id, session_id, lap_number, lap_time_ms, sector_times, lap_type) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6)",
        {to_string(encoded[i].lap_id), session_id, lap_number_of(lap),
         lap_classifier::rule_lap_time_ms(lap.lap_time_ms), sector_times_json(lap), to_text(roles[i])});
    if (!inserted) return std::unexpected(ImportError::sqlite(inserted.error()));
    auto written = telemetry::write_encoded_lap(connection, encoded[i], *ids);
    if (!written) return std::unexpected(ImportError::library(written.error()));
  }
  return {};
}

// Whether the laps were prepared ahead, one preparation per lap.
bool prepared_for(const LapsAhead* prepared, std::span<const ParsedLap> laps) {
  // The null test has to come first. The counts are compared because a preparation for another
  // number of laps would attach telemetry and verdicts to the wrong laps.
  return prepared != nullptr && prepared->telemetry.size() == laps.size() && prepared->verdicts.size() == laps.size();
}

// Works by updating rows, so the session and its laps must already be inserted. The order inside
// matters too: the session type, then the validity of the laps, then the best lap.
std::expected<void, ImportError> judge_session(db::Connection& connection, const std::string& session_id,
                                               const ParsedSession& session, const LapsAhead& prepared,
                                               std::span<const lap_classifier::LapRoleEntry> classified) {
  const auto& laps = session.laps;
  const std::optional<double> duration = session.metadata ? session.metadata->duration : std::nullopt;
  const auto guess =
      lap_classifier::guess_session_type_from_laps(lap_classifier::racing_lap_times_ms(laps, classified), duration);
  // IS NOT compares NULL as a value in SQLite, so a session whose source is still NULL gets the
  // guess. With <> the comparison would yield NULL and the row would be passed over. A type set by
  // hand, from a schedule or by the crowd is kept.
  auto typed = connection.execute_cached(
      "UPDATE sessions SET session_type = ?1, session_type_confidence = ?2, session_type_source = 'guessed' WHERE id "
      "= ?3 AND session_type_source IS NOT 'manual' AND session_type_source IS NOT 'schedule' AND "
      "session_type_source IS NOT 'crowd'",
      {to_text(guess.session_class), guess.confidence, session_id});
  if (!typed) return std::unexpected(ImportError::sqlite(typed.error()));

  // Validity first: the best lap is never a lap judged partial.
  const auto& verdicts = prepared.verdicts;
  // An empty verdict means the lap is valid: is_valid becomes true and invalid_reason NULL. A
  // verdict that is present makes the lap invalid and supplies the reason.
  for (std::size_t i = 0; i < std::min(verdicts.size(), laps.size()); ++i) {
    std::optional<std::string_view> reason;
    if (verdicts[i]) reason = lap_validity::to_text(*verdicts[i]);
    auto judged = connection.execute_cached(
        "UPDATE laps SET is_valid = ?1, invalid_reason = ?2 WHERE session_id = ?3 AND lap_number = ?4",
        {!verdicts[i].has_value(), reason, session_id, lap_number_of(laps[i])});
    if (!judged) return std::unexpected(ImportError::sqlite(judged.error()));
  }

  // The race structure's roles mark the best lap when it found any; otherwise the classifier's
  // roles written with the laps decide it.
  const auto& structure = prepared.structure;
  auto classified_laps = structure.verdicts.empty() ? mark_best_lap(connection, session_id)
                                                    : classify_imported_laps(connection, session_id, structure);
  if (!classified_laps) return std::unexpected(ImportError::sqlite(classified_laps.error()));
  return {};
}

}  // namespace

std::expected<std::optional<Uuid>, db::LibraryError> find_live_session_by_file_hash(db::Connection& connection,
                                                                                    std::string_view file_hash) {
  auto statement = connection.prepare_cached("SELECT id FROM sessions WHERE file_hash = ?1 AND deleted_at IS NULL");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto id = db::optional_row((*statement)->query_row({file_hash}, [](const db::Row& row) { return row.text(0); }));
  if (!id) return std::unexpected(std::move(id.error()));
  // The two layers of the answer differ: no matching session is a success holding none, while the
  // error side is kept for a failed read.
  if (!*id) return std::optional<Uuid>();
  auto parsed = parse_uuid(**id);
  // An id that does not parse is reported as an error of the library. Answering none instead would
  // let the same file be imported a second time.
  if (!parsed) return std::unexpected(db::LibraryError::schema("bad uuid in sessions.id: " + to_string(parsed.error())));
  return std::optional<Uuid>(*parsed);
}

std::optional<json::JsonValue> session_metadata_json(const std::optional<ParsedMetadata>& header,
                                                     const std::optional<std::string>& request_pilot) {
  if (!header) {
    // With neither a header nor a pilot there is no object at all, and the store writes NULL
    // unless it adds the mark for an unknown date.
    if (!request_pilot) return std::nullopt;
    return json::JsonValue(json::JsonObject({{"racer", *request_pilot}}));
  }
  const ParsedMetadata& h = *header;
  json::JsonArray beacons(h.beacon_markers.begin(), h.beacon_markers.end());
  json::JsonArray segments(h.segment_times.begin(), h.segment_times.end());
  std::vector<json::JsonObject::Member> members{
      {"beacon_markers", std::move(beacons)},
      {"championship", text_or_null(h.championship)},
      {"comment", text_or_null(h.comment)},
      {"date", text_or_null(h.date)},
      {"duration", h.duration ? json::JsonValue(*h.duration) : json::JsonValue(nullptr)},
      {"format", text_or_null(h.format)},
      {"racer", text_or_null(request_pilot ? request_pilot : h.racer)},
      {"sample_rate", h.sample_rate ? json::JsonValue(*h.sample_rate) : json::JsonValue(nullptr)},
      {"segment_times", std::move(segments)},
      {"session", text_or_null(h.session)},
      {"time", text_or_null(h.time)},
      {"vehicle", text_or_null(h.vehicle)}};
  // Appending at the end keeps the keys in byte order, because "vehicle_model" sorts right after
  // "vehicle". Any other new key belongs at its sorted place in the list above.
  if (h.vehicle_model) members.emplace_back("vehicle_model", *h.vehicle_model);
  return json::JsonValue(json::JsonObject(std::move(members)));
}

std::string_view track_confidence_of(double distance_m) {
  const double km = distance_m / 1000.0;
  // The bounds are exclusive: 499 m is 0.499 km and "high", 500 m is "medium", 2,000 m is "low". A
  // distance that is not a number fails both comparisons and so ends as "low".
  if (km < 0.5) return "high";
  if (km < 2.0) return "medium";
  return "low";
}

bool device_start_near_line(const std::optional<std::pair<double, double>>& device_start, const StartFinishLine& line) {
  if (!device_start) return true;
  constexpr double kMetresPerDegree = 111320.0;
  constexpr double kRadiansPerDegree = 0.017453292519943295;
  // Treats the ground as flat, which is enough over a few metres. Degrees of longitude shrink with
  // the cosine of the latitude: at 60 degrees north, 0.0001 degrees of longitude is about 5.6 m
  // and counts as near, while the same step in latitude is about 11.1 m and does not.
  const double dy = (device_start->first - line.lat) * kMetresPerDegree;
  const double dx = (device_start->second - line.lon) * kMetresPerDegree * std::cos(line.lat * kRadiansPerDegree);
  const double distance = std::sqrt(dx * dx + dy * dy);
  // Written as a negated "greater than" so that a distance that is not a number counts as near;
  // "distance <= 10.0" would answer the opposite.
  return !(distance > 10.0);
}

std::expected<ImportOutcome, ImportError> store_session_in_library(db::Connection& connection, ParsedSession session,
                                                                   const StoreInput& input) {
  // The test is skipped by default, so a caller that wants duplicates found must switch it on. A
  // match returns the existing session's id and writes nothing.
  if (!input.skip_duplicate_test) {
    auto found = find_live_session_by_file_hash(connection, input.file_hash);
    if (!found) return std::unexpected(ImportError::library(found.error()));
    if (*found) return ImportOutcome::duplicate(**found);
  }
  // Runs before the transaction opens, as it only reads the library. From here on the session's
  // laps are final.
  auto settled = settle(connection, session, input);
  if (!settled) return std::unexpected(std::move(settled.error()));
  const Uuid session_uuid = new_uuid_v4();
  const std::string session_id = to_string(session_uuid);

  // Every return between here and the commit leaves the transaction uncommitted, which is how a
  // failure in any step discards the rows already written.
  auto transaction = db::Transaction::begin(connection);
  if (!transaction) return std::unexpected(ImportError::library(transaction.error()));
  if (auto inserted = insert_session(connection, session_id, session, input, *settled); !inserted) {
    return std::unexpected(std::move(inserted.error()));
  }
  // Classified after settle, because laps cut at the track's line are different laps from those
  // the file held.
  const auto classified = lap_classifier::classify_parsed_lap_roles(session.laps);
  std::vector<LapRole> roles;
  roles.reserve(session.laps.size());
  for (const ParsedLap& lap : session.laps) roles.push_back(lap_classifier::effective_lap_role(lap, classified));
  std::optional<LapsAhead> prepared_here;
  // Laps prepared ahead describe the laps as read, so a cut at the track's line makes them useless
  // even if the number of laps happens to be the same. They are also prepared here when the caller
  // gave none or the counts differ.
  if (settled->lap_cut_source != "device" || !prepared_for(input.laps_ahead, session.laps)) {
    prepared_here = prepare_laps(session.laps);
  }
  // The pointer is read only when nothing was prepared here, and in that case prepared_for has
  // already found it not null.
  const LapsAhead& prepared = prepared_here ? *prepared_here : *input.laps_ahead;
  if (auto laps = insert_laps(connection, session_id, session.laps, roles, prepared.telemetry); !laps) {
    return std::unexpected(std::move(laps.error()));
  }
  if (auto judged = judge_session(connection, session_id, session, prepared, classified); !judged) {
    return std::unexpected(std::move(judged.error()));
  }
  const auto device_id = header_text(session.metadata, &ParsedMetadata::device_id);
  if (auto clock = apply_clock_rule_after_import(connection, device_id, session_id); !clock) {
    return std::unexpected(ImportError::library(clock.error()));
  }
  if (settled->kart_profile) {
    if (auto journaled = journal_import_kart_profile(connection, session_id, *settled->kart_profile); !journaled) {
      return std::unexpected(ImportError::library(journaled.error()));
    }
  }
  // The chart choice of the session's first opening, made while its series are fresh in the file's
  // pages.
  keep_whole_session_chart_choice(connection, session_id);
  // The step is optional, and an empty callback is skipped. It stands after all writes, so it sees
  // the session complete but not yet committed.
  if (input.before_commit) {
    if (auto ready = input.before_commit(); !ready) return std::unexpected(std::move(ready.error()));
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(ImportError::sqlite(committed.error()));
  // The count is that of the laps stored, after any new cut, and not of the laps the file held.
  return ImportOutcome::imported(settled->lap_cut_source, session_uuid,
                                 static_cast<std::uint32_t>(std::min<std::size_t>(session.laps.size(), UINT32_MAX)));
}

}  // namespace corvale_core::library::import
