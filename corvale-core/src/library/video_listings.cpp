/*
 * Reads the video listings, the sessions' video status and the coverage of confirmed videos, with
 * a fixed number of statements per call and the grouping by recording or session done in memory.
 * Small builders supply the SQL conditions, and listing_rows runs the statements that return rows.
 * Two rules tie the functions together: all_chapters_here decides what counts as being on this
 * computer, and the status rows and the coverages rank a session's confirmed alignments alike, so
 * that both speak of the same video. Each column list must keep the order that its row reader
 * expects.
 */
#include "library/video_listings.hpp"

#include <utility>

#include "base/json/json.hpp"
#include "library/read.hpp"

namespace corvale_core::library {

namespace {

// The recordings of a scope, as a condition on a recording id column; the key is ?1.
std::string scope_condition(ListingScope scope, std::string_view column) {
  // The column is pasted into the SQL text, so it has to be a fixed name from this code; only the
  // key is bound.
  switch (scope) {
    case ListingScope::all:
      // No condition means no ?1 either, which is why read_video_listing binds nothing for this
      // scope.
      return "";
    case ListingScope::one_recording:
      return " WHERE " + std::string(column) + " = ?1";
    case ListingScope::aligned_with_session:
      return " WHERE " + std::string(column) + " IN (SELECT recording_id FROM alignments WHERE session_id = ?1)";
  }
  return "";
}

// Whether the recording whose id is the SQL expression `recording_id` has chapters and every one
// of them is on this computer.
std::string all_chapters_here(std::string_view recording_id) {
  const std::string id(recording_id);
  // NOT EXISTS alone would also hold for a recording without chapters, so the first half asks for
  // at least one. The expression passed in must not use the alias ch, which the subqueries take
  // for themselves.
  return "(EXISTS (SELECT 1 FROM recording_chapters ch WHERE ch.recording_id = " + id +
         ") AND NOT EXISTS (SELECT 1 FROM recording_chapters ch WHERE ch.recording_id = " + id + " AND ch.on_disk = 0))";
}

// Prepares the statement through the connection's cache, runs it and collects what `read` makes of
// each row; the element type follows from the result type of `read`. An error from preparing or
// from the query is handed on as it is.
template <typename F>
auto listing_rows(db::Connection& c, const std::string& sql, db::Params params, F read)
    -> std::expected<std::vector<typename db::ReadResult<F>::value_type>, LibraryError> {
  auto statement = c.prepare_cached(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto rows = (*statement)->query(params, read);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::move(*rows);
}

// Half a coordinate pair is no position: a latitude without a longitude gives none instead of a
// point with a made-up 0.
std::optional<GeoPoint> place_point(std::optional<double> lat, std::optional<double> lon) {
  if (!lat || !lon) return std::nullopt;
  return GeoPoint{*lat, *lon};
}

// Takes the eleven columns of the places statement in read_video_listing, by position. The four
// coordinates share one type, so a changed order there would still compile and misplace the
// session. The id is returned beside the row to serve as the map key.
std::expected<std::pair<std::string, SessionPlaceRow>, db::Error> read_place_row(const db::Row& row) {
  using O = std::optional<std::string>;
  using D = std::optional<double>;
  auto c = row.columns<std::string, std::string, O, std::string, O, O, D, D, D, D, O>();
  if (!c) return std::unexpected(std::move(c.error()));
  auto& [id, track_name, city, date, metadata_text, gps_start, lat, lon, start_lat, start_lon, short_name] = *c;
  std::optional<json::JsonValue> metadata;
  if (metadata_text) {
    // Metadata that does not parse is treated like absent metadata, so one bad text does not fail
    // the whole listing.
    if (auto value = json::parse_json_value(*metadata_text)) metadata = std::move(*value);
  }
  SessionPlaceRow place{std::move(track_name),
                        std::move(date),
                        std::move(city),
                        read_session_metadata_json(metadata).time,
                        std::move(gps_start),
                        std::move(short_name),
                        place_point(lat, lon),
                        place_point(start_lat, start_lon)};
  return std::pair{std::move(id), std::move(place)};
}

// The sessions of a coverage read, as a condition on a session id column: the listed ids (?1, a
// JSON array) or every live session.
std::string coverage_sessions(bool listed, std::string_view column) {
  const std::string id(column);
  // The ids travel as one bound JSON text, so the statement stays the same for any number of them.
  // The listed form does not look at deleted_at: a listed session in the trash is read too.
  return listed ? id + " IN (SELECT value FROM json_each(?1))"
                : "EXISTS (SELECT 1 FROM sessions s WHERE s.id = " + id + " AND s.deleted_at IS NULL)";
}

// The alignment each session shows, with what its coverage needs of the recording: its duration,
// its trim and whether it has chapters that are all on disk. An alignment row that does not read
// (stored sync points that are not JSON) leaves the coverage untold rather than failing the read.
struct ShownVideo {
  std::string session_id;
  std::optional<Alignment> alignment;
  double duration_s = 0.0;
  std::optional<Trim> trim;
  bool chapters_on_disk = false;
};

// Columns 0 to 9 are those of kAlignmentColumns, so read_alignment_row can read the same row; 10
// to 13 are the duration, the trim's start and end, and the chapters flag. Both ids are read on
// their own first, because the session must still be named when its alignment does not read.
std::expected<ShownVideo, db::Error> read_shown_video(const db::Row& row) {
  auto recording_id = row.get<std::string>(1);
  auto session_id = row.get<std::string>(2);
  if (!recording_id) return std::unexpected(std::move(recording_id.error()));
  if (!session_id) return std::unexpected(std::move(session_id.error()));
  ShownVideo out{std::move(*session_id)};
  if (auto alignment = read_alignment_row(row)) out.alignment = std::move(*alignment);
  auto duration = row.get<double>(10);
  auto trim_start = row.get<std::optional<double>>(11);
  auto trim_end = row.get<std::optional<double>>(12);
  auto on_disk = row.get<bool>(13);
  if (!duration) return std::unexpected(std::move(duration.error()));
  if (!trim_start) return std::unexpected(std::move(trim_start.error()));
  if (!trim_end) return std::unexpected(std::move(trim_end.error()));
  if (!on_disk) return std::unexpected(std::move(on_disk.error()));
  out.duration_s = *duration;
  // The trim comes from a LEFT JOIN, so a recording without one has nulls here and keeps an empty
  // trim.
  if (*trim_start && *trim_end) out.trim = Trim{std::move(*recording_id), **trim_start, **trim_end};
  out.chapters_on_disk = *on_disk;
  return out;
}

}  // namespace

// The same scope and key narrow all four statements, each by its own recording id column. With
// aligned_with_session the key picks recordings, not alignments: if recording R is aligned with
// sessions A and B, a listing for A also holds R's alignment with B and the place of B.
std::expected<VideoListing, LibraryError> read_video_listing(db::Connection& c, ListingScope scope,
                                                             std::string_view key) {
  const db::Param bound[] = {key};
  const db::Params params = scope == ListingScope::all ? db::Params() : db::Params(bound);

  VideoListing listing;
  auto recordings = listing_rows(c,
                            std::string(kRecordingColumns) + " FROM recordings" + scope_condition(scope, "id") +
                                " ORDER BY recorded_at DESC, created_at DESC",
                            params, read_recording_row);
  if (!recordings) return std::unexpected(std::move(recordings.error()));
  listing.recordings = std::move(*recordings);

  auto chapters = listing_rows(c,
                          std::string(kChapterColumns) + " FROM recording_chapters" +
                              scope_condition(scope, "recording_id") + " ORDER BY recording_id, chapter_no",
                          params, read_chapter_row);
  if (!chapters) return std::unexpected(std::move(chapters.error()));
  // The rows arrive sorted by chapter number within a recording, so appending keeps that order.
  // The map copies the recording id as its key before the row is moved.
  for (RecordingChapter& chapter : *chapters) listing.chapters[chapter.recording_id].push_back(std::move(chapter));

  auto alignments = listing_rows(c,
                            std::string(kAlignmentColumns) + " FROM alignments" + scope_condition(scope, "recording_id") +
                                " ORDER BY updated_at",
                            params, read_alignment_row);
  if (!alignments) return std::unexpected(std::move(alignments.error()));
  for (Alignment& alignment : *alignments) {
    listing.alignments[alignment.recording_id].push_back(std::move(alignment));
  }

  // The LEFT JOIN keeps sessions that have no track row; their city, short name and track position
  // are then empty.
  auto places = listing_rows(c,
                        "SELECT s.id, s.track_name, t.city, s.session_date, s.metadata, s.gps_start_utc, t.lat, t.lon, "
                        "s.device_start_lat, s.device_start_lon, t.short_name FROM sessions s LEFT JOIN tracks t ON "
                        "t.id = s.track_id WHERE s.id IN (SELECT session_id FROM alignments" +
                            scope_condition(scope, "recording_id") + ")",
                        params, read_place_row);
  if (!places) return std::unexpected(std::move(places.error()));
  for (auto& [id, place] : *places) listing.places.emplace(std::move(id), std::move(place));
  return listing;
}

std::expected<std::vector<SessionVideoStatusRow>, LibraryError> query_session_video_status_rows(db::Connection& c) {
  // The first sort term is 0 for a confirmed alignment and 1 for an unconfirmed one, so a
  // confirmed one wins even over a later change. The count skips null confirmed_at values and is
  // taken before the filter on pick: a session with three alignments, two of them confirmed, gives
  // one row with synced_count 2.
  return listing_rows(
      c,
      "WITH ranked AS (SELECT a.session_id, a.recording_id, ROW_NUMBER() OVER (PARTITION BY a.session_id ORDER BY "
      "(a.confirmed_at IS NULL), a.confirmed_at DESC, a.updated_at DESC, a.recording_id) AS pick, "
      "COUNT(a.confirmed_at) OVER (PARTITION BY a.session_id) AS synced_count FROM alignments a JOIN sessions s ON "
      "s.id = a.session_id AND s.deleted_at IS NULL) "
      "SELECT r.session_id, r.recording_id, r.synced_count, " +
          all_chapters_here("r.recording_id") + " FROM ranked r WHERE r.pick = 1 ORDER BY r.session_id",
      {}, [](const db::Row& row) -> std::expected<SessionVideoStatusRow, db::Error> {
        auto c = row.columns<std::string, std::string, std::int64_t, bool>();
        if (!c) return std::unexpected(std::move(c.error()));
        // Fills the fields by position, so the SELECT order has to follow the declaration order of
        // SessionVideoStatusRow.
        return std::make_from_tuple<SessionVideoStatusRow>(std::move(*c));
      });
}

std::expected<VideoCoverages, LibraryError> read_confirmed_video_coverages(
    db::Connection& c, std::optional<std::span<const std::string>> session_ids) {
  std::string ids_text;
  // An empty list differs from no list: it binds an empty JSON array and gives an empty map, while
  // no list reads every live session.
  if (session_ids) {
    ids_text = json::write_value(json::JsonValue(json::JsonArray(session_ids->begin(), session_ids->end())));
  }
  const db::Param bound[] = {ids_text};
  const db::Params params = session_ids ? db::Params(bound) : db::Params();
  const bool listed = session_ids.has_value();

  // Only confirmed alignments are ranked, so the order needs no term for unconfirmed ones;
  // otherwise it has to stay equal to the one in query_session_video_status_rows.
  auto shown = listing_rows(
      c,
      "WITH picked AS (SELECT a.*, ROW_NUMBER() OVER (PARTITION BY a.session_id ORDER BY a.confirmed_at DESC, "
      "a.updated_at DESC, a.recording_id) AS pick FROM alignments a WHERE a.confirmed_at IS NOT NULL AND " +
          coverage_sessions(listed, "a.session_id") + ") "
      "SELECT p.id, p.recording_id, p.session_id, p.anchors, p.method, p.confidence, p.confirmed_at, "
      "p.confirmed_by_device, p.updated_at, p.reliability, r.duration_s, t.trim_start_s, t.trim_end_s, " +
          all_chapters_here("p.recording_id") +
          " FROM picked p JOIN recordings r ON r.id = p.recording_id LEFT JOIN trims t ON t.recording_id = p.recording_id "
      "WHERE p.pick = 1",
      params, read_shown_video);
  if (!shown) return std::unexpected(std::move(shown.error()));

  // The laps of those sessions, each session's in lap order.
  auto laps = listing_rows(
      c,
      "SELECT session_id, lap_time_ms, lap_type FROM laps WHERE session_id IN (SELECT a.session_id FROM alignments a "
      "WHERE a.confirmed_at IS NOT NULL AND " +
          coverage_sessions(listed, "a.session_id") + ") ORDER BY session_id, lap_number",
      params, [](const db::Row& row) -> std::expected<std::pair<std::string, LapFacts>, db::Error> {
        auto cols = row.columns<std::string, std::int64_t, std::string>();
        if (!cols) return std::unexpected(std::move(cols.error()));
        auto& [session_id, lap_time_ms, lap_type] = *cols;
        return std::pair{std::move(session_id), LapFacts{lap_time_ms, std::move(lap_type)}};
      });
  if (!laps) return std::unexpected(std::move(laps.error()));
  // The keys are views of the session ids inside `laps`, so that vector must stay unchanged while
  // this map is in use; only the lap facts are moved out of it.
  std::map<std::string_view, std::vector<LapFacts>> laps_of;
  for (auto& [session_id, lap] : *laps) laps_of[session_id].push_back(std::move(lap));

  VideoCoverages out;
  for (const ShownVideo& video : *shown) {
    if (!video.alignment) {
      // An entry without a value says that the session has a confirmed video whose coverage cannot
      // be told; a session without such a video has no entry.
      out.emplace(video.session_id, std::nullopt);
      continue;
    }
    const auto session_laps = laps_of.find(video.session_id);
    const std::span<const LapFacts> of_session =
        session_laps == laps_of.end() ? std::span<const LapFacts>() : std::span<const LapFacts>(session_laps->second);
    out.emplace(video.session_id, racing_lap_coverage_of(*video.alignment, video.duration_s, video.trim,
                                                         video.chapters_on_disk, of_session));
  }
  return out;
}

// The second half of the union does not depend on the session: one recording with all its chapters
// here answers yes for whichever session is asked about. The join in the first half leaves out
// alignments whose recording row is gone.
std::expected<bool, LibraryError> session_has_video_choice(db::Connection& c, std::string_view session_id) {
  auto found = c.exists(
      "SELECT 1 FROM alignments a JOIN recordings r ON r.id = a.recording_id WHERE a.session_id = ?1 "
      "UNION ALL SELECT 1 FROM recordings r WHERE " + all_chapters_here("r.id"),
      {session_id});
  if (!found) return std::unexpected(std::move(found.error()));
  return *found;
}

}  // namespace corvale_core::library
