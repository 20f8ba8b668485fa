/*
 * Builds the comparison context for a list of session ids in two passes. The first pass loads one
 * row per session and refuses the whole request on a bad id list, a session that is not found or a
 * set that fails the one-track check, all before any track points are read. The second pass
 * derives names, a clock reason and a GPS time span for each session, then turns it into either a
 * member or an exclusion. The row is moved into that result, so whatever is computed from it has
 * to come first. A database error in either pass ends the read without a partial context.
 */
#include "library/comparison_context.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "base/text.hpp"
#include "base/time_text.hpp"
#include "library/columns.hpp"
#include "library/queries.hpp"
#include "library/people.hpp"
#include "library/read.hpp"
#include "library/time_zones.hpp"
#include "session_time_anchor.hpp"
#include "time_zone.hpp"
#include "xrk_parser.hpp"

namespace corvale_core::library {

namespace {

using db::Result;

// The select list is read by position in read_context_session, so a column added or moved here
// must change there too. The LEFT JOIN keeps a session without a track, with null track columns.
// The lap count takes in laps of every type, while the best lap is null when no valid racing lap
// has a time above zero. If laps 3 and 7 both took 61200 ms, lap 3 is chosen.
const std::string& context_session_sql() {
  static const std::string sql =
      "SELECT s.id, s.name, s.pilot, s.track_id, s.session_type, s.time_sync_fidelity, s.sync_offset_ms, "
      "s.sync_offset_source,\n"
      "(SELECT COUNT(*) FROM laps l WHERE l.session_id = s.id),\n"
      "(SELECT l.id FROM laps l WHERE l.session_id = s.id AND l.lap_type = 'racing' AND l.is_valid = 1 AND "
      "l.lap_time_ms > 0 ORDER BY l.lap_time_ms, l.lap_number LIMIT 1),\n"
      "t.lat, t.lon, s.sync_offset_confidence, s.sync_offset_evidence, s.time_base_provenance, s.metadata,\n"
      "s.track_name, t.city, s.session_date, s.class,\n" +
      driver_name_sql() + ", " + driver_short_name_sql() +
      ", t.short_name\n"
      "FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id\n"
      "WHERE s.id = ?1 AND s.deleted_at IS NULL";
  return sql;
}

// The metadata JSON lands in a local outside the record, because the row keeps only its time text.
// That text is filled in after the record itself has read successfully.
std::expected<ContextSessionRow, db::Error> read_context_session(const db::Row& row) {
  std::optional<json::JsonValue> metadata;
  auto context = read_record<ContextSessionRow>([&](ContextSessionRow& r) {
    return read_fields(row, r.id, r.name, r.pilot, lenient(r.track_id), r.session_type, r.time_sync_fidelity,
                       r.sync_offset_ms, r.sync_offset_source, r.lap_count, lenient(r.best_lap_id),
                       r.track_lat, r.track_lon, r.sync_offset_confidence, lenient(r.sync_offset_evidence),
                       r.time_base_provenance, lenient(metadata), r.track_name, r.track_city, r.session_date,
                       r.kart_class, r.driver_name, r.driver_short_name, r.track_short_name);
  });
  if (context) context->recording_time = read_session_metadata_json(metadata).time;
  return context;
}

}  // namespace

// A session marked as deleted matches no row, so callers cannot tell it from an unknown id.
Result<std::optional<ContextSessionRow>> query_context_session_row(db::Connection& connection,
                                                                   const Uuid& session_id) {
  return query_one(connection, context_session_sql(), {to_string(session_id)}, read_context_session);
}

namespace {

// The anchor is filled by position, so these values must stay in the order of its fields.
std::string clock_reason_of(const ContextSessionRow& row) {
  return describe_session_time_anchor(SessionTimeAnchor{row.sync_offset_ms, row.sync_offset_confidence,
                                                        row.time_base_provenance, row.time_sync_fidelity,
                                                        row.sync_offset_source, row.sync_offset_evidence});
}

// The first GPS fix and the last GPS point of a session, as RFC 3339 texts.
struct GpsSpan {
  std::optional<std::string> start;
  std::optional<std::string> end;
};

// Gives both times, only the start, or neither. A missing track, an empty one or one without a GPS
// start is an ordinary empty span; only a failed read is an error.
Result<GpsSpan> read_gps_span(db::Connection& connection, const Uuid& session_id) {
  auto track = read_session_track_points(connection, to_string(session_id));
  if (!track) return std::unexpected(std::move(track.error()));
  GpsSpan span;
  if (!*track || (*track)->points.empty()) return span;
  span.start = (*track)->gps_start_utc;
  if (!span.start) return span;
  auto start = parse_rfc3339(*span.start);
  // The end is the start plus the elapsed time of the last point: 14:05:00 and 600.25 s give
  // 600250000000 ns, so 14:15:00.25.
  const double elapsed_ns = std::round((*track)->points.back().elapsed_s * 1e9);
  // Converting a double that is not finite or does not fit in 64 bits is undefined, so the limit
  // sits just under the int64 maximum of about 9.22e18. On this path the start is kept, and the
  // session can still be a member without an end time.
  if (!start || !std::isfinite(elapsed_ns) || std::fabs(elapsed_ns) > 9.2e18) return span;
  auto end = add_nanoseconds(*start, std::chrono::nanoseconds(static_cast<std::int64_t>(elapsed_ns)));
  if (!end) return span;
  if (auto text = format_rfc3339(*end)) span.end = std::move(*text);
  return span;
}

// The text with its first character lower-cased by the full Unicode mapping.
std::string lower_first_character(std::string_view text) {
  if (text.empty()) return {};
  // UTF-8 continuation bytes have the form 10xxxxxx, so the count grows until the next character
  // begins. For "É" (C3 89) the length becomes 2, and the character is never split.
  std::size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) ++length;
  return to_lower(text.substr(0, length)) + std::string(text.substr(length));
}

// An absent fidelity equals neither text, so such a session is excluded. The offset is tested for
// presence, not value: a suspect clock with an offset of 0 ms still qualifies.
bool is_member(const ContextSessionRow& row, const GpsSpan& span) {
  if (!span.start) return false;
  return row.time_sync_fidelity == "gps" || (row.time_sync_fidelity == "suspect" && row.sync_offset_ms);
}

ComparisonMember member_of(ContextSessionRow row, GpsSpan span, std::optional<std::string> driver_name,
                           std::optional<std::string> short_name, std::string clock_reason) {
  ComparisonMember member{.session_id = row.id,
                          .name = std::move(row.name),
                          .driver_name = std::move(driver_name),
                          .driver_short_name = std::move(short_name),
                          .gps_start_utc = std::move(span.start),
                          .end_utc = std::move(span.end),
                          .lap_count = row.lap_count,
                          .sync_fidelity = std::move(row.time_sync_fidelity),
                          .sync_offset_ms = row.sync_offset_ms,
                          .sync_offset_source = std::move(row.sync_offset_source),
                          .sync_offset_confidence = row.sync_offset_confidence,
                          .clock_reason = std::move(clock_reason),
                          .best_lap_id = row.best_lap_id,
                          .session_type = std::move(row.session_type),
                          .kart_class = std::move(row.kart_class),
                          .track_name = std::move(row.track_name),
                          .track_city = std::move(row.track_city),
                          .track_short_name = std::move(row.track_short_name),
                          .session_date = std::move(row.session_date),
                          .session_time = std::move(row.recording_time)};
  // The coordinates are plain numbers that the moves above leave intact. Both must be present, and
  // 0.0 counts as present.
  if (row.track_lat && row.track_lon) member.track_time_zone = lookup_time_zone(*row.track_lat, *row.track_lon);
  return member;
}

ComparisonExclusion exclusion_of(ContextSessionRow row, const GpsSpan& span, std::optional<std::string> driver_name,
                                 const std::string& clock_reason) {
  // A session with "gps" fidelity gets here only for lack of a start time, which its clock reason
  // would not explain, so it has a cause of its own.
  const bool gps_without_time = row.time_sync_fidelity == "gps" && !span.start;
  const std::string cause = gps_without_time ? std::string("no GPS time in this recording") : clock_reason;
  // Built before the name and time are moved into the result below. With Ann and 14:05 it reads
  // "The recording of Ann at 14:05: no GPS time in this recording".
  std::string reason = recording_subject(driver_name, row.recording_time) + ": " + lower_first_character(cause);
  return ComparisonExclusion{.session_id = row.id,
                             .reason = std::move(reason),
                             .driver_name = std::move(driver_name),
                             .track_name = std::move(row.track_name),
                             .track_city = std::move(row.track_city),
                             .track_short_name = std::move(row.track_short_name),
                             .session_date = std::move(row.session_date),
                             .session_time = std::move(row.recording_time)};
}

}  // namespace

std::string recording_subject(const std::optional<std::string>& driver_name,
                              const std::optional<std::string>& time_text) {
  std::optional<std::string> at;
  if (time_text) {
    // A time text that does not parse is dropped, and the sentence falls back to a form without a
    // time.
    if (const auto time = read_xrk_time_of_day(*time_text)) {
      char text[16];
      std::snprintf(text, sizeof text, "%02u:%02u", time->hours, time->minutes);
      at = text;
    }
  }
  // The blank check also guards the dereference of the name.
  if (!blank_or_absent(driver_name)) return "The recording of " + *driver_name + (at ? " at " + *at : std::string());
  if (at) return "The recording at " + *at;
  return "This recording";
}

ComparisonResult<ComparisonContext> read_comparison_context(db::Connection& connection,
                                                            std::span<const Uuid> session_ids) {
  if (auto refused = check_comparison_ids(session_ids)) return std::unexpected(std::move(*refused));
  std::vector<ContextSessionRow> rows;
  for (const Uuid& id : session_ids) {
    auto row = query_context_session_row(connection, id);
    // The outer result reports a database failure; the inner optional, checked next, reports that
    // no live session has this id.
    if (!row) return std::unexpected(ComparisonError::from(std::move(row.error())));
    if (!*row) return std::unexpected(ComparisonError::not_found("Session not found"));
    rows.push_back(std::move(**row));
  }
  std::vector<std::optional<Uuid>> tracks;
  for (const ContextSessionRow& row : rows) tracks.push_back(row.track_id);
  if (auto refused = check_one_track(tracks)) return std::unexpected(std::move(*refused));
  // Read once and shared by all the sessions in the loop below.
  auto names = kept_driver_name_map(connection);
  if (!names) return std::unexpected(ComparisonError::from(std::move(names.error())));

  // Comes before the loop because member_of looks up a time zone for each member, and after the
  // checks so that a refused request does not wait.
  wait_for_time_zones(connection);
  ComparisonContext context;
  for (ContextSessionRow& row : rows) {
    // The names and the clock reason are taken while the row is still whole, since both branches
    // below move it away. The pilot text stands in when the driver's name is blank or absent.
    auto short_name = resolve_driver_display_name(**names, row.driver_short_name, row.driver_name, row.pilot);
    auto driver_name = first_non_blank_text(row.driver_name, row.pilot);
    std::string clock_reason = clock_reason_of(row);
    auto span = read_gps_span(connection, row.id);
    if (!span) return std::unexpected(ComparisonError::from(std::move(span.error())));
    if (is_member(row, *span)) {
      // From here on this element of rows is moved from and must not be read again.
      context.members.push_back(member_of(std::move(row), std::move(*span), std::move(driver_name),
                                          std::move(short_name), std::move(clock_reason)));
    } else {
      context.exclusions.push_back(exclusion_of(std::move(row), *span, std::move(driver_name), clock_reason));
    }
  }
  return context;
}

}  // namespace corvale_core::library
