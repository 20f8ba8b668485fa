#pragma once

// Removed sessions wait 30 days in the trash before the purge deletes them for good. A session goes
// to the trash when its `deleted_at` is set and comes back when it is cleared (the edit journal does
// both); this module lists the trash, keeps the trash clock by which the 30 days are counted, purges
// the sessions whose 30 days are over and removes their stored files.
//
// The trash clock is steady within one boot: it continues from the last stored value (or from the
// cloud's clock measured in this boot) by the monotonic counter, so moving the wall clock ahead
// purges nothing early.
//
// Stored files are removed only when they lie inside the sessions folder, are plain files (never
// through a link), no session refers to them any more, and the development build's file rule allows
// it. The purge deletes the rows in one savepoint and notes the files it will remove in the setting
// `trash_purge_files` in the same savepoint; each removal takes the path off that note. A purge cut
// short between the two (the process killed) therefore removes the files at its next run.
//
// Every operation runs on the connection that the caller holds under the library lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/db/connection.hpp"
#include "base/db/error.hpp"
#include "base/db/statement.hpp"
#include "base/json/json.hpp"
#include "base/time_text.hpp"
#include "clock.hpp"

namespace corvale_core::library {

// Seconds a removed session stays in the trash: 30 days of 86,400 seconds.
inline constexpr std::int64_t kTrashKeepSeconds = 2'592'000;

// The columns of the trash query, in its order: s.id, s.name, s.track_name, t.city, s.session_date,
// s.metadata, s.pilot, s.deleted_at, s.cloud_id, the newest live session with the same content,
// t.short_name.
struct TrashRow {
  std::string id;
  std::string name;
  std::string track_name;
  std::optional<std::string> track_city;
  std::string session_date;
  std::optional<std::string> metadata;
  std::optional<std::string> pilot;
  std::string deleted_at;
  std::optional<std::string> cloud_id;
  std::optional<std::string> alias_of;
  std::optional<std::string> track_short_name;
};

// Reads one row of the trash query; a column of another type fails it.
std::expected<TrashRow, db::Error> read_trash_row(const db::Row& row);

struct TrashEntry {
  std::string id;
  std::string name;
  std::string track_name;
  std::optional<std::string> track_city;
  std::optional<std::string> track_short_name;
  std::string session_date;
  std::optional<std::string> session_time;
  std::optional<bool> date_unknown;                    // the file gave no date: the day is the import's
  std::optional<std::string> start_utc;                // always none in the trash
  std::optional<std::int32_t> utc_offset_minutes;      // always none in the trash
  std::optional<std::string> driver_name;
  std::optional<std::string> pilot;
  std::string deleted_at;
  std::optional<std::string> purge_at;
  std::optional<std::int64_t> days_left;
  std::optional<std::string> alias_of;

  friend bool operator==(const TrashEntry&, const TrashEntry&) = default;
};

constexpr auto json_record(json::For<TrashEntry>) {
  using E = TrashEntry;
  return json::record<E>(
      "TrashEntry", json::field("id", &E::id), json::field("name", &E::name),
      json::field("track_name", &E::track_name), json::field("track_city", &E::track_city),
      json::field("track_short_name", &E::track_short_name), json::field("session_date", &E::session_date),
      json::field("session_time", &E::session_time), json::field("date_unknown", &E::date_unknown),
      json::field("start_utc", &E::start_utc), json::field("utc_offset_minutes", &E::utc_offset_minutes),
      json::field("driver_name", &E::driver_name), json::field("pilot", &E::pilot),
      json::field("deleted_at", &E::deleted_at), json::field("purge_at", &E::purge_at),
      json::field("days_left", &E::days_left), json::field("alias_of", &E::alias_of));
}

// The entry of one row at the trash clock's current instant. The purge date and the days left are
// given only for a session without a cloud id, with a readable deletion time, that is not withheld
// (its line proposal still waits to be delivered). Does not fail.
TrashEntry trash_entry_from_row(TrashRow row, const DateTime& now,
                                const std::set<std::string, std::less<>>& withheld);

using db::LibraryError;

// ---- The trash clock ---------------------------------------------------------------------------

// The trash clock's now in Unix milliseconds for the current clock stamp (its wall clock, monotonic
// counter and boot identity; the measurement is not used): the cloud's clock measured in this boot
// moved on by the monotonic counter; else the stored purge clock of this boot moved on the same way;
// else the wall clock.
std::expected<std::int64_t, LibraryError> resolve_deletion_clock(db::Connection& connection,
                                                                 const TimeEvidence& stamp);
// Resolves the now, stores it as the purge clock (`trash_purge_clock`) and answers it.
std::expected<DateTime, LibraryError> store_purge_clock(db::Connection& connection, const TimeEvidence& stamp);
// Resolves the now without storing anything.
std::expected<DateTime, LibraryError> read_trash_now(db::Connection& connection, const TimeEvidence& stamp);

// ---- Listing and purge -------------------------------------------------------------------------

// The sessions in the trash, the latest deleted first.
std::expected<std::vector<TrashEntry>, LibraryError> list_trash_sessions(db::Connection& connection,
                                                                         const DateTime& now);

// A stored file that the purge may remove: the path as the session rows held it, and where it
// really lies inside the sessions folder.
struct PurgedFile {
  std::string stored_path;
  std::filesystem::path resolved_path;

  friend bool operator==(const PurgedFile&, const PurgedFile&) = default;
};

struct PurgeOutcome {
  std::vector<PurgedFile> files;   // each file once
  std::vector<std::string> held;   // 30 days over, but a line proposal waits to be sent
  std::uint64_t purged = 0;        // sessions deleted
  std::uint64_t restarted = 0;     // sessions whose 30 days started again at now
};

// Deletes the sessions without a cloud identity whose 30 days are over at `now` (unless a line
// proposal of theirs waits), restarts the 30 days of sessions whose deletion time does not fit the
// clock, all in the savepoint "trash_purge", and answers the files to remove afterwards (those of
// this purge and those an earlier, interrupted purge left noted). On a failure nothing is changed.
std::expected<PurgeOutcome, LibraryError> purge_trash(db::Connection& connection, const DateTime& now);

// What became of one file of a purge outcome.
enum class PurgedFileFate { removed, gone, stays };

// Removes one file of a purge outcome unless a session refers to its stored path again (it stays),
// and only while it is still a plain file where the purge found it. The folder is not flushed and
// the note is not changed: the caller flushes each folder once after all its removals, then takes
// the files off the note with forget_purged_files, so that a power cut cannot bring back a file
// that nothing names any more.
std::expected<PurgedFileFate, LibraryError> unlink_purged_file(db::Connection& connection, const PurgedFile& file);
// Takes the files off the purge's note, in one write.
std::expected<void, LibraryError> forget_purged_files(db::Connection& connection, std::span<const PurgedFile> files);
// The three steps for one file: true when it was removed or was gone already, false when it stays.
std::expected<bool, LibraryError> remove_purged_file(db::Connection& connection, const PurgedFile& file);

// ---- Notes of files ----------------------------------------------------------------------------

// A list of stored paths kept in one settings row as a JSON list of texts: files whose removal must
// outlive the process, should it end before it gets to them. A note that does not read is logged
// (WARN), dropped and read as empty; an empty note has no row.
std::expected<std::vector<std::string>, LibraryError> read_file_note(db::Connection& connection, std::string_view key);
std::expected<void, LibraryError> store_file_note(db::Connection& connection, std::string_view key,
                                                  const std::vector<std::string>& paths);
// Adds the path unless the note holds it.
std::expected<void, LibraryError> add_to_file_note(db::Connection& connection, std::string_view key,
                                                   std::string_view path);
// Takes every entry of the path off the note.
std::expected<void, LibraryError> drop_from_file_note(db::Connection& connection, std::string_view key,
                                                      std::string_view path);
// Takes every entry of each path off the note, in one write.
std::expected<void, LibraryError> drop_from_file_note(db::Connection& connection, std::string_view key,
                                                      std::span<const std::string> paths);

// ---- Shared services ---------------------------------------------------------------------------

// The newest live session with the same file content as the session: the one that blocks its restore.
std::expected<std::optional<std::string>, LibraryError> find_live_duplicate(db::Connection& connection,
                                                                            std::string_view session_id);
// Whether a line proposal of the session waits to be sent ('pending' or 'awaiting_sign_in').
std::expected<bool, LibraryError> line_proposal_waits(db::Connection& connection, std::string_view session_id);
// Deletes the session with its lap telemetry, laps, alignments, conflicts and local stamps (the
// caller's savepoint makes it whole); the session's stored path, or none when there is no such session.
std::expected<std::optional<std::string>, LibraryError> delete_session_rows(db::Connection& connection,
                                                                            std::string_view session_id);

enum class StoredFileVerdict { removable, gone, stays };
struct StoredFileCheck {
  StoredFileVerdict verdict = StoredFileVerdict::stays;
  std::filesystem::path resolved_path;  // when removable

  friend bool operator==(const StoredFileCheck&, const StoredFileCheck&) = default;
};

// Whether a stored file may go: it stays while a session refers to its path, when the sessions
// folder is not known, and when it is not a plain file lying inside that folder where it stands (its
// folders resolved, the file itself not followed: a link stays); it is gone when it does not exist.
std::expected<StoredFileCheck, LibraryError> resolve_removable_file(
    db::Connection& connection, std::string_view stored_path,
    const std::optional<std::filesystem::path>& sessions_folder);
// Removes the stored file when it may go, its folder flushed after it; true when removed or already
// gone, false when it stays.
std::expected<bool, LibraryError> remove_stored_file_in(db::Connection& connection, std::string_view stored_path,
                                                        const std::optional<std::filesystem::path>& sessions_folder);
// The same with the sessions folder of the settings.
std::expected<bool, LibraryError> remove_stored_file(db::Connection& connection, std::string_view stored_path);

// For a step other than the purge that deletes session rows: notes their stored paths on the
// purge's note (`trash_purge_files`) in the step's own savepoint, so that a process ended before
// the files go leaves them to the next purge (the first one runs at start). Each is removed after
// the commit with remove_noted_stored_file, which takes it off the note unless its removal failed.
std::expected<void, LibraryError> note_purged_files(db::Connection& connection, std::span<const std::string> paths);
std::expected<bool, LibraryError> remove_noted_stored_file(db::Connection& connection, std::string_view stored_path);

// The sessions folder setting (`sessions_dir`).
std::expected<std::optional<std::filesystem::path>, LibraryError> read_sessions_dir_setting(
    db::Connection& connection);
std::expected<void, LibraryError> store_sessions_dir_setting(db::Connection& connection,
                                                             const std::filesystem::path& folder);

}  // namespace corvale_core::library
