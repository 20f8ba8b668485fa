#pragma once

// The library's side of session uploads: the sessions that wait to be sent to the cloud, the
// sessions whose upload met a possible duplicate and wait for a review, and the one session a
// review resolves. Each names the cloud id of the session's kart profile only when that profile is
// listed and has a cloud id in the current sync scope. Reads only, inside the caller's library step;
// a stored value that does not read fails the whole read with the database kind of LibraryError.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "sync_state.hpp"

namespace corvale_core::library {

using db::LibraryError;

// The SQL expression (over `sessions s`) of the cloud id of the session's kart profile, when that
// profile is listed and has a cloud id in the scope stored as `sync_scope`; NULL otherwise.
const std::string& listed_kart_profile_cloud_id_sql();

// A session as an upload, or the resolution of its review, needs it.
struct PendingUploadRow {
  std::string id;
  std::string file_path;
  std::optional<std::string> original_filename;
  std::optional<std::string> pilot;
  std::optional<std::string> pilot_source;
  std::optional<std::string> kart_profile_cloud_id;

  friend bool operator==(const PendingUploadRow&, const PendingUploadRow&) = default;
};

// The live sessions waiting for upload, oldest first.
std::expected<std::vector<PendingUploadRow>, LibraryError> list_pending_uploads(db::Connection& connection);

// One live session as the resolution of its duplicate review reads it; none when it is not live.
std::expected<std::optional<PendingUploadRow>, LibraryError> query_review_session_row(
    db::Connection& connection, std::string_view session_id);

// A session waiting for a duplicate review, with what the review shows of it.
struct ReviewSessionRow {
  std::string id;
  std::string file_path;
  std::optional<std::string> original_filename;
  std::optional<std::string> pilot;
  std::optional<std::string> pilot_source;
  std::string name;
  std::string track_name;
  std::string session_date;
  std::string sync_payload;
  std::optional<std::string> device_id;
  std::optional<std::string> metadata_time;  // the `time` text of the metadata; none when it does not read
  std::int64_t lap_count = 0;
  std::optional<std::int64_t> best_lap_ms;  // the lap flagged best
  std::optional<std::string> kart_profile_cloud_id;
  std::optional<std::string> track_short_name;
  std::optional<std::string> start_text;  // the local start made of the date and the metadata time
  std::optional<double> duration_secs;    // the metadata `duration`, when a number
};

// The live sessions waiting for a duplicate review, oldest first.
std::expected<std::vector<ReviewSessionRow>, LibraryError> list_sessions_to_review(
    db::Connection& connection);

// One session's whole standing towards the cloud; every member is written, an absent one as NULL.
struct SessionSyncUpdate {
  std::string id;
  std::optional<std::string> cloud_id;
  std::optional<std::string> sync_error;
  std::optional<std::string> sync_payload;
  SyncState state = SyncState::pending;
};

// Writes the four sync columns of the session in a transaction of its own (so never inside the
// caller's transaction or savepoint). An id without a row changes nothing and succeeds.
std::expected<void, LibraryError> write_session_sync_state(db::Connection& connection,
                                                           const SessionSyncUpdate& update);

}  // namespace corvale_core::library
