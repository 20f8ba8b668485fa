#pragma once

// The library's record of camera videos: one row per recording (one camera take), one per chapter
// file of a recording, at most one alignment per recording and session (how the video's time maps to
// the session's), and at most one trim per recording (the part of the video that is kept). It also
// answers how much of a session's racing laps a confirmed video covers, and which folders hold the
// chapter files (the chapter roots that the "media" scheme may serve).
//
// Every operation runs on the connection that the caller holds under the library lock and keeps no
// state. Storing and removing a recording each run in one transaction; an alignment is written as
// separate statements. Numbers that are not finite are refused when a record is saved: the stored
// sync points are JSON, which has no form for them, and one such row would make every later read of
// the session's videos fail.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "alignment.hpp"
#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/json/value.hpp"
#include "landmarks.hpp"

namespace corvale_core::library {

using db::LibraryError;

struct Recording {
  std::string id;
  std::optional<std::string> camera_serial;
  std::optional<std::string> camera_model;
  std::optional<std::string> firmware;
  std::optional<std::int64_t> file_number;
  std::optional<std::string> recorded_at;
  std::string codec;
  std::int64_t width = 0;
  std::int64_t height = 0;
  double frame_rate = 0.0;
  double duration_s = 0.0;
  std::int64_t size_bytes = 0;
  std::string created_at;  // set by the table when the row is written

  friend bool operator==(const Recording&, const Recording&) = default;
};

struct RecordingChapter {
  std::string id;
  std::string recording_id;
  std::int64_t chapter_no = 0;
  std::string file_hash;
  std::string original_filename;
  std::optional<std::string> library_path;
  double offset_s = 0.0;
  double duration_s = 0.0;
  std::int64_t size_bytes = 0;
  bool on_disk = false;

  friend bool operator==(const RecordingChapter&, const RecordingChapter&) = default;
};

struct Alignment {
  std::string id;
  std::string recording_id;
  std::string session_id;
  std::vector<Anchor> anchors;
  std::string method;  // 'gps', 'motion', 'landmark' or 'manual'
  std::optional<double> confidence;
  std::optional<std::string> confirmed_at;
  std::optional<std::string> confirmed_by_device;
  std::string updated_at;
  std::optional<json::JsonValue> reliability;

  friend bool operator==(const Alignment&, const Alignment&) = default;
};

struct Trim {
  std::string recording_id;
  double trim_start_s = 0.0;
  double trim_end_s = 0.0;

  friend bool operator==(const Trim&, const Trim&) = default;
};

// A session's confirmed video.
struct SessionVideo {
  Alignment alignment;
  Recording recording;
  std::vector<RecordingChapter> chapters;  // in chapter order
};

using VideoCoverage = alignment::Coverage;

// ---- Row readers ----

// The columns, in order, that each row reader below expects (a SELECT list without its FROM), for
// reads elsewhere that pick these rows by other keys.
inline constexpr std::string_view kRecordingColumns =
    "SELECT id, camera_serial, camera_model, firmware, file_number, recorded_at, codec, width, height, frame_rate, "
    "duration_s, size_bytes, created_at";
inline constexpr std::string_view kChapterColumns =
    "SELECT id, recording_id, chapter_no, file_hash, original_filename, library_path, offset_s, duration_s, "
    "size_bytes, on_disk";
inline constexpr std::string_view kAlignmentColumns =
    "SELECT id, recording_id, session_id, anchors, method, confidence, confirmed_at, confirmed_by_device, "
    "updated_at, reliability";

std::expected<Recording, db::Error> read_recording_row(const db::Row& row);
std::expected<RecordingChapter, db::Error> read_chapter_row(const db::Row& row);
// A stored JSON text (sync points, reliability) that does not read fails as a conversion failure
// of its column.
std::expected<Alignment, db::Error> read_alignment_row(const db::Row& row);

// ---- Recordings and chapters ----

std::expected<std::optional<Recording>, LibraryError> read_recording(db::Connection& c, std::string_view id);
// Latest recorded first; recordings without `recorded_at` last.
std::expected<std::vector<Recording>, LibraryError> list_recordings(db::Connection& c);
// Stores the recording and its chapters in one transaction: all or nothing.
std::expected<void, LibraryError> insert_recording(db::Connection& c, const Recording& recording,
                                                   std::span<const RecordingChapter> chapters);
// Removes the recording with its alignments, trim and chapter rows in one transaction (the chapter
// files stay); whether it existed.
std::expected<bool, LibraryError> delete_recording(db::Connection& c, std::string_view id);
std::expected<std::vector<RecordingChapter>, LibraryError> list_recording_chapters(db::Connection& c,
                                                                                   std::string_view recording_id);
std::expected<std::optional<RecordingChapter>, LibraryError> find_chapter_by_hash(db::Connection& c,
                                                                                  std::string_view file_hash);
// An unknown chapter id changes nothing and is no error.
std::expected<void, LibraryError> update_chapter_location(db::Connection& c, std::string_view chapter_id,
                                                          bool on_disk,
                                                          const std::optional<std::string>& library_path);
// The folders three levels above the chapter files, each once in first-seen order; a path too short
// to have one, or whose folder would be a file-system root, gives none.
std::expected<std::vector<std::filesystem::path>, LibraryError> list_chapter_roots(db::Connection& c);

// ---- Trims ----

std::expected<std::optional<Trim>, LibraryError> read_trim(db::Connection& c, std::string_view recording_id);
std::expected<void, LibraryError> save_trim(db::Connection& c, std::string_view recording_id, double start_s,
                                            double end_s);

// ---- Alignments ----

std::expected<std::optional<Alignment>, LibraryError> read_alignment(db::Connection& c,
                                                                     std::string_view recording_id,
                                                                     std::string_view session_id);
// Oldest change first.
std::expected<std::vector<Alignment>, LibraryError> list_recording_alignments(db::Connection& c,
                                                                              std::string_view recording_id);
// The session's alignments with their recordings, oldest change first; an alignment whose recording
// row is gone is left out.
std::expected<std::vector<std::pair<Alignment, Recording>>, LibraryError> list_session_videos(
    db::Connection& c, std::string_view session_id);
// Writes (or replaces) the alignment unconfirmed, keeping an existing one's id; the stored alignment.
std::expected<Alignment, LibraryError> save_alignment(db::Connection& c, std::string_view recording_id,
                                                      std::string_view session_id, std::span<const Anchor> anchors,
                                                      std::string_view method, std::optional<double> confidence,
                                                      const std::optional<json::JsonValue>& reliability);
std::expected<Alignment, LibraryError> confirm_alignment_row(db::Connection& c, std::string_view recording_id,
                                                             std::string_view session_id,
                                                             std::string_view device_id);
std::expected<bool, LibraryError> delete_alignment(db::Connection& c, std::string_view recording_id,
                                                   std::string_view session_id);
// The session's latest confirmed alignment with its recording and chapters.
std::expected<std::optional<SessionVideo>, LibraryError> read_confirmed_session_video(db::Connection& c,
                                                                                      std::string_view session_id);

// ---- Coverage ----

// A session's lap as a coverage reads it.
struct LapFacts {
  std::int64_t lap_time_ms = 0;
  std::string lap_type;
};

// How much of the racing laps of the alignment's session the recording covers, from the
// recording's duration, its trim, whether it has chapters and every one is on disk, and the
// session's laps in lap order; none when it cannot be told (unconfirmed, no or refused sync
// points, chapters missing or not on disk). Reads nothing.
std::optional<VideoCoverage> racing_lap_coverage_of(const Alignment& alignment, double duration_s,
                                                    const std::optional<Trim>& trim, bool chapters_on_disk,
                                                    std::span<const LapFacts> laps);

// How much of the racing laps of the alignment's session the recording covers; none when it cannot be
// told (unconfirmed, no or refused sync points, no chapters, a chapter not on disk).
std::expected<std::optional<VideoCoverage>, LibraryError> compute_video_coverage(
    db::Connection& c, const Alignment& alignment, const Recording& recording,
    std::span<const RecordingChapter> chapters);
// The coverage of the session's confirmed video; none (the value) without one.
std::expected<VideoCoverage, LibraryError> session_video_coverage(db::Connection& c, std::string_view session_id);
std::expected<std::optional<VideoCoverage>, LibraryError> alignment_coverage(db::Connection& c,
                                                                             std::string_view session_id,
                                                                             std::string_view recording_id);

}  // namespace corvale_core::library
