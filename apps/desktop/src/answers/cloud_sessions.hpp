#pragma once

// The answers of the cloud-session commands and the payload of "cloud-download-progress": the
// account's cloud sessions that the library does not hold, the download job's progress and
// results, the cloud's facts for a duplicate review, the sessions that wait for a review and one
// session's sync outcome. Each is written with json::to_json, members in the order below; every
// member is written, an absent value as null, a float that is not finite as null. Identifiers are
// written as the texts the records hold.
//
// Also the guard of the download job's working folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.hpp"
#include "sync_state.hpp"

namespace corvale_desktop::answers {

namespace json = corvale_core::json;

// ---- cloud_sessions_not_here ------------------------------------------------------------------

// One cloud session that the library does not hold.
struct CloudSessionRow {
  std::string cloud_id;
  std::string name;
  std::optional<std::string> original_filename;
  std::string track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::string session_date;  // as the cloud gives it
  std::optional<std::string> session_time;
  std::optional<std::string> start_utc;
  std::optional<std::int32_t> utc_offset_minutes;
  std::optional<std::string> driver;
  std::int64_t lap_count = 0;
  std::optional<std::int64_t> best_lap_ms;
  std::string import_status;
  std::optional<std::string> file_hash;
  std::optional<std::uint64_t> file_size;
  bool downloadable = false;
  std::optional<std::string> reason;  // kNotStoredReason when the cloud keeps no logger file
  bool hidden = false;                // in the hidden set of `cloud_sessions_hidden`

  friend bool operator==(const CloudSessionRow&, const CloudSessionRow&) = default;
};

inline constexpr std::string_view kNotStoredReason = "not_stored";

constexpr auto json_record(json::For<CloudSessionRow>) {
  using R = CloudSessionRow;
  using json::field;
  return json::record<R>(
      "CloudSessionRow", field("cloud_id", &R::cloud_id), field("name", &R::name),
      field("original_filename", &R::original_filename), field("track_name", &R::track_name),
      field("track_city", &R::track_city), field("track_short_name", &R::track_short_name),
      field("session_date", &R::session_date), field("session_time", &R::session_time),
      field("start_utc", &R::start_utc), field("utc_offset_minutes", &R::utc_offset_minutes),
      field("driver", &R::driver), field("lap_count", &R::lap_count), field("best_lap_ms", &R::best_lap_ms),
      field("import_status", &R::import_status), field("file_hash", &R::file_hash),
      field("file_size", &R::file_size), field("downloadable", &R::downloadable), field("reason", &R::reason),
      field("hidden", &R::hidden));
}

struct CloudSessionList {
  std::vector<CloudSessionRow> sessions;  // listing order
  std::uint64_t cloud_total = 0;          // sessions of the account's cloud listing
  std::uint64_t held_here = 0;            // of those, the ones the library holds
  bool complete = false;                  // the listing covered every session of the account
  bool list_capped = false;               // the listing stopped at its bound
  std::optional<bool> trash_purge_enabled;  // none when the cloud's trash state was not read

  friend bool operator==(const CloudSessionList&, const CloudSessionList&) = default;
};

constexpr auto json_record(json::For<CloudSessionList>) {
  using R = CloudSessionList;
  using json::field;
  return json::record<R>("CloudSessionList", field("sessions", &R::sessions), field("cloud_total", &R::cloud_total),
                         field("held_here", &R::held_here), field("complete", &R::complete),
                         field("list_capped", &R::list_capped),
                         field("trash_purge_enabled", &R::trash_purge_enabled));
}

// ---- download_cloud_sessions ------------------------------------------------------------------

enum class CloudDownloadPhase : std::uint8_t { downloading, importing };
std::string_view to_text(CloudDownloadPhase phase);

// The payload of "cloud-download-progress".
struct CloudDownloadProgress {
  std::string cloud_id;
  std::uint64_t index = 0;  // place among the job's sessions
  std::uint64_t total = 0;  // sessions of the job
  std::uint64_t received = 0;  // bytes of this session's file so far (importing: the file's size)
  std::uint64_t expected = 0;  // bytes of this session's file (importing: the file's size)
  std::uint64_t done_bytes = 0;  // bytes of the whole job so far; see add_done_bytes
  std::optional<std::uint64_t> total_bytes;  // none when not known
  CloudDownloadPhase phase = CloudDownloadPhase::downloading;

  friend bool operator==(const CloudDownloadProgress&, const CloudDownloadProgress&) = default;
};

constexpr auto json_record(json::For<CloudDownloadProgress>) {
  using R = CloudDownloadProgress;
  using json::field;
  return json::record<R>("CloudDownloadProgress", field("cloud_id", &R::cloud_id), field("index", &R::index),
                         field("total", &R::total), field("received", &R::received), field("expected", &R::expected),
                         field("done_bytes", &R::done_bytes), field("total_bytes", &R::total_bytes),
                         field("phase", &R::phase));
}

// The job's running byte sum: stops at the largest value instead of wrapping.
std::uint64_t add_done_bytes(std::uint64_t done, std::uint64_t more);

enum class CloudDownloadOutcomeKind : std::uint8_t { imported, already_here, not_stored, failed };
std::string_view to_text(CloudDownloadOutcomeKind kind);

inline constexpr std::string_view kAlreadyHereMessage = "Already on this computer.";
inline constexpr std::string_view kNotStoredMessage = "The original file of this session is not stored on the server.";
inline constexpr std::string_view kImportFailedMessage = "The import failed.";
inline constexpr std::string_view kDownloadCancelledMessage = "The download was cancelled.";
inline constexpr std::string_view kSignInFirstMessage = "Sign in to the cloud first.";

// What became of one requested cloud session.
struct CloudDownloadOutcome {
  std::string cloud_id;
  CloudDownloadOutcomeKind outcome = CloudDownloadOutcomeKind::failed;
  std::optional<std::string> session_id;  // the library session that now holds it
  std::uint64_t lap_count = 0;            // laps imported; 0 when nothing was imported
  std::optional<std::string> message;

  friend bool operator==(const CloudDownloadOutcome&, const CloudDownloadOutcome&) = default;
};

constexpr auto json_record(json::For<CloudDownloadOutcome>) {
  using R = CloudDownloadOutcome;
  using json::field;
  return json::record<R>("CloudDownloadOutcome", field("cloud_id", &R::cloud_id), field("outcome", &R::outcome),
                         field("session_id", &R::session_id), field("lap_count", &R::lap_count),
                         field("message", &R::message));
}

// The session was in the library already; the local session is now linked to the cloud id.
CloudDownloadOutcome already_here_outcome(std::string cloud_id, std::string local_session_id);
// The cloud keeps no logger file of the session.
CloudDownloadOutcome not_stored_outcome(std::string cloud_id);
// The download or the import failed; an import that gave no text of its own says so plainly.
CloudDownloadOutcome failed_outcome(std::string cloud_id, std::optional<std::string> error);

// The answer of download_cloud_sessions.
struct CloudDownloadResult {
  std::vector<CloudDownloadOutcome> results;  // in the order handled
  bool offline = false;
  bool unauthorized = false;
  bool cancelled = false;  // message: kDownloadCancelledMessage
  bool stopped = false;    // the sign-in changed; message: kSignInFirstMessage
  std::optional<std::string> message;

  friend bool operator==(const CloudDownloadResult&, const CloudDownloadResult&) = default;
};

constexpr auto json_record(json::For<CloudDownloadResult>) {
  using R = CloudDownloadResult;
  using json::field;
  return json::record<R>("CloudDownloadResult", field("results", &R::results), field("offline", &R::offline),
                         field("unauthorized", &R::unauthorized), field("cancelled", &R::cancelled),
                         field("stopped", &R::stopped), field("message", &R::message));
}

// Removes the download job's working folder with everything in it when the guard goes, however
// the job ended. A path that the build's folder rule refuses is left alone; a failure to remove
// is ignored.
class WorkFolderGuard {
 public:
  using Refuses = std::function<bool(const std::filesystem::path&)>;

  // Judged by the development build's file rule.
  explicit WorkFolderGuard(std::filesystem::path folder);
  WorkFolderGuard(std::filesystem::path folder, Refuses refuses);
  ~WorkFolderGuard();
  WorkFolderGuard(const WorkFolderGuard&) = delete;
  WorkFolderGuard& operator=(const WorkFolderGuard&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  Refuses refuses_;
};

// ---- review_cloud_session, review_candidates, resolve_review ----------------------------------

// The cloud's facts of the cloud session that a local session may duplicate.
struct CloudReviewCard {
  std::optional<std::string> original_filename;
  std::optional<std::string> driver;
  std::optional<std::string> device_start;
  std::optional<double> duration_secs;
  std::int64_t lap_count = 0;
  std::optional<std::int64_t> best_lap_ms;
  std::string import_status;

  friend bool operator==(const CloudReviewCard&, const CloudReviewCard&) = default;
};

constexpr auto json_record(json::For<CloudReviewCard>) {
  using R = CloudReviewCard;
  using json::field;
  return json::record<R>("CloudReviewCard", field("original_filename", &R::original_filename),
                         field("driver", &R::driver), field("device_start", &R::device_start),
                         field("duration_secs", &R::duration_secs), field("lap_count", &R::lap_count),
                         field("best_lap_ms", &R::best_lap_ms), field("import_status", &R::import_status));
}

// A local session whose upload the cloud answered as a possible duplicate. The existing_* members,
// `confidence` and `lap_count` come from the cloud's stored answer, the others from the library.
struct ReviewCandidate {
  std::string session_id;
  std::string name;
  std::string track_name;
  std::optional<std::string> track_short_name;
  std::string session_date;
  std::optional<std::string> existing_session_id;
  std::optional<std::string> existing_session_name;
  std::optional<std::string> existing_session_date;
  std::optional<std::string> existing_track_name;
  std::optional<std::string> existing_device_id;
  std::optional<std::string> existing_device_filename;
  std::optional<double> confidence;
  std::optional<std::int64_t> lap_count;
  std::optional<std::int64_t> existing_lap_count;
  std::optional<std::string> original_filename;
  std::optional<std::string> pilot;
  std::optional<std::string> device_id;
  std::optional<std::string> device_start;
  std::optional<double> duration_secs;
  std::int64_t local_lap_count = 0;
  std::optional<std::int64_t> best_lap_ms;

  friend bool operator==(const ReviewCandidate&, const ReviewCandidate&) = default;
};

constexpr auto json_record(json::For<ReviewCandidate>) {
  using R = ReviewCandidate;
  using json::field;
  return json::record<R>(
      "ReviewCandidate", field("session_id", &R::session_id), field("name", &R::name),
      field("track_name", &R::track_name), field("track_short_name", &R::track_short_name),
      field("session_date", &R::session_date), field("existing_session_id", &R::existing_session_id),
      field("existing_session_name", &R::existing_session_name),
      field("existing_session_date", &R::existing_session_date),
      field("existing_track_name", &R::existing_track_name), field("existing_device_id", &R::existing_device_id),
      field("existing_device_filename", &R::existing_device_filename), field("confidence", &R::confidence),
      field("lap_count", &R::lap_count), field("existing_lap_count", &R::existing_lap_count),
      field("original_filename", &R::original_filename), field("pilot", &R::pilot),
      field("device_id", &R::device_id), field("device_start", &R::device_start),
      field("duration_secs", &R::duration_secs), field("local_lap_count", &R::local_lap_count),
      field("best_lap_ms", &R::best_lap_ms));
}

// One session's upload or review outcome: the answer of resolve_review (one object) and an
// element of the sync pass's results.
struct SessionSyncItem {
  std::string session_id;
  corvale_core::SyncState result = corvale_core::SyncState::pending;
  std::optional<std::string> cloud_id;  // the cloud session it is now linked to
  std::optional<std::string> error;

  friend bool operator==(const SessionSyncItem&, const SessionSyncItem&) = default;
};

constexpr auto json_record(json::For<SessionSyncItem>) {
  using R = SessionSyncItem;
  using json::field;
  return json::record<R>("SessionSyncItem", field("session_id", &R::session_id), field("result", &R::result),
                         field("cloud_id", &R::cloud_id), field("error", &R::error));
}

}  // namespace corvale_desktop::answers
