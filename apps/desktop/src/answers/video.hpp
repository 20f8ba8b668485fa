#pragma once

// The records of the session picker and the video commands: the library's sessions as
// list_sessions lists them, the reliability of a video sync estimate, the recordings with their
// links to sessions, chapters, alignments and pictures, and a video import from plan to result.
//
// Every record but the sync estimate is written with json::to_json, members in the order below;
// every member is written, an absent value as null, a float that is not finite as null, an empty
// list as an empty array. The sync estimate is built as a JSON value (encode_sync_estimate),
// whose objects list their members in byte order of the keys.

#include <cmath>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "alignment.hpp"
#include "answers/shared_records.hpp"
#include "base/json/json.hpp"
#include "landmarks.hpp"
#include "library/video.hpp"

namespace corvale_desktop::answers {

namespace json = corvale_core::json;

// ---- list_sessions --------------------------------------------------------------------------------

// One session of the library as the pickers list it; the same members open a RecordingCandidate.
struct LocalSessionRow {
  std::string id;
  std::string name;
  std::string session_date;
  std::optional<std::string> session_time;
  std::string track_name;
  std::optional<std::string> track_short_name;
  std::optional<std::string> pilot;
  std::int64_t lap_count = 0;
  std::optional<std::int64_t> best_lap_time_ms;
  std::string sync_state;  // the stored word
  std::optional<std::string> cloud_id;
  std::optional<std::string> device_id;
  // How far the library's videos cover the session.
  corvale_core::alignment::Coverage video = corvale_core::alignment::Coverage::None;

  friend bool operator==(const LocalSessionRow&, const LocalSessionRow&) = default;
};

constexpr auto json_record(json::For<LocalSessionRow>) {
  using R = LocalSessionRow;
  using json::field;
  return json::record<R>(
      "LocalSessionRow", field("id", &R::id), field("name", &R::name), field("session_date", &R::session_date),
      field("session_time", &R::session_time), field("track_name", &R::track_name),
      field("track_short_name", &R::track_short_name), field("pilot", &R::pilot), field("lap_count", &R::lap_count),
      field("best_lap_time_ms", &R::best_lap_time_ms), field("sync_state", &R::sync_state),
      field("cloud_id", &R::cloud_id), field("device_id", &R::device_id), field("video", &R::video));
}

// ---- the reliability of a sync estimate --------------------------------------------------------------

// What the comparison of the camera's GPS with the session's found.
struct GpsSyncFacts {
  double coarse_offset_s = 0.0;
  double dop_max = 0.0;
  std::uint64_t jumps = 0;
  std::uint64_t lap_count = 0;
  double lap_offset_scatter_frames = 0.0;
  double longest_gap_s = 0.0;
  double median_track_m = 0.0;
  double offset_s = 0.0;
  double p99_track_m = 0.0;
  std::uint64_t repeats = 0;
  std::uint64_t samples = 0;
  std::uint64_t used = 0;

  friend bool operator==(const GpsSyncFacts&, const GpsSyncFacts&) = default;
};

constexpr auto json_record(json::For<GpsSyncFacts>) {
  using R = GpsSyncFacts;
  using json::field;
  return json::record<R>(
      "GpsSyncFacts", field("coarse_offset_s", &R::coarse_offset_s), field("dop_max", &R::dop_max),
      field("jumps", &R::jumps), field("lap_count", &R::lap_count),
      field("lap_offset_scatter_frames", &R::lap_offset_scatter_frames), field("longest_gap_s", &R::longest_gap_s),
      field("median_track_m", &R::median_track_m), field("offset_s", &R::offset_s),
      field("p99_track_m", &R::p99_track_m), field("repeats", &R::repeats), field("samples", &R::samples),
      field("used", &R::used));
}

// The peak ratio of a motion correlation: a finite ratio as a number, positive infinity (no
// second peak) as "unbounded"; NaN and negative infinity cannot be written.
struct PeakRatioCodec {
  static constexpr json::Missing missing = json::Missing::error;
  static constexpr std::string_view kRefusal = "expected a finite number or positive infinity";
  template <class Out>
  static void write(Out& out, double value) {
    if (std::isfinite(value)) {
      out.real(value);
    } else if (value > 0) {
      out.string("unbounded");
    } else {
      out.fail(std::string(kRefusal));
      out.null_value();
    }
  }
  static bool absent(double) { return false; }
};

// What the comparison of the camera's motion with the session's found.
struct MotionSyncFacts {
  double accel_offset_s = 0.0;
  double agreement_frames = 0.0;
  double course_offset_s = 0.0;
  double drift_frames = 0.0;
  double overlap_s = 0.0;
  double peak_ratio = 0.0;
  double window_scatter_frames = 0.0;
  std::uint64_t windows = 0;

  friend bool operator==(const MotionSyncFacts&, const MotionSyncFacts&) = default;
};

constexpr auto json_record(json::For<MotionSyncFacts>) {
  using R = MotionSyncFacts;
  using json::field;
  return json::record<R>("MotionSyncFacts", field("accel_offset_s", &R::accel_offset_s),
                         field("agreement_frames", &R::agreement_frames), field("course_offset_s", &R::course_offset_s),
                         field("drift_frames", &R::drift_frames), field("overlap_s", &R::overlap_s),
                         field("peak_ratio", &R::peak_ratio).with_codec<PeakRatioCodec>(),
                         field("window_scatter_frames", &R::window_scatter_frames), field("windows", &R::windows));
}

// The measurements of a sync estimate, kept with the alignment as its reliability.
struct SyncEstimate {
  std::optional<double> combination_frames;  // GPS offset minus motion offset; none when not measured
  std::optional<double> frame_rate;
  std::optional<GpsSyncFacts> gps;        // none without a GPS result
  SyncMethod method = SyncMethod::manual;  // the method the estimate chose
  std::optional<MotionSyncFacts> motion;  // none without a motion result
  std::vector<SyncSentence> rejected;     // each method turned down, with the reason

  friend bool operator==(const SyncEstimate&, const SyncEstimate&) = default;
};

constexpr auto json_record(json::For<SyncEstimate>) {
  using R = SyncEstimate;
  using json::field;
  return json::record<R>("SyncEstimate", field("combination_frames", &R::combination_frames),
                         field("frame_rate", &R::frame_rate), field("gps", &R::gps), field("method", &R::method),
                         field("motion", &R::motion), field("rejected", &R::rejected));
}

// The estimate as a JSON value, or the sentence with which a command that stores or answers it
// fails: "The sync reliability could not be encoded: " and the reason.
std::expected<json::JsonValue, std::string> encode_sync_estimate(const SyncEstimate& estimate);

// ---- recordings --------------------------------------------------------------------------------

// A session linked to a recording.
struct LinkedSession {
  std::string session_id;
  std::string track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::string session_date;
  std::optional<std::string> session_time;
  std::optional<std::string> gps_start_utc;
  std::optional<std::string> zone;
  bool confirmed = false;  // the alignment is confirmed
  std::uint64_t anchors = 0;

  friend bool operator==(const LinkedSession&, const LinkedSession&) = default;
};

constexpr auto json_record(json::For<LinkedSession>) {
  using R = LinkedSession;
  using json::field;
  return json::record<R>("LinkedSession", field("session_id", &R::session_id), field("track_name", &R::track_name),
                         field("track_city", &R::track_city), field("track_short_name", &R::track_short_name),
                         field("session_date", &R::session_date), field("session_time", &R::session_time),
                         field("gps_start_utc", &R::gps_start_utc), field("zone", &R::zone),
                         field("confirmed", &R::confirmed), field("anchors", &R::anchors));
}

// One recording of the library.
struct RecordingEntry {
  std::string id;
  std::string camera_model;
  std::optional<std::string> camera_serial;
  std::optional<std::string> recorded_at;
  double duration_s = 0.0;
  std::int64_t size_bytes = 0;  // of all its chapter files
  bool on_disk = false;         // its files are in the video folder
  std::uint64_t chapter_count = 0;
  std::vector<std::string> chapter_names;  // in chapter order
  std::vector<std::string> sessions;       // ids of the linked sessions
  std::vector<LinkedSession> linked_sessions;

  friend bool operator==(const RecordingEntry&, const RecordingEntry&) = default;
};

constexpr auto json_record(json::For<RecordingEntry>) {
  using R = RecordingEntry;
  using json::field;
  return json::record<R>("RecordingEntry", field("id", &R::id), field("camera_model", &R::camera_model),
                         field("camera_serial", &R::camera_serial), field("recorded_at", &R::recorded_at),
                         field("duration_s", &R::duration_s), field("size_bytes", &R::size_bytes),
                         field("on_disk", &R::on_disk), field("chapter_count", &R::chapter_count),
                         field("chapter_names", &R::chapter_names), field("sessions", &R::sessions),
                         field("linked_sessions", &R::linked_sessions));
}

// An element of recordings_for_session: the recording's members, then three of its own.
struct SessionRecording {
  RecordingEntry recording;
  double overlap_s = 0.0;
  std::optional<double> offset_s;  // recording start minus session start; none when either is unknown
  bool same_driver = false;

  friend bool operator==(const SessionRecording&, const SessionRecording&) = default;
};

constexpr auto json_record(json::For<SessionRecording>) {
  using R = SessionRecording;
  using json::field;
  return json::record<R>("SessionRecording", field("recording", &R::recording).inlined(),
                         field("overlap_s", &R::overlap_s), field("offset_s", &R::offset_s),
                         field("same_driver", &R::same_driver));
}

// An element of session_recordings.
struct SessionRecordingLink {
  RecordingEntry recording;
  bool confirmed = false;
  std::uint64_t anchors = 0;

  friend bool operator==(const SessionRecordingLink&, const SessionRecordingLink&) = default;
};

constexpr auto json_record(json::For<SessionRecordingLink>) {
  using R = SessionRecordingLink;
  return json::record<R>("SessionRecordingLink", json::field("recording", &R::recording),
                         json::field("confirmed", &R::confirmed), json::field("anchors", &R::anchors));
}

enum class VideoStatusKind : std::uint8_t { synced, attached };

// "synced" or "attached".
std::string_view to_text(VideoStatusKind kind);

// An element of session_video_statuses: a session with at least one alignment, by its best one.
struct SessionVideoStatus {
  std::string session_id;
  VideoStatusKind kind = VideoStatusKind::attached;  // synced: at least one alignment is confirmed
  std::string recording_id;
  bool on_disk = false;  // the recording has chapters and all of them are on disk
  std::uint32_t synced_count = 0;
  std::optional<corvale_core::alignment::Coverage> coverage;  // for synced only

  friend bool operator==(const SessionVideoStatus&, const SessionVideoStatus&) = default;
};

constexpr auto json_record(json::For<SessionVideoStatus>) {
  using R = SessionVideoStatus;
  using json::field;
  return json::record<R>("SessionVideoStatus", field("session_id", &R::session_id), field("kind", &R::kind),
                         field("recording_id", &R::recording_id), field("on_disk", &R::on_disk),
                         field("synced_count", &R::synced_count), field("coverage", &R::coverage));
}

struct ChapterEntry {
  std::int64_t chapter_no = 0;
  std::optional<std::string> url;  // where the page loads the chapter's file
  double start_s = 0.0;            // within the recording
  double duration_s = 0.0;
  bool on_disk = false;

  friend bool operator==(const ChapterEntry&, const ChapterEntry&) = default;
};

constexpr auto json_record(json::For<ChapterEntry>) {
  using R = ChapterEntry;
  using json::field;
  return json::record<R>("ChapterEntry", field("chapter_no", &R::chapter_no), field("url", &R::url),
                         field("start_s", &R::start_s), field("duration_s", &R::duration_s),
                         field("on_disk", &R::on_disk));
}

struct AlignmentEntry {
  std::string session_id;
  std::vector<corvale_core::Anchor> anchors;  // in stored order
  std::string method;                         // the stored word
  std::optional<std::string> confirmed_at;    // none while unconfirmed
  json::JsonValue reliability;                // as stored (a sync estimate); null when none

  friend bool operator==(const AlignmentEntry&, const AlignmentEntry&) = default;
};

constexpr auto json_record(json::For<AlignmentEntry>) {
  using R = AlignmentEntry;
  using json::field;
  return json::record<R>("AlignmentEntry", field("session_id", &R::session_id), field("anchors", &R::anchors),
                         field("method", &R::method), field("confirmed_at", &R::confirmed_at),
                         field("reliability", &R::reliability));
}

struct PictureSession {
  std::string session_id;
  std::optional<std::string> url;  // the session's start-finish picture

  friend bool operator==(const PictureSession&, const PictureSession&) = default;
};

constexpr auto json_record(json::For<PictureSession>) {
  using R = PictureSession;
  return json::record<R>("PictureSession", json::field("session_id", &R::session_id), json::field("url", &R::url));
}

// An element of video_pictures.
struct RecordingPictures {
  std::string recording_id;
  std::optional<std::string> beginning_url;
  std::vector<PictureSession> sessions;  // one per linked session

  friend bool operator==(const RecordingPictures&, const RecordingPictures&) = default;
};

constexpr auto json_record(json::For<RecordingPictures>) {
  using R = RecordingPictures;
  return json::record<R>("RecordingPictures", json::field("recording_id", &R::recording_id),
                         json::field("beginning_url", &R::beginning_url), json::field("sessions", &R::sessions));
}

// ---- video import -------------------------------------------------------------------------------

// A session that a recording found on a card may belong to.
struct ImportCandidate {
  std::string id;
  std::string track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::string session_date;
  std::optional<std::string> session_time;
  double overlap_s = 0.0;
  std::optional<double> offset_s;  // none when not known
  double length_s = 0.0;           // the total of the session's lap times
  bool same_driver = false;
  bool start_known = false;  // the start instant is known from GPS time
  std::optional<std::string> zone;
  std::optional<std::string> gps_start_utc;
  std::optional<std::string> start_utc;
  std::optional<std::string> driver;
  std::optional<std::string> device_id;

  friend bool operator==(const ImportCandidate&, const ImportCandidate&) = default;
};

constexpr auto json_record(json::For<ImportCandidate>) {
  using R = ImportCandidate;
  using json::field;
  return json::record<R>(
      "ImportCandidate", field("id", &R::id), field("track_name", &R::track_name), field("track_city", &R::track_city),
      field("track_short_name", &R::track_short_name), field("session_date", &R::session_date),
      field("session_time", &R::session_time), field("overlap_s", &R::overlap_s), field("offset_s", &R::offset_s),
      field("length_s", &R::length_s), field("same_driver", &R::same_driver), field("start_known", &R::start_known),
      field("zone", &R::zone), field("gps_start_utc", &R::gps_start_utc), field("start_utc", &R::start_utc),
      field("driver", &R::driver), field("device_id", &R::device_id));
}

struct HeldSession {
  std::string session_id;
  std::string track_name;
  std::string session_date;
  std::optional<std::string> session_time;
  bool confirmed = false;
  std::uint64_t anchors = 0;

  friend bool operator==(const HeldSession&, const HeldSession&) = default;
};

constexpr auto json_record(json::For<HeldSession>) {
  using R = HeldSession;
  using json::field;
  return json::record<R>("HeldSession", field("session_id", &R::session_id), field("track_name", &R::track_name),
                         field("session_date", &R::session_date), field("session_time", &R::session_time),
                         field("confirmed", &R::confirmed), field("anchors", &R::anchors));
}

// The library's copy of a recording found on a card.
struct HeldRecording {
  std::string recording_id;
  std::string imported_at;
  std::vector<HeldSession> sessions;

  friend bool operator==(const HeldRecording&, const HeldRecording&) = default;
};

constexpr auto json_record(json::For<HeldRecording>) {
  using R = HeldRecording;
  return json::record<R>("HeldRecording", json::field("recording_id", &R::recording_id),
                         json::field("imported_at", &R::imported_at), json::field("sessions", &R::sessions));
}

// One recording found on a card, as the import plan lists it.
struct PlannedRecording {
  std::string key;  // names the recording in the progress events and results
  std::optional<std::string> camera_serial;
  std::string camera_model;
  std::optional<std::string> recorded_at;
  double duration_s = 0.0;
  std::uint64_t size_bytes = 0;
  std::uint64_t chapter_count = 0;
  bool complete = false;  // every chapter was found
  std::string codec;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double frame_rate = 0.0;
  std::vector<std::string> file_names;  // in chapter order
  std::optional<std::string> driver_name;
  bool probably_here = false;
  std::optional<HeldRecording> held;  // none when the library does not hold it
  std::vector<std::string> paths;     // on the card
  std::vector<ImportCandidate> candidates;

  friend bool operator==(const PlannedRecording&, const PlannedRecording&) = default;
};

constexpr auto json_record(json::For<PlannedRecording>) {
  using R = PlannedRecording;
  using json::field;
  return json::record<R>(
      "PlannedRecording", field("key", &R::key), field("camera_serial", &R::camera_serial),
      field("camera_model", &R::camera_model), field("recorded_at", &R::recorded_at),
      field("duration_s", &R::duration_s), field("size_bytes", &R::size_bytes),
      field("chapter_count", &R::chapter_count), field("complete", &R::complete), field("codec", &R::codec),
      field("width", &R::width), field("height", &R::height), field("frame_rate", &R::frame_rate),
      field("file_names", &R::file_names), field("driver_name", &R::driver_name),
      field("probably_here", &R::probably_here), field("held", &R::held), field("paths", &R::paths),
      field("candidates", &R::candidates));
}

// A card file that the plan left out.
struct SkippedFile {
  std::string path;
  std::string reason;

  friend bool operator==(const SkippedFile&, const SkippedFile&) = default;
};

constexpr auto json_record(json::For<SkippedFile>) {
  return json::record<SkippedFile>("SkippedFile", json::field("path", &SkippedFile::path),
                                   json::field("reason", &SkippedFile::reason));
}

enum class VideoImportPhase : std::uint8_t { not_started, checking, copying, done, failed, stopped };

std::string_view to_text(VideoImportPhase phase);

// The payload of "video-import-progress".
struct VideoImportProgress {
  std::string key;
  std::int64_t chapter_no = 0;
  VideoImportPhase phase = VideoImportPhase::not_started;
  std::uint64_t bytes_done = 0;   // of the recording in this pass, over all its files
  std::uint64_t bytes_total = 0;  // the sizes of all the recording's files

  friend bool operator==(const VideoImportProgress&, const VideoImportProgress&) = default;
};

constexpr auto json_record(json::For<VideoImportProgress>) {
  using R = VideoImportProgress;
  using json::field;
  return json::record<R>("VideoImportProgress", field("key", &R::key), field("chapter_no", &R::chapter_no),
                         field("phase", &R::phase), field("bytes_done", &R::bytes_done),
                         field("bytes_total", &R::bytes_total));
}

// Only imported, reattached and already_here link sessions. stopped: the stop came while the
// recording's files were read or copied; not_started: it came before the recording's turn.
enum class VideoImportOutcome : std::uint8_t {
  imported,
  reattached,
  already_here,
  refused,
  failed,
  replaced,
  stopped,
  not_started
};

std::string_view to_text(VideoImportOutcome outcome);

// One recording's result: import_video answers a list, replace_video one.
struct VideoImportResult {
  std::string key;
  VideoImportOutcome outcome = VideoImportOutcome::failed;
  std::optional<std::string> recording_id;  // none when nothing was stored
  std::optional<std::string> error;         // why; none on success
  std::vector<std::string> linked_session_ids;

  friend bool operator==(const VideoImportResult&, const VideoImportResult&) = default;
};

constexpr auto json_record(json::For<VideoImportResult>) {
  using R = VideoImportResult;
  using json::field;
  return json::record<R>("VideoImportResult", field("key", &R::key), field("outcome", &R::outcome),
                         field("recording_id", &R::recording_id), field("error", &R::error),
                         field("linked_session_ids", &R::linked_session_ids));
}

// The answer of plan_video_import: what an import of the chosen card files would do.
struct VideoImportPlan {
  std::vector<PlannedRecording> recordings;  // in key order
  std::vector<std::string> unknown_cameras;  // serials without a driver on their recording's day
  std::uint64_t bytes_needed = 0;            // of the recordings not probably here
  std::uint64_t free_bytes = 0;              // on the drive of the video folder
  std::uint64_t floor_bytes = 0;             // kept free by every video copy
  bool breaches_floor = false;
  std::vector<RecordingEntry> oldest;  // removable recordings, oldest first, when the floor is breached
  std::vector<SkippedFile> skipped;

  friend bool operator==(const VideoImportPlan&, const VideoImportPlan&) = default;
};

constexpr auto json_record(json::For<VideoImportPlan>) {
  using R = VideoImportPlan;
  using json::field;
  return json::record<R>("VideoImportPlan", field("recordings", &R::recordings),
                         field("unknown_cameras", &R::unknown_cameras), field("bytes_needed", &R::bytes_needed),
                         field("free_bytes", &R::free_bytes), field("floor_bytes", &R::floor_bytes),
                         field("breaches_floor", &R::breaches_floor), field("oldest", &R::oldest),
                         field("skipped", &R::skipped));
}

// A stored session that a stored recording may belong to: the session's row members, then ten
// of its own.
struct RecordingCandidate {
  LocalSessionRow session;
  double overlap_s = 0.0;
  std::optional<double> offset_s;  // none when not known
  double length_s = 0.0;           // the total of the session's lap times
  bool same_driver = false;
  bool start_known = false;
  std::optional<std::string> zone;
  std::optional<std::string> gps_start_utc;
  std::optional<std::string> start_utc;
  std::optional<std::string> track_city;
  std::optional<std::string> driver;

  friend bool operator==(const RecordingCandidate&, const RecordingCandidate&) = default;
};

constexpr auto json_record(json::For<RecordingCandidate>) {
  using R = RecordingCandidate;
  using json::field;
  return json::record<R>("RecordingCandidate", field("session", &R::session).inlined(),
                         field("overlap_s", &R::overlap_s), field("offset_s", &R::offset_s),
                         field("length_s", &R::length_s), field("same_driver", &R::same_driver),
                         field("start_known", &R::start_known), field("zone", &R::zone),
                         field("gps_start_utc", &R::gps_start_utc), field("start_utc", &R::start_utc),
                         field("track_city", &R::track_city), field("driver", &R::driver));
}

// ---- recording detail and alignment estimate ---------------------------------------------------------

// Everything the recording screen draws from: the chapters to play, the played part, the sessions
// it is tied to and may belong to, and the camera's driver on the recording's day.
struct RecordingDetail {
  RecordingEntry recording;
  double frame_rate = 0.0;
  std::vector<ChapterEntry> chapters;  // in chapter order
  double trim_start_s = 0.0;           // 0 without a trim
  double trim_end_s = 0.0;             // the recording's length without a trim
  std::vector<AlignmentEntry> alignments;  // oldest change first
  std::vector<RecordingCandidate> candidates;  // best first
  std::optional<std::string> driver_name;

  friend bool operator==(const RecordingDetail&, const RecordingDetail&) = default;
};

constexpr auto json_record(json::For<RecordingDetail>) {
  using R = RecordingDetail;
  using json::field;
  return json::record<R>("RecordingDetail", field("recording", &R::recording), field("frame_rate", &R::frame_rate),
                         field("chapters", &R::chapters), field("trim_start_s", &R::trim_start_s),
                         field("trim_end_s", &R::trim_end_s), field("alignments", &R::alignments),
                         field("candidates", &R::candidates), field("driver_name", &R::driver_name));
}

// The proposed sync points of a recording and a session, in the forms set_alignment stores, with
// the sentences that explain them. Without an estimate: no sync points, method and reliability null.
struct AlignmentEstimate {
  std::vector<corvale_core::Anchor> anchors;
  std::optional<SyncMethod> method;
  json::JsonValue reliability;  // the sync estimate's JSON; null without an estimate
  std::vector<std::string> sentences;

  friend bool operator==(const AlignmentEstimate&, const AlignmentEstimate&) = default;
};

constexpr auto json_record(json::For<AlignmentEstimate>) {
  using R = AlignmentEstimate;
  using json::field;
  return json::record<R>("AlignmentEstimate", field("anchors", &R::anchors), field("method", &R::method),
                         field("reliability", &R::reliability), field("sentences", &R::sentences));
}

// ---- Chapters of the session video answer ---------------------------------------------------------

// A chapter's file on this computer.
struct ChapterFile {
  std::filesystem::path path;
  corvale_core::library::RecordingChapter chapter;
};

// One {"duration_s", "start_s", "url"} per file, in the given order: the chapter's length and start
// within the recording (null when not finite) and the file's media URL.
json::JsonArray chapter_media_entries(std::span<const ChapterFile> files);

}  // namespace corvale_desktop::answers

namespace corvale_desktop::video {

// The log target of the recording, picture and frame commands.
inline constexpr std::string_view kVideoLogTarget = "corvale_desktop::commands::video";

}  // namespace corvale_desktop::video

namespace corvale_desktop {

// The address under which the web view reaches the "media" scheme.
inline constexpr std::string_view kMediaBaseAddress = "media://localhost/";

// The URL of a library file: the path with backslashes as "/", every byte but ASCII letters, digits and
// "-._~/" percent-encoded (upper-case hex), leading "/" removed, after the media base address.
std::string media_url_for_path(const std::filesystem::path& file);

}  // namespace corvale_desktop
