/*
 * Answers the comparison requests over stored laps and sessions: it reads rows with SQL, hands
 * telemetry to the trace and alignment helpers, and packs one answer record per request. The
 * multi-lap operations run in a fixed order: alignment text, ids, lap rows, track agreement,
 * reference, and only then any telemetry, so a refused request never pays for a channel read. Each
 * row reader depends on the column order of its own statement, so the two must change together.
 * Refusals travel as ComparisonError with a sentence, while storage failures are wrapped by
 * ComparisonError::from or passed on as LibraryError by the pickers. Lists built per lap stay in
 * the order of the requested ids, which later steps use to pair them by position.
 */
#include "library/comparison.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "base/text.hpp"
#include "library/comparison_traces.hpp"
#include "library/queries.hpp"
#include "library/read.hpp"
#include "library/telemetry.hpp"

namespace corvale_core::library {

namespace {

// The limit is inclusive: 10 ids pass and 11 are refused. The sentence in check_comparison_ids
// spells the number out, so both have to change together.
constexpr std::size_t kMaxComparedItems = 10;

// Gives the refusal, or none when the text is acceptable. The match is exact, so "Distance" is
// refused. compare_lap_deltas dereferences the result of compare::parse_align_by without a check
// on the strength of this test, so a text added here must also be one that parse_align_by accepts.
std::optional<ComparisonError> check_align_by(std::string_view align_by) {
  if (align_by == "distance" || align_by == "time") return std::nullopt;
  return ComparisonError::invalid("align_by must be 'distance' or 'time'");
}

// Shared by the delta and the telemetry comparison so that both refuse a foreign reference with
// the same sentence.
ComparisonError reference_not_among_laps() {
  return ComparisonError::invalid("reference must be one of the provided lap_ids");
}

// ---------------------------------------------------------------------------------------------
// Loading the laps

// A compared lap with its session's facts.
struct ComparisonLapRow {
  Uuid lap_id;
  Uuid session_id;
  std::string session_date;
  std::string session_name;
  // None both for a session without a track and for a stored text that is no UUID; check_one_track
  // refuses the two cases alike.
  std::optional<Uuid> track_id;
  std::int32_t lap_number = 0;
  std::int32_t lap_time_ms = 0;
  std::optional<std::string> pilot;
  std::optional<std::string> driver_name;
  std::optional<std::string> driver_short_name;
};

// The text is assembled on the first call and kept, because the driver expressions come from
// functions at run time. The select list fixes the indexes 0 to 9 used in read_comparison_lap_row,
// with the driver expressions at 8 and 9. A lap whose session is deleted yields no row, so callers
// see it as not found.
const std::string& comparison_lap_sql() {
  static const std::string sql =
      "SELECT l.id, l.session_id, s.session_date, s.name, s.track_id, l.lap_number, l.lap_time_ms, s.pilot, " +
      driver_name_sql() + ", " + driver_short_name_sql() +
      " FROM laps l JOIN sessions s ON s.id = l.session_id WHERE l.id = ?1 AND s.deleted_at IS NULL";
  return sql;
}

// Columns are taken one after another and failure is asked for once at the end, so no field may be
// relied on before the failed() test.
std::expected<ComparisonLapRow, db::Error> read_comparison_lap_row(const db::Row& row) {
  ComparisonLapRow lap;
  ColumnFields take;
  std::optional<std::string> track;
  take(get_uuid_column(row, 0), lap.lap_id);
  take(get_uuid_column(row, 1), lap.session_id);
  take(row.text(2), lap.session_date);
  take(row.text(3), lap.session_name);
  // Taken as plain text rather than as a UUID column: a malformed track id would otherwise fail
  // the whole row with a conversion error, whereas here it becomes an absent track once
  // uuid_of_stored_text has run.
  take(row.opt_text(4), track);
  take(row.int32(5), lap.lap_number);
  take(row.int32(6), lap.lap_time_ms);
  take(row.opt_text(7), lap.pilot);
  take(row.opt_text(8), lap.driver_name);
  take(row.opt_text(9), lap.driver_short_name);
  if (take.failed()) return std::unexpected(std::move(*take.error()));
  lap.track_id = uuid_of_stored_text(track);
  return lap;
}

// The laps in the order of the ids, all on one track.
ComparisonResult<std::vector<ComparisonLapRow>> load_comparison_laps(db::Connection& connection,
                                                                     std::span<const Uuid> ids) {
  // Runs before the first query, which also bounds the loop below to ten single-row reads.
  if (auto refused = check_comparison_ids(ids)) return std::unexpected(std::move(*refused));
  std::vector<ComparisonLapRow> laps;
  // Kept parallel to the laps because check_one_track works on bare track ids, which lets
  // compare_lap_pair use the same check.
  std::vector<std::optional<Uuid>> tracks;
  for (const Uuid& id : ids) {
    auto lap = query_one(connection, comparison_lap_sql(), {to_string(id)}, read_comparison_lap_row);
    if (!lap) return std::unexpected(ComparisonError::from(std::move(lap.error())));
    // The outer result tells of a failed query, the inner optional of a missing row. One missing
    // lap refuses the whole comparison instead of shortening the list.
    if (!*lap) return std::unexpected(ComparisonError::not_found("Lap not found"));
    // The track is copied out before the next statement moves the row away.
    tracks.push_back((*lap)->track_id);
    laps.push_back(std::move(**lap));
  }
  if (auto refused = check_one_track(tracks)) return std::unexpected(std::move(*refused));
  return laps;
}

std::vector<Uuid> lap_ids_of(std::span<const ComparisonLapRow> laps) {
  std::vector<Uuid> ids;
  for (const ComparisonLapRow& lap : laps) ids.push_back(lap.lap_id);
  return ids;
}

// The channels requested for lap traces. Pair and delta comparisons read just these, while the
// telemetry comparison reads without a key list.
constexpr std::array<std::string_view, 3> kTraceKeys = {"gps_lat", "gps_lon", "time"};

ComparisonResult<std::vector<ChannelSeriesMap>> read_traces(db::Connection& connection, std::span<const Uuid> ids) {
  auto series = telemetry::read_lap_telemetry(connection, ids, std::span<const std::string_view>(kTraceKeys));
  if (!series) return std::unexpected(ComparisonError::from(std::move(series.error())));
  return std::move(*series);
}

// ---------------------------------------------------------------------------------------------
// Pair laps

struct PairLap {
  TracedLap lap;
  GpsShift shift;  // the session's stored shift when both values are finite, else none
  std::optional<Uuid> track_id;
};

// The indexes follow the statement in read_pair_lap: lap id, number, time, then the session's
// track and its two GPS offsets.
std::expected<PairLap, db::Error> read_pair_lap_row(const db::Row& row) {
  PairLap pair;
  ColumnFields take;
  std::optional<std::string> track;
  // Held apart from the shift until both are known, so a session with only one offset stored keeps
  // the default shift instead of being moved along one axis.
  std::optional<double> lat, lon;
  take(get_uuid_column(row, 0), pair.lap.lap_id);
  take(row.int32(1), pair.lap.lap_number);
  take(row.int32(2), pair.lap.lap_time_ms);
  take(row.opt_text(3), track);
  take(row.opt_real(4), lat);
  take(row.opt_real(5), lon);
  if (take.failed()) return std::unexpected(std::move(*take.error()));
  pair.track_id = uuid_of_stored_text(track);
  // A NaN or infinite offset would spread into each coordinate it is added to, so such a pair
  // counts as no shift.
  if (lat && lon && std::isfinite(*lat) && std::isfinite(*lon)) pair.shift = {*lat, *lon};
  return pair;
}

// The id is bound as the caller wrote it, without being parsed first. A text that matches no live
// lap gives an inner none, a failed query the outer error.
std::expected<std::optional<PairLap>, LibraryError> read_pair_lap(db::Connection& connection, std::string_view id) {
  return query_one(connection,
                   "SELECT l.id, l.lap_number, l.lap_time_ms, s.track_id, s.gps_offset_lat, s.gps_offset_lon "
                   "FROM laps l JOIN sessions s ON s.id = l.session_id WHERE l.id = ?1 AND s.deleted_at IS NULL",
                   {id}, read_pair_lap_row);
}

// Seconds at the last sample. The empty case is tested first because back() on an empty vector is
// undefined.
double span_of(const LapTrace& trace) { return trace.lap.rows.empty() ? 0.0 : trace.lap.rows.back().elapsed_s; }

// ---------------------------------------------------------------------------------------------
// Telemetry comparison

// The channel descriptors of one session, by key.
ComparisonResult<std::vector<compare::ChannelDescriptor>> read_session_channel_rows(db::Connection& connection,
                                                                                    const Uuid& session_id) {
  // Only the key is required; a NULL original name or unit leaves the label or unit absent and
  // does not fail the row.
  auto rows = query_all(connection, "SELECT channel_key, original_name, unit FROM session_channels WHERE session_id = ?1",
                        {to_string(session_id)}, [](const db::Row& row) -> std::expected<compare::ChannelDescriptor, db::Error> {
                          compare::ChannelDescriptor channel;
                          ColumnFields take;
                          take(row.text(0), channel.key);
                          take(row.opt_text(1), channel.label);
                          take(row.opt_text(2), channel.unit);
                          if (take.failed()) return std::unexpected(std::move(*take.error()));
                          return channel;
                        });
  if (!rows) return std::unexpected(ComparisonError::from(std::move(rows.error())));
  return std::move(*rows);
}

// One channel list per distinct session, in the order in which the sessions first appear.
ComparisonResult<std::vector<std::vector<compare::ChannelDescriptor>>> read_channel_lists(
    db::Connection& connection, std::span<const ComparisonLapRow> laps) {
  std::vector<std::vector<compare::ChannelDescriptor>> lists;
  // Laps of one session share its channels, so each session is queried once. Laps from sessions A,
  // A, B give two lists, not three; the result therefore does not line up with the laps by index.
  std::set<Uuid> seen;
  for (const ComparisonLapRow& lap : laps) {
    if (!seen.insert(lap.session_id).second) continue;
    auto channels = read_session_channel_rows(connection, lap.session_id);
    if (!channels) return std::unexpected(std::move(channels.error()));
    lists.push_back(std::move(*channels));
  }
  return lists;
}

// Fills everything but the points: data stays empty for the caller to set, and track_session_id
// stays none. The pilot text stands in for the driver in both name fields, but the short name has
// to be found in the name map first.
ComparedLap compared_lap(const ComparisonLapRow& lap, const DriverNameMap& names) {
  return {.lap_id = lap.lap_id,
          .session_id = lap.session_id,
          .session_date = lap.session_date,
          .session_name = lap.session_name,
          .lap_number = lap.lap_number,
          .lap_time_ms = lap.lap_time_ms,
          .driver_short_name = resolve_driver_display_name(names, lap.driver_short_name, lap.driver_name, lap.pilot),
          .driver_name = first_non_blank_text(lap.driver_name, lap.pilot)};
}

// ---------------------------------------------------------------------------------------------
// Comparable sessions

struct ComparableSessionRow {
  // The part that goes into the answer. The fields beside it are raw columns from which
  // list_comparable_sessions derives the session time and the driver's short name.
  ComparableSession session;
  std::optional<std::string> metadata;
  std::optional<std::string> driver_name;
  std::optional<std::string> driver_short_name;
};

// The left join keeps a session whose track row is missing; its city and track short name are then
// NULL. Sessions of the same date are ordered by creation, the latest first.
const std::string& comparable_sessions_sql() {
  static const std::string sql =
      "SELECT s.id, s.name, s.track_name, s.session_date, t.city, s.session_type, s.metadata, s.pilot, s.class, " +
      driver_name_sql() + ", " + driver_short_name_sql() +
      ", t.short_name FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id WHERE s.track_id = ?1 AND "
      "s.deleted_at IS NULL ORDER BY s.session_date DESC, s.created_at DESC";
  return sql;
}

std::expected<ComparableSessionRow, db::Error> read_comparable_session_row(const db::Row& row) {
  ComparableSessionRow r;
  ComparableSession& s = r.session;
  ColumnFields take;
  take(get_uuid_column(row, 0), s.id);
  take(row.text(1), s.name);
  take(row.text(2), s.track_name);
  take(row.text(3), s.date);
  take(row.opt_text(4), s.track_city);
  take(row.opt_text(5), s.session_type);
  take(row.opt_text(6), r.metadata);
  take(row.opt_text(7), s.pilot);
  take(row.opt_text(8), s.kart_class);
  take(row.opt_text(9), r.driver_name);
  take(row.opt_text(10), r.driver_short_name);
  take(row.opt_text(11), s.track_short_name);
  if (take.failed()) return std::unexpected(std::move(*take.error()));
  return r;
}

std::expected<RacingLap, db::Error> read_racing_lap_row(const db::Row& row) {
  RacingLap lap;
  ColumnFields take;
  take(get_uuid_column(row, 0), lap.id);
  take(row.int32(1), lap.lap_number);
  take(row.int32(2), lap.lap_time_ms);
  if (take.failed()) return std::unexpected(std::move(*take.error()));
  return lap;
}

// The session's time of day from stored metadata; text that is not JSON counts as none.
std::optional<std::string> session_time_of(const std::optional<std::string>& metadata) {
  if (!metadata) return std::nullopt;
  auto value = json::parse_json_value(*metadata);
  // Damaged metadata costs the session only its time of day; the listing goes on.
  if (!value) return std::nullopt;
  return read_session_metadata_json(std::move(*value)).time;
}

// Runs one query per session and leaves the best-lap fields untouched when no lap qualifies. Laps
// of another type or without a positive time are filtered out in the statement, so they reach
// neither the count nor the best lap.
std::expected<void, LibraryError> fill_racing_laps(db::Connection& connection, ComparableSession& session) {
  auto laps = query_all(connection,
                        "SELECT id, lap_number, lap_time_ms FROM laps WHERE session_id = ?1 AND lap_type = 'racing' "
                        "AND lap_time_ms > 0 ORDER BY lap_number ASC",
                        {to_string(session.id)}, read_racing_lap_row);
  if (!laps) return std::unexpected(std::move(laps.error()));
  session.racing_laps = std::move(*laps);
  session.lap_count = session.racing_laps.size();
  // min_element returns the first of equal minima and the laps are sorted by number, so a tie goes
  // to the earlier lap: with laps 3 and 7 both at 48210 ms, lap 3 is the best.
  const auto best = std::ranges::min_element(session.racing_laps, {}, &RacingLap::lap_time_ms);
  // Without laps the iterator is end() and must not be dereferenced; the best time and id then
  // stay none beside a count of 0.
  if (best != session.racing_laps.end()) {
    session.best_lap_time_ms = best->lap_time_ms;
    session.best_lap_id = best->id;
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Gate options

struct SessionTrackAndShift {
  // Kept as text because read_gate_options compares it with the requested id as text, not as a
  // parsed UUID.
  std::optional<std::string> track_id;
  std::optional<double> lat;
  std::optional<double> lon;
};

}  // namespace

// The absence test has to come first, since the right side dereferences the optional.
bool blank_or_absent(const std::optional<std::string>& text) { return !text || trim_white_space(*text).empty(); }

std::optional<Uuid> uuid_of_stored_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto parsed = parse_uuid(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// A stored short name of "  AB " gives "AB" without consulting the map. If the short name is blank
// and the driver's name is not in the map, the pilot text is looked up; if that misses too, the
// result is none.
std::optional<std::string> resolve_driver_display_name(const DriverNameMap& names,
                                                      const std::optional<std::string>& short_name,
                                                      const std::optional<std::string>& driver_name,
                                                      const std::optional<std::string>& pilot) {
  if (!blank_or_absent(short_name)) return std::string(trim_white_space(*short_name));
  const auto mapped = [&](const std::optional<std::string>& text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    // The map is searched by the key form of a name, so the raw text has to go through name_key
    // first.
    auto found = names.find(driver_short_name::name_key(*text));
    if (found == names.end()) return std::nullopt;
    return found->second;
  };
  // A driver name that is present but unknown to the map does not end the search; control falls
  // through to the pilot.
  if (!blank_or_absent(driver_name)) {
    if (auto found = mapped(driver_name)) return found;
  }
  return mapped(pilot);
}

// Both cases carry the same kind, so code that branches on the kind cannot tell them apart; only
// the sentence differs.
ComparisonError ComparisonError::track_mismatch(bool every_item_had_track) {
  return {Kind::track_mismatch,
          every_item_had_track ? "All laps must be from the same track"
                               : "All laps must be from sessions with a track assignment",
          {}};
}

// Missing tracks are looked for first, because two absent values compare equal and would pass as
// the same track. So A, none gives the assignment sentence and A, A, B the same-track sentence. An
// empty list passes: front() is evaluated only inside the predicate, which then never runs.
std::optional<ComparisonError> check_one_track(std::span<const std::optional<Uuid>> tracks) {
  if (std::ranges::any_of(tracks, [](const auto& track) { return !track; })) {
    return ComparisonError::track_mismatch(false);
  }
  if (std::ranges::any_of(tracks, [&](const auto& track) { return track != tracks.front(); })) {
    return ComparisonError::track_mismatch(true);
  }
  return std::nullopt;
}

std::optional<ComparisonError> check_comparison_ids(std::span<const Uuid> ids) {
  // The size is tested before the set is built, so an overlong list is refused without copying it.
  if (ids.empty() || ids.size() > kMaxComparedItems) return ComparisonError::invalid("Provide 1-10 unique IDs");
  // A set drops repeats, so a smaller size reveals them: A, B, A leaves 2 ids out of 3.
  if (std::set<Uuid>(ids.begin(), ids.end()).size() < ids.size()) {
    return ComparisonError::invalid("IDs must be unique");
  }
  return std::nullopt;
}

// Does not go through check_comparison_ids, so the same lap may be given twice. Both rows are read
// before either is judged missing, so a failed second query is reported even when the first lap
// does not exist.
ComparisonResult<LapPairComparison> compare_lap_pair(db::Connection& connection, std::string_view reference,
                                                     std::string_view comparison, const std::optional<PairGate>& gate) {
  auto first = read_pair_lap(connection, reference);
  if (!first) return std::unexpected(ComparisonError::from(std::move(first.error())));
  auto second = read_pair_lap(connection, comparison);
  if (!second) return std::unexpected(ComparisonError::from(std::move(second.error())));
  if (!*first || !*second) return std::unexpected(ComparisonError::not_found("Lap not found"));
  const std::array tracks{(*first)->track_id, (*second)->track_id};
  if (auto refused = check_one_track(tracks)) return std::unexpected(std::move(*refused));

  // These ids come from the rows just read, so the telemetry read and the answer use parsed UUIDs
  // and not the request's texts.
  const std::array ids{(*first)->lap.lap_id, (*second)->lap.lap_id};
  auto series = read_traces(connection, ids);
  if (!series) return std::unexpected(std::move(series.error()));
  const LapTrace ref = reference_lap_trace(*series, (*first)->lap);
  const LapTrace other = lap_trace(*series, (*second)->lap, false);

  LapPairComparison answer{.reference_lap_id = ids[0],
                           .comparison_lap_id = ids[1],
                           .reference_lap_time_ms = (*first)->lap.lap_time_ms,
                           .comparison_lap_time_ms = (*second)->lap.lap_time_ms,
                           .reference_span_s = span_of(ref),
                           .comparison_span_s = span_of(other)};
  // Without an alignment the points stay empty, yet the answer still carries the lap times and
  // spans and, if asked for, the gate times.
  if (auto alignment = compare::compare_lap_pair(ref.lap, other.lap)) {
    answer.points = compare::pair_comparison_points(*alignment);
  }
  // The gate member is set whenever a gate was requested, even if neither lap crossed it. Null
  // means that no gate was given, while a present record with absent times means no crossing was
  // found.
  if (gate) {
    const StartFinishLine line{gate->lat, gate->lon, gate->heading, gate->width};
    // The line is given in map coordinates and the two laps may come from sessions with different
    // GPS offsets, so each trace goes in with the shift of its own session.
    const auto [ref_s, other_s] = line_crossings_of_traces((*first)->shift, (*second)->shift, ref, other, line);
    answer.gate = GateTimes{ref_s, other_s};
  }
  return answer;
}

ComparisonResult<LapDeltaComparison> compare_lap_deltas(db::Connection& connection, std::span<const Uuid> lap_ids,
                                                        const Uuid& reference, std::string_view align_by) {
  if (auto refused = check_align_by(align_by)) return std::unexpected(std::move(*refused));
  auto laps = load_comparison_laps(connection, lap_ids);
  if (!laps) return std::unexpected(std::move(laps.error()));
  // The iterator points into the loaded laps, so that vector must not be changed or moved from
  // while the reference is in use.
  const auto ref = std::ranges::find(*laps, reference, &ComparisonLapRow::lap_id);
  if (ref == laps->end()) return std::unexpected(reference_not_among_laps());

  auto series = read_traces(connection, lap_ids_of(*laps));
  if (!series) return std::unexpected(std::move(series.error()));
  const LapTrace ref_trace = reference_lap_trace(*series, {ref->lap_id, ref->lap_number, ref->lap_time_ms});
  std::vector<compare::PickedLap> picked;
  // Every loaded lap goes in, the reference included, in the order of the request.
  for (const ComparisonLapRow& lap : *laps) {
    picked.push_back({lap.lap_id, lap.lap_number, lap.lap_time_ms, lap.session_name});
  }
  // Dereferenced without a test because check_align_by has already let through only the two known
  // texts.
  const compare::AlignBy align = *compare::parse_align_by(align_by);
  return LapDeltaComparison{reference, compare::lap_delta_series(picked, *series, ref_trace.lap, align)};
}

// The reference is optional; it is checked against the laps only when given. Both forms of the
// answer share the work up to the driver names, and only the form with points goes on to read
// telemetry.
ComparisonResult<LapTelemetryComparison> compare_lap_telemetry(db::Connection& connection,
                                                               std::span<const Uuid> lap_ids,
                                                               const std::optional<Uuid>& reference,
                                                               const std::optional<std::vector<std::string>>& channels,
                                                               std::string_view align_by, LapPoints wanted) {
  if (auto refused = check_align_by(align_by)) return std::unexpected(std::move(*refused));
  auto laps = load_comparison_laps(connection, lap_ids);
  if (!laps) return std::unexpected(std::move(laps.error()));
  if (reference && std::ranges::find(*laps, *reference, &ComparisonLapRow::lap_id) == laps->end()) {
    return std::unexpected(reference_not_among_laps());
  }
  auto lists = read_channel_lists(connection, *laps);
  if (!lists) return std::unexpected(std::move(lists.error()));
  // The alignment text is checked and repeated in the answer but does not influence the points
  // computed here.
  LapTelemetryComparison answer{.align_by = std::string(align_by),
                                .common_channels = compare::common_channels_of_laps(*lists, channels)};

  // Loaded ahead of the branch below, as the answer without points shows driver names too.
  auto names = kept_driver_name_map(connection);
  if (!names) return std::unexpected(ComparisonError::from(std::move(names.error())));
  // Leaves before the telemetry read; each lap is returned with empty data.
  if (wanted == LapPoints::left_out) {
    for (const ComparisonLapRow& lap : *laps) answer.laps.push_back(compared_lap(lap, **names));
    return answer;
  }
  const std::vector<Uuid> ids = lap_ids_of(*laps);
  // No keys are passed, unlike in read_traces, so the read is not narrowed to the common channels;
  // those are picked out per lap below.
  auto series = telemetry::read_lap_telemetry(connection, ids);
  if (!series) return std::unexpected(ComparisonError::from(std::move(series.error())));

  std::vector<std::string> keys;
  for (const compare::CommonChannel& channel : answer.common_channels) keys.push_back(channel.key);
  std::vector<compare::ComparisonTelemetryLap> points;
  for (const ComparisonLapRow& lap : *laps) {
    // A lap for which no series came back still gets its entry, with no points. Skipping it would
    // shift the later laps and attach their points to the wrong lap in the final loop.
    compare::ComparisonTelemetryLap traced{.lap_id = lap.lap_id};
    const auto found = std::ranges::find(*series, lap.lap_id, &ChannelSeriesMap::lap_id);
    if (found != series->end()) {
      traced.points = compare::comparison_points_of_lap(*found, keys);
    }
    points.push_back(std::move(traced));
  }
  // The rotation needs all laps together, because each is re-phased to the start of one of them.
  // It therefore has to run before the points are moved out into the answer.
  compare::rotate_laps_to_reference(points, reference);
  // Pairs the two vectors by index, which holds because one entry was pushed per lap, in lap
  // order.
  for (std::size_t i = 0; i < laps->size(); ++i) {
    ComparedLap compared = compared_lap((*laps)[i], **names);
    compared.data = std::move(points[i].points);
    answer.laps.push_back(std::move(compared));
  }
  return answer;
}

// Reads the sessions, the driver names and the labels up front, then completes each session with a
// lap query of its own. The first failure ends the whole listing, so a partial list is never
// returned.
std::expected<ComparableSessions, LibraryError> list_comparable_sessions(db::Connection& connection,
                                                                         std::string_view track_id) {
  auto rows = query_all(connection, comparable_sessions_sql(), {track_id}, read_comparable_session_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto names = kept_driver_name_map(connection);
  if (!names) return std::unexpected(std::move(names.error()));
  auto labels = query_all(connection, "SELECT id, label FROM sessions WHERE track_id = ?1 AND deleted_at IS NULL",
                          {track_id}, [](const db::Row& row) {
                            return row.columns<std::string, std::optional<std::string>>();
                          });
  if (!labels) return std::unexpected(std::move(labels.error()));
  // Keyed by the id as stored text, so the lookup below has to turn the session's UUID back into
  // text. A session that is not found keeps an absent label.
  std::map<std::string, std::optional<std::string>, std::less<>> label_of;
  for (auto& [id, label] : *labels) label_of[std::move(id)] = std::move(label);

  ComparableSessions answer;
  for (ComparableSessionRow& row : *rows) {
    ComparableSession& session = row.session;
    if (auto filled = fill_racing_laps(connection, session); !filled) return std::unexpected(std::move(filled.error()));
    session.session_time = session_time_of(row.metadata);
    // Reads the pilot out of the session, so it must stay ahead of the move into the answer.
    session.driver_short_name =
        resolve_driver_display_name(**names, row.driver_short_name, row.driver_name, session.pilot);
    if (auto label = label_of.find(to_string(session.id)); label != label_of.end()) session.label = label->second;
    answer.sessions.push_back(std::move(session));
  }
  return answer;
}

std::expected<std::vector<CornerRecord>, LibraryError> read_track_corner_list(db::Connection& connection,
                                                                             std::string_view track_id) {
  auto stored = read_track_corners(connection, track_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  std::vector<CornerRecord> corners;
  // Both nothing stored and a stored value that is not an array give an empty list, not an error.
  if (!*stored || !(*stored)->is_array()) return corners;
  for (const json::JsonValue& item : *(*stored)->as_array()) {
    // An item that cannot be read as a corner is skipped and the others are kept.
    if (auto corner = read_corner_record(item)) corners.push_back(std::move(*corner));
  }
  // Corners with equal numbers keep their stored order: numbers 3, 1, 3 become 1, 3, 3 with the
  // two 3s as they stood.
  std::ranges::stable_sort(corners, {}, &CornerRecord::corner_number);
  return corners;
}

// Works on its own copy of the boundaries and returns it. With offsets of 0.0001 and 0.0002, an
// end at 50.1000, 8.5000 moves to 50.1001, 8.5002; if either offset is missing or not finite, both
// coordinates stay as they are.
std::vector<SectorBoundary> shifted_sector_ends(std::vector<SectorBoundary> boundaries,
                                                std::optional<double> offset_lat, std::optional<double> offset_lon) {
  if (!offset_lat || !offset_lon || !std::isfinite(*offset_lat) || !std::isfinite(*offset_lon)) return boundaries;
  for (SectorBoundary& end : boundaries) {
    end.lat += *offset_lat;
    end.lon += *offset_lon;
  }
  return boundaries;
}

// Checks the session and its track first, then gathers the sector ends, gates and corners. Only
// the sector ends are shifted here; gates and corners are passed on as read.
std::expected<std::optional<GateOptionSources>, LibraryError> read_gate_options(db::Connection& connection,
                                                                               std::string_view track_id,
                                                                               std::string_view session_id) {
  auto session = query_one(connection,
                           "SELECT track_id, gps_offset_lat, gps_offset_lon FROM sessions WHERE id = ?1 AND "
                           "deleted_at IS NULL",
                           {session_id}, [](const db::Row& row) -> std::expected<SessionTrackAndShift, db::Error> {
                             SessionTrackAndShift s;
                             ColumnFields take;
                             // Read as optional so that a NULL track gets as far as the comparison
                             // with the requested id.
                             take(row.opt_text(0), s.track_id);
                             take(row.opt_real(1), s.lat);
                             take(row.opt_real(2), s.lon);
                             if (take.failed()) return std::unexpected(std::move(*take.error()));
                             return s;
                           });
  if (!session) return std::unexpected(std::move(session.error()));
  if (!*session) return std::nullopt;
  // A session without a track is refused like one on another track, never with the column error.
  if ((*session)->track_id != track_id) return std::unexpected(LibraryError::schema(std::string(kSessionNotOnTrack)));

  auto boundaries = read_session_sector_boundaries(connection, session_id);
  if (!boundaries) return std::unexpected(std::move(boundaries.error()));
  // Absent boundaries end the call with the same none as a missing session, before gates or
  // corners are read.
  if (!*boundaries) return std::nullopt;
  GateOptionSources sources{.sector_ends = shifted_sector_ends(std::move(**boundaries), (*session)->lat,
                                                                (*session)->lon)};
  // The gate lookup takes a UUID while the corner lookup takes the text. A track id that does not
  // parse therefore leaves the gates empty, and the corners are still read.
  if (auto track = parse_uuid(track_id)) {
    auto gates = list_track_gates(connection, *track);
    if (!gates) return std::unexpected(std::move(gates.error()));
    sources.gates = std::move(*gates);
  }
  auto corners = read_track_corner_list(connection, track_id);
  if (!corners) return std::unexpected(std::move(corners.error()));
  sources.corners = std::move(*corners);
  return sources;
}

}  // namespace corvale_core::library
