/*
 * Stores recordings with their chapters, trims and alignments to sessions, and works out how far a
 * video covers a session's racing laps. Row readers turn columns into structs by position, and two
 * query templates carry their results or errors to the callers. An alignment is saved unconfirmed
 * and confirmed in a separate step; until then it has no coverage. Coverage requests pass through
 * compute_video_coverage, which loads the trim and laps and hands them to racing_lap_coverage_of
 * for the arithmetic. The connection is the only state the functions share.
 */
#include "library/video.hpp"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "base/db/guards.hpp"
#include "base/json/finite.hpp"
#include "base/json/json.hpp"
#include "base/uuid.hpp"
#include "library/file_rule.hpp"

namespace corvale_core::library {

namespace fs = std::filesystem;

namespace {

// Nothing is put between the two parts, so the tail has to start with its own space.
std::string query_text(std::string_view columns, std::string_view tail) {
  std::string sql(columns);
  sql += tail;
  return sql;
}

}  // namespace

// The tuple is unpacked by position, so the selected column list, the types here and the members
// of Recording must keep one order. Swapping two neighbours of the same type, such as the two
// doubles, would still compile and put the values in the wrong members.
std::expected<Recording, db::Error> read_recording_row(const db::Row& row) {
  using O = std::optional<std::string>;
  auto c = row.columns<std::string, O, O, O, std::optional<std::int64_t>, O, std::string, std::int64_t, std::int64_t,
                       double, double, std::int64_t, std::string>();
  if (!c) return std::unexpected(std::move(c.error()));
  return std::make_from_tuple<Recording>(std::move(*c));
}

// Depends on column position in the same way as read_recording_row, here with ten columns ending
// in a bool.
std::expected<RecordingChapter, db::Error> read_chapter_row(const db::Row& row) {
  auto c = row.columns<std::string, std::string, std::int64_t, std::string, std::string, std::optional<std::string>,
                       double, double, std::int64_t, bool>();
  if (!c) return std::unexpected(std::move(c.error()));
  return std::make_from_tuple<RecordingChapter>(std::move(*c));
}

// The sync points first, then the reliability, then the other columns: a stored JSON text that does
// not read fails the row as a conversion failure of its column.
std::expected<Alignment, db::Error> read_alignment_row(const db::Row& row) {
  auto anchors_text = row.text(3);
  if (!anchors_text) return std::unexpected(std::move(anchors_text.error()));
  auto anchors = json::parse<std::vector<Anchor>>(*anchors_text);
  if (!anchors) return std::unexpected(db::Error::conversion(3, db::StorageClass::text, json::to_string(anchors.error())));
  // Unlike the sync points, this column may be NULL, which leaves reliability empty. A stored JSON
  // text null is different: it parses, and the optional then holds a JSON null.
  auto reliability_text = row.opt_text(9);
  if (!reliability_text) return std::unexpected(std::move(reliability_text.error()));
  std::optional<json::JsonValue> reliability;
  if (*reliability_text) {
    auto value = json::parse_json_value(**reliability_text);
    if (!value) return std::unexpected(db::Error::conversion(9, db::StorageClass::text, json::to_string(value.error())));
    reliability = std::move(*value);
  }
  Alignment out;
  // The type of the target field picks the conversion, so changing a member's type in Alignment
  // also changes what its column accepts.
  auto read = [&]<typename T>(int index, T& field) -> std::expected<void, db::Error> {
    auto value = row.get<T>(index);
    if (!value) return std::unexpected(std::move(value.error()));
    field = std::move(*value);
    return {};
  };
  // The braced list evaluates the reads from left to right and all of them run before the loop
  // looks at any result. When several columns fail, the error of the first one listed is returned.
  for (auto step : {read(0, out.id), read(1, out.recording_id), read(2, out.session_id), read(4, out.method),
                    read(5, out.confidence), read(6, out.confirmed_at), read(7, out.confirmed_by_device),
                    read(8, out.updated_at)}) {
    if (!step) return std::unexpected(std::move(step.error()));
  }
  out.anchors = std::move(*anchors);
  out.reliability = std::move(reliability);
  return out;
}

namespace {

// Keeps three outcomes apart: a row, no row (an empty optional) and a failure. An error from the
// reader, such as a stored text that does not parse, counts as a failure and never as a missing
// row.
template <typename T, typename F>
std::expected<std::optional<T>, LibraryError> optional_row(db::Connection& c, std::string_view sql,
                                                           std::initializer_list<db::Param> params, F read) {
  auto row = c.query_row(sql, params, read);
  if (row) return std::optional<T>(std::move(*row));
  if (row.error().is_no_rows()) return std::optional<T>();
  return std::unexpected(std::move(row.error()));
}

// The element type comes from what the reader returns, so the same template serves the struct
// readers and the plain text reader in list_chapter_roots. A failure to prepare or to query gives
// an error without partial rows.
template <typename F>
auto all_rows(db::Connection& c, std::string_view sql, std::initializer_list<db::Param> params, F read)
    -> std::expected<std::vector<typename db::ReadResult<F>::value_type>, LibraryError> {
  auto statement = c.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto rows = statement->query(params, read);
  if (!rows) return std::unexpected(std::move(rows.error()));
  return std::move(*rows);
}

// Pairs a value with the field name used in the refusal. The name is only a view, so its text must
// outlive the call; the callers here pass literals.
struct NamedNumber {
  std::string_view name;
  double value;
};

// The refusal of a record holding a number that is not finite, naming the first such field.
std::expected<void, LibraryError> refuse_non_finite(std::initializer_list<NamedNumber> numbers) {
  for (const NamedNumber& number : numbers) {
    if (!std::isfinite(number.value)) {
      return std::unexpected(LibraryError::schema(json::non_finite_refusal(std::string(number.name)).message));
    }
  }
  return {};
}

// Checks the recording first, then its chapters in the given order, and stops at the first
// refusal. Only finiteness is tested, so zero and negative numbers pass.
std::expected<void, LibraryError> check_recording(const Recording& r, std::span<const RecordingChapter> chapters) {
  if (auto ok = refuse_non_finite({{"frame_rate", r.frame_rate}, {"duration_s", r.duration_s}}); !ok) return ok;
  for (const RecordingChapter& chapter : chapters) {
    if (auto ok = refuse_non_finite({{"offset_s", chapter.offset_s}, {"duration_s", chapter.duration_s}}); !ok) {
      return ok;
    }
  }
  return {};
}

// Runs the statements of a recording's change all or nothing (a savepoint, so that a caller's own
// savepoint can hold it); the first failure ends it.
template <typename Steps>
std::expected<void, LibraryError> in_transaction(db::Connection& c, Steps steps) {
  // The steps must work on this same connection, since the savepoint covers nothing done through
  // another one. It has to stay in scope until the release, because leaving early is what undoes
  // the work.
  auto savepoint = db::Savepoint::begin(c, "recording_change");
  if (!savepoint) return std::unexpected(std::move(savepoint.error()));
  if (auto done = steps(); !done) return done;  // the guard rolls back
  if (auto released = savepoint->release(); !released) return std::unexpected(std::move(released.error()));
  return {};
}

// The folder three levels above a chapter file, unless that is (or lies above) a root.
std::optional<fs::path> chapter_root_of(const fs::path& file) {
  // For /videos/cam/day/part/a.mp4 the three steps give /videos/cam/day/part, /videos/cam/day and
  // /videos/cam, and the last is returned.
  fs::path folder = file;
  for (int level = 0; level < 3; ++level) {
    fs::path parent = folder.parent_path();
    // The parent of a root is the root itself and the parent of a bare relative name is empty, so
    // both cases mean that the path is too shallow.
    if (parent.empty() || parent == folder) return std::nullopt;
    folder = std::move(parent);
  }
  // The loop can end exactly on a root without noticing: /a/b/c.mp4 climbs to /a/b, /a and /, and
  // only this second check turns that into no result. /videos/a/b/c.mp4 ends on /videos, which is
  // accepted.
  const fs::path above = folder.parent_path();
  if (above.empty() || above == folder) return std::nullopt;
  return folder;
}

// Whether a coverage can be told for the alignment at all: confirmed, with sync points that
// validate, and a recording whose chapters are all on disk.
bool coverage_can_be_told(const Alignment& alignment, bool chapters_on_disk) {
  // Serves two callers: compute_video_coverage asks first to save its queries, and
  // racing_lap_coverage_of asks again because it can be called on its own.
  return alignment.confirmed_at && !alignment.anchors.empty() && alignment::validate_sync_points(alignment.anchors) &&
         chapters_on_disk;
}

}  // namespace

// ---- Recordings and chapters ----

std::expected<std::optional<Recording>, LibraryError> read_recording(db::Connection& c, std::string_view id) {
  // An unknown id is an empty optional, not an error. Callers react differently to it:
  // delete_recording answers false, while read_confirmed_session_video reports a failure.
  return optional_row<Recording>(c, query_text(kRecordingColumns, " FROM recordings WHERE id = ?1"), {id},
                                 read_recording_row);
}

std::expected<std::vector<Recording>, LibraryError> list_recordings(db::Connection& c) {
  // SQLite sorts NULL below every other value, so in this descending order recordings without a
  // recorded_at come last. Equal times fall back to the newest created_at.
  return all_rows(c, query_text(kRecordingColumns, " FROM recordings ORDER BY recorded_at DESC, created_at DESC"), {},
                  read_recording_row);
}

std::expected<void, LibraryError> insert_recording(db::Connection& c, const Recording& r,
                                                   std::span<const RecordingChapter> chapters) {
  // Checked before the savepoint opens, so a refused recording leaves the database untouched.
  if (auto ok = check_recording(r, chapters); !ok) return ok;
  return in_transaction(c, [&]() -> std::expected<void, LibraryError> {
    // created_at is not in the column list, which leaves its value to the table's default.
    auto inserted = c.execute(
        "INSERT INTO recordings (id, camera_serial, camera_model, firmware, file_number, recorded_at, codec, width, "
        "height, frame_rate, duration_s, size_bytes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        {r.id, r.camera_serial, r.camera_model, r.firmware, r.file_number, r.recorded_at, r.codec, r.width, r.height,
         r.frame_rate, r.duration_s, r.size_bytes});
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    // Each chapter is stored under its own recording_id, not under r.id, so the caller must have
    // set the two alike. One failing chapter also undoes the recording row and the chapters before
    // it.
    for (const RecordingChapter& ch : chapters) {
      auto chapter = c.execute_cached(
          "INSERT INTO recording_chapters (id, recording_id, chapter_no, file_hash, original_filename, library_path, "
          "offset_s, duration_s, size_bytes, on_disk) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
          {ch.id, ch.recording_id, ch.chapter_no, ch.file_hash, ch.original_filename, ch.library_path, ch.offset_s,
           ch.duration_s, ch.size_bytes, ch.on_disk});
      if (!chapter) return std::unexpected(std::move(chapter.error()));
    }
    return {};
  });
}

std::expected<bool, LibraryError> delete_recording(db::Connection& c, std::string_view id) {
  auto found = read_recording(c, id);
  if (!found) return std::unexpected(std::move(found.error()));
  // An unknown id ends here with false, before any savepoint is opened.
  if (!*found) return false;
  auto removed = in_transaction(c, [&]() -> std::expected<void, LibraryError> {
    // Dependent rows go first and the recording last, so at no step does a row in these tables
    // refer to a recording already removed. If a later statement fails, the earlier deletions are
    // rolled back with it.
    for (std::string_view sql : {"DELETE FROM alignments WHERE recording_id = ?1", "DELETE FROM trims WHERE recording_id = ?1",
                                 "DELETE FROM recording_chapters WHERE recording_id = ?1",
                                 "DELETE FROM recordings WHERE id = ?1"}) {
      if (auto done = c.execute(sql, {id}); !done) return std::unexpected(std::move(done.error()));
    }
    return {};
  });
  if (!removed) return std::unexpected(std::move(removed.error()));
  return true;
}

std::expected<std::vector<RecordingChapter>, LibraryError> list_recording_chapters(db::Connection& c,
                                                                                   std::string_view recording_id) {
  // A recording without chapters, or an unknown id, gives an empty list, which
  // compute_video_coverage treats as not on disk.
  return all_rows(c, query_text(kChapterColumns, " FROM recording_chapters WHERE recording_id = ?1 ORDER BY chapter_no"),
                  {recording_id}, read_chapter_row);
}

std::expected<std::optional<RecordingChapter>, LibraryError> find_chapter_by_hash(db::Connection& c,
                                                                                  std::string_view file_hash) {
  // Looks through the chapters of all recordings and does not filter on on_disk, so a chapter
  // whose file is gone can still be recognised by its hash.
  return optional_row<RecordingChapter>(c, query_text(kChapterColumns, " FROM recording_chapters WHERE file_hash = ?1"),
                                        {file_hash}, read_chapter_row);
}

std::expected<void, LibraryError> update_chapter_location(db::Connection& c, std::string_view chapter_id, bool on_disk,
                                                          const std::optional<std::string>& library_path) {
  // Both columns are overwritten together: passing no path stores NULL, which also takes the
  // chapter out of list_chapter_roots. An id that matches no row is not reported.
  auto done = c.execute("UPDATE recording_chapters SET on_disk = ?2, library_path = ?3 WHERE id = ?1",
                        {chapter_id, on_disk, library_path});
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

std::expected<std::vector<fs::path>, LibraryError> list_chapter_roots(db::Connection& c) {
  auto paths = all_rows(c, "SELECT DISTINCT library_path FROM recording_chapters WHERE library_path IS NOT NULL", {},
                        [](const db::Row& row) { return row.text(0); });
  if (!paths) return std::unexpected(std::move(paths.error()));
  std::vector<fs::path> roots;
  for (const std::string& path : *paths) {
    auto root = chapter_root_of(fs::path(path));
    // A path with too few levels contributes no root and does not fail the list.
    if (!root) continue;
    // DISTINCT only removes equal file paths, while many files share one root. Roots are compared
    // with same_path instead of plain equality, and the spelling met first is the one kept.
    if (std::ranges::none_of(roots, [&](const fs::path& r) { return same_path(r, *root); })) {
      roots.push_back(std::move(*root));
    }
  }
  return roots;
}

// ---- Trims ----

std::expected<std::optional<Trim>, LibraryError> read_trim(db::Connection& c, std::string_view recording_id) {
  // No stored trim is an empty optional, which racing_lap_coverage_of reads as the whole length of
  // the recording.
  return optional_row<Trim>(c, "SELECT recording_id, trim_start_s, trim_end_s FROM trims WHERE recording_id = ?1",
                            {recording_id}, [](const db::Row& row) -> std::expected<Trim, db::Error> {
                              auto cols = row.columns<std::string, double, double>();
                              if (!cols) return std::unexpected(std::move(cols.error()));
                              return std::make_from_tuple<Trim>(std::move(*cols));
                            });
}

std::expected<void, LibraryError> save_trim(db::Connection& c, std::string_view recording_id, double start_s,
                                            double end_s) {
  // SQLite stores NaN as NULL, so the numbers are refused before the statement runs. Whether the
  // start lies before the end is left to the caller.
  if (auto ok = refuse_non_finite({{"trim_start_s", start_s}, {"trim_end_s", end_s}}); !ok) return ok;
  // One row is kept per recording, so a second save replaces both ends. The update sets updated_at
  // itself because a column default applies only to inserted rows.
  auto done = c.execute(
      "INSERT INTO trims (recording_id, trim_start_s, trim_end_s) VALUES (?1, ?2, ?3) ON CONFLICT(recording_id) DO "
      "UPDATE SET trim_start_s = excluded.trim_start_s, trim_end_s = excluded.trim_end_s, updated_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ','now')",
      {recording_id, start_s, end_s});
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

// ---- Alignments ----

std::expected<std::optional<Alignment>, LibraryError> read_alignment(db::Connection& c, std::string_view recording_id,
                                                                     std::string_view session_id) {
  // The conflict target in save_alignment needs a unique key on these two columns, so at most one
  // row can match.
  return optional_row<Alignment>(
      c, query_text(kAlignmentColumns, " FROM alignments WHERE recording_id = ?1 AND session_id = ?2"),
      {recording_id, session_id}, read_alignment_row);
}

std::expected<std::vector<Alignment>, LibraryError> list_recording_alignments(db::Connection& c,
                                                                              std::string_view recording_id) {
  // The alignment changed longest ago comes first; saving or confirming one moves it towards the
  // end.
  return all_rows(c, query_text(kAlignmentColumns, " FROM alignments WHERE recording_id = ?1 ORDER BY updated_at"),
                  {recording_id}, read_alignment_row);
}

std::expected<std::vector<std::pair<Alignment, Recording>>, LibraryError> list_session_videos(
    db::Connection& c, std::string_view session_id) {
  auto alignments = all_rows(
      c, query_text(kAlignmentColumns, " FROM alignments WHERE session_id = ?1 ORDER BY updated_at"), {session_id},
      read_alignment_row);
  if (!alignments) return std::unexpected(std::move(alignments.error()));
  std::vector<std::pair<Alignment, Recording>> out;
  for (Alignment& alignment : *alignments) {
    auto recording = read_recording(c, alignment.recording_id);
    if (!recording) return std::unexpected(std::move(recording.error()));
    // An alignment whose recording is missing is left out here, whereas
    // read_confirmed_session_video treats the same state as an error. The alignment is moved only
    // now because its recording_id was needed for the lookup.
    if (*recording) out.emplace_back(std::move(alignment), std::move(**recording));
  }
  return out;
}

std::expected<Alignment, LibraryError> save_alignment(db::Connection& c, std::string_view recording_id,
                                                      std::string_view session_id, std::span<const Anchor> anchors,
                                                      std::string_view method, std::optional<double> confidence,
                                                      const std::optional<json::JsonValue>& reliability) {
  // Written to text before any query, so sync points that cannot be stored end the call with the
  // old row intact.
  auto anchors_text = json::to_stored_json(std::vector<Anchor>(anchors.begin(), anchors.end()));
  if (!anchors_text) return std::unexpected(LibraryError::schema("anchors: " + anchors_text.error().message));
  // A motion peak without a second peak is unbounded: positive infinity is a confidence, the
  // other values that are not finite are not.
  if (confidence && !(*confidence > 0 && std::isinf(*confidence))) {
    // NaN and negative infinity both get here, since neither is greater than zero, and are refused
    // under the name confidence. A finite value such as 3.5 also gets here and passes.
    if (auto ok = refuse_non_finite({{"confidence", *confidence}}); !ok) return std::unexpected(ok.error());
  }
  std::optional<std::string> reliability_text;
  // Without a reliability the column becomes NULL, which read_alignment_row turns back into an
  // empty optional.
  if (reliability) reliability_text = json::write_value(*reliability);
  auto existing = read_alignment(c, recording_id, session_id);
  if (!existing) return std::unexpected(std::move(existing.error()));
  // A saved pair keeps its id: the existing one is passed again, and the update branch below does
  // not assign the id column.
  const std::string id = *existing ? (*existing)->id : to_string(new_uuid_v4());
  // Both branches clear the confirmation, so new sync points never inherit the approval given to
  // earlier ones. confirm_alignment_row has to be called again after each save before the video
  // counts towards coverage.
  auto done = c.execute(
      "INSERT INTO alignments (id, recording_id, session_id, anchors, method, confidence, reliability, confirmed_at, "
      "confirmed_by_device) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL, NULL) ON CONFLICT(recording_id, session_id) DO "
      "UPDATE SET anchors = excluded.anchors, method = excluded.method, confidence = excluded.confidence, "
      "reliability = excluded.reliability, confirmed_at = NULL, confirmed_by_device = NULL, updated_at = "
      "strftime('%Y-%m-%dT%H:%M:%fZ','now')",
      {id, recording_id, session_id, *anchors_text, method, confidence, reliability_text});
  if (!done) return std::unexpected(std::move(done.error()));
  // Read back so that the caller gets the row as stored, including the updated_at set by the
  // database.
  auto stored = read_alignment(c, recording_id, session_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(LibraryError::schema("the alignment was not written"));
  return std::move(**stored);
}

std::expected<Alignment, LibraryError> confirm_alignment_row(db::Connection& c, std::string_view recording_id,
                                                             std::string_view session_id, std::string_view device_id) {
  // SQLite keeps 'now' fixed within one statement step, so confirmed_at and updated_at get the
  // same time. Confirming a second time replaces both the time and the device.
  auto changed = c.execute(
      "UPDATE alignments SET confirmed_at = strftime('%Y-%m-%dT%H:%M:%fZ','now'), confirmed_by_device = ?3, "
      "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') WHERE recording_id = ?1 AND session_id = ?2",
      {recording_id, session_id, device_id});
  if (!changed) return std::unexpected(std::move(changed.error()));
  // An update that matches no row succeeds in SQL, so the count is what reveals a missing
  // alignment.
  if (*changed == 0) return std::unexpected(LibraryError::schema("no alignment to confirm"));
  auto stored = read_alignment(c, recording_id, session_id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(LibraryError::schema("the alignment was not read back"));
  return std::move(**stored);
}

std::expected<bool, LibraryError> delete_alignment(db::Connection& c, std::string_view recording_id,
                                                   std::string_view session_id) {
  auto removed = c.execute("DELETE FROM alignments WHERE recording_id = ?1 AND session_id = ?2",
                           {recording_id, session_id});
  if (!removed) return std::unexpected(std::move(removed.error()));
  // False means that there was no such alignment. The recording, its chapters and its trim stay as
  // they are.
  return *removed > 0;
}

std::expected<std::optional<SessionVideo>, LibraryError> read_confirmed_session_video(db::Connection& c,
                                                                                      std::string_view session_id) {
  // The timestamps are fixed-width text with the largest unit first, so sorting them as text sorts
  // them by time. When several videos are confirmed for the session, the latest confirmation wins.
  auto alignment = optional_row<Alignment>(
      c,
      query_text(kAlignmentColumns,
                 " FROM alignments WHERE session_id = ?1 AND confirmed_at IS NOT NULL ORDER BY confirmed_at DESC LIMIT 1"),
      {session_id}, read_alignment_row);
  if (!alignment) return std::unexpected(std::move(alignment.error()));
  if (!*alignment) return std::optional<SessionVideo>();
  auto recording = read_recording(c, (*alignment)->recording_id);
  if (!recording) return std::unexpected(std::move(recording.error()));
  // Having no confirmed alignment is a normal empty answer, but a confirmed one that points to no
  // recording is reported as an error.
  if (!*recording) return std::unexpected(LibraryError::schema("alignment without a recording"));
  auto chapters = list_recording_chapters(c, (*recording)->id);
  if (!chapters) return std::unexpected(std::move(chapters.error()));
  return SessionVideo{std::move(**alignment), std::move(**recording), std::move(*chapters)};
}

// ---- Coverage ----

std::optional<VideoCoverage> racing_lap_coverage_of(const Alignment& alignment, double duration_s,
                                                    const std::optional<Trim>& trim, bool chapters_on_disk,
                                                    std::span<const LapFacts> laps) {
  if (!coverage_can_be_told(alignment, chapters_on_disk)) return std::nullopt;
  // A trim replaces both ends of the window together. Its times are in seconds of the video, as is
  // duration_s, and not in session time.
  const double window_start = trim ? trim->trim_start_s : 0.0;
  const double window_end = trim ? trim->trim_end_s : duration_s;
  // The laps' spans from the session's start, and which are racing.
  std::vector<alignment::TimeSpan> racing;
  double start = 0.0;
  // Every lap moves the clock on, racing or not, so the laps must be complete and in driving
  // order. An "out" lap of 90000 ms followed by racing laps of 60000 and 61500 ms gives the racing
  // spans 90 to 150 and 150 to 211.5, and a session end of 211.5.
  for (const LapFacts& lap : laps) {
    const double end = start + static_cast<double>(lap.lap_time_ms) / 1000.0;
    if (lap.lap_type == "racing") racing.push_back({start, end});
    start = end;
  }
  const double session_end = start;
  // The sync points carry the video window over to session time, so that it can be compared with
  // the lap spans.
  const auto span = alignment::session_span_of_video(alignment.anchors, window_start, window_end, session_end);
  return alignment::racing_lap_coverage(span, racing);
}

std::expected<std::optional<VideoCoverage>, LibraryError> compute_video_coverage(
    db::Connection& c, const Alignment& alignment, const Recording& recording,
    std::span<const RecordingChapter> chapters) {
  // The test for an empty list is needed because none_of is true for no elements, and a recording
  // without chapters would otherwise count as fully on disk.
  const bool chapters_on_disk =
      !chapters.empty() && std::ranges::none_of(chapters, [](const RecordingChapter& ch) { return !ch.on_disk; });
  // Leaves before the trim and lap queries when their result could not be used.
  if (!coverage_can_be_told(alignment, chapters_on_disk)) return std::optional<VideoCoverage>();
  auto trim = read_trim(c, recording.id);
  if (!trim) return std::unexpected(std::move(trim.error()));
  // The order matters because racing_lap_coverage_of finds each lap's start by adding up the laps
  // before it. The two columns are unpacked into LapFacts by position.
  auto laps = all_rows(c, "SELECT lap_time_ms, lap_type FROM laps WHERE session_id = ?1 ORDER BY lap_number",
                       {alignment.session_id}, [](const db::Row& row) -> std::expected<LapFacts, db::Error> {
                         auto cols = row.columns<std::int64_t, std::string>();
                         if (!cols) return std::unexpected(std::move(cols.error()));
                         return std::make_from_tuple<LapFacts>(std::move(*cols));
                       });
  if (!laps) return std::unexpected(std::move(laps.error()));
  return racing_lap_coverage_of(alignment, recording.duration_s, *trim, chapters_on_disk, *laps);
}

std::expected<VideoCoverage, LibraryError> session_video_coverage(db::Connection& c, std::string_view session_id) {
  auto video = read_confirmed_session_video(c, session_id);
  if (!video) return std::unexpected(std::move(video.error()));
  // A session without a confirmed video and one whose coverage cannot be told both come out as
  // None. A caller that needs to see the second case has to use alignment_coverage, which returns
  // an empty optional for it.
  if (!*video) return VideoCoverage::None;
  auto coverage = compute_video_coverage(c, (*video)->alignment, (*video)->recording, (*video)->chapters);
  if (!coverage) return std::unexpected(std::move(coverage.error()));
  return coverage->value_or(VideoCoverage::None);
}

std::expected<std::optional<VideoCoverage>, LibraryError> alignment_coverage(db::Connection& c,
                                                                             std::string_view session_id,
                                                                             std::string_view recording_id) {
  // The session comes first in this function's parameters but second in read_alignment. Both are
  // string views, so a swapped pair would compile and simply find no row.
  auto alignment = read_alignment(c, recording_id, session_id);
  if (!alignment) return std::unexpected(std::move(alignment.error()));
  if (!*alignment) return std::optional<VideoCoverage>();
  auto recording = read_recording(c, recording_id);
  if (!recording) return std::unexpected(std::move(recording.error()));
  if (!*recording) return std::optional<VideoCoverage>();
  auto chapters = list_recording_chapters(c, recording_id);
  if (!chapters) return std::unexpected(std::move(chapters.error()));
  // An unconfirmed alignment is passed on as well and gives an empty optional there, as does a
  // chapter that is not on disk.
  return compute_video_coverage(c, **alignment, **recording, *chapters);
}

}  // namespace corvale_core::library
