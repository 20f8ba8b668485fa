/*
 * Turns trashed session rows into listing entries with their days left, and deletes sessions whose
 * time in the trash has run out together with their files. A purge works in two stages:
 * purge_trash deletes rows and notes their file paths in a setting within one savepoint, then
 * reports the files that a later unlink_purged_file or remove_purged_file takes off the disk. The
 * note outlives a failed removal, so the next purge picks the path up again. Time comes from
 * resolve_deletion_clock, which prefers a clock that ran on since the same boot over the wall
 * clock. The file note helpers, delete_session_rows and the checks before a removal also serve
 * callers outside the purge.
 */
#include "library/trash.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unordered_set>
#include <utility>

#include "base/db/guards.hpp"
#include "base/log.hpp"
#include "base/numeric.hpp"
#include "base/text.hpp"
#include "library/file_rule.hpp"
#include "library/journal/evidence.hpp"
#include "library/read.hpp"
#include "library/settings.hpp"
#include "library/values.hpp"
#include "library_state.hpp"

namespace corvale_core::library {

namespace fs = std::filesystem;

namespace {

// The whole seconds from `now` to `then`, the fraction dropped toward zero.
std::int64_t whole_seconds_between(const DateTime& now, const DateTime& then) {
  // The two parts are subtracted separately, so their signs can differ and the seconds then need a
  // correction. From 10.9 s to 12.1 s gives 2 seconds and -800,000,000 nanoseconds, which is
  // really 1.2 s, so 1 is returned; the reverse direction gives -2 and +800,000,000, so -1.
  std::int64_t seconds = (then.utc - now.utc).count();
  const std::int64_t nanos = static_cast<std::int64_t>(then.nanos) - static_cast<std::int64_t>(now.nanos);
  if (seconds > 0 && nanos < 0) return seconds - 1;
  if (seconds < 0 && nanos > 0) return seconds + 1;
  return seconds;
}

// True when the session's file gave no date, so that its day is the import's; none otherwise.
std::optional<bool> metadata_date_unknown(const std::optional<std::string>& metadata) {
  if (!metadata) return std::nullopt;
  if (!read_session_metadata_json(json_text_or_null(*metadata)).date_unknown) return std::nullopt;
  return true;
}

// Rounds up to whole days, so a session with any whole second left shows at least one day. 216,000
// s (2.5 days) gives 302,399 / 86,400 = 3, exactly 86,400 s gives 1, and zero or less gives 0.
std::int64_t days_left_of(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  return (seconds + 86'399) / 86'400;
}

}  // namespace

std::expected<TrashRow, db::Error> read_trash_row(const db::Row& row) {
  using T = std::string;
  using O = std::optional<std::string>;
  // Columns are matched by position: this type list, the SELECT in list_trash_sessions and the
  // order of TrashRow's fields must change together. Two swapped columns of the same type would
  // still compile and read.
  auto columns = row.columns<T, T, T, O, T, O, O, T, O, O, O>();
  if (!columns) return std::unexpected(std::move(columns.error()));
  return std::make_from_tuple<TrashRow>(std::move(*columns));
}

TrashEntry trash_entry_from_row(TrashRow row, const DateTime& now,
                                const std::set<std::string, std::less<>>& withheld) {
  // The initializers run in order, so driver_name copies the pilot before the next but one line of
  // the list moves it away. The metadata is read twice and therefore is not moved.
  TrashEntry entry{.id = std::move(row.id),
                   .name = std::move(row.name),
                   .track_name = std::move(row.track_name),
                   .track_city = std::move(row.track_city),
                   .track_short_name = std::move(row.track_short_name),
                   .session_date = std::move(row.session_date),
                   .session_time = session_time_of_metadata(row.metadata),
                   .date_unknown = metadata_date_unknown(row.metadata),
                   .driver_name = row.pilot,
                   .pilot = std::move(row.pilot),
                   .deleted_at = std::move(row.deleted_at),
                   .alias_of = std::move(row.alias_of)};
  // These are the sessions purge_trash does not delete: it selects rows without a cloud id and
  // holds back those with a waiting line proposal. They get no purge date, so the listing promises
  // nothing the purge would not do.
  if (row.cloud_id || withheld.contains(entry.id)) return entry;
  const auto deleted = parse_rfc3339(entry.deleted_at);
  if (!deleted) return entry;
  const auto purge = add_nanoseconds(*deleted, std::chrono::seconds(kTrashKeepSeconds));
  if (!purge) return entry;  // beyond the last instant there is: nothing to promise
  // Uses the same purge instant as sort_trashed: days_left reaches 0 when less than a whole second
  // remains, and the row becomes due at the instant itself.
  entry.days_left = days_left_of(whole_seconds_between(now, *purge));
  entry.purge_at = format_rfc3339(*purge).value_or(std::string());
  return entry;
}

namespace {

constexpr std::string_view kTrashLogTarget = "corvale_core::library::trash";
// Setting that carries the clock from one purge to the next; store_purge_clock writes it and
// resolve_deletion_clock reads it.
constexpr std::string_view kPurgeClockKey = "trash_purge_clock";
constexpr std::string_view kSessionsDirKey = "sessions_dir";
// The stored paths that a purge deleted the rows of and whose files are still to be removed.
constexpr std::string_view kPurgeFilesKey = "trash_purge_files";
// Slack allowed on both sides in sort_trashed: a delete time may lie this far after now, or this
// far before the session's creation, before it counts as wrong.
constexpr std::int64_t kClockTolerance = 60;  // seconds

// A count that cannot be turned into an instant gives a default DateTime instead of an error.
DateTime instant_of_ms(std::int64_t ms) { return from_unix_ms(ms).value_or(DateTime{}); }

// Field order must follow the three columns selected in purge_trash, since the row is built from
// them by position.
struct TrashedRow {
  std::string id;
  std::string deleted_at;
  std::string created_at;
};

// What a purge does with a trashed row: leave it, set its delete time to now, or delete it.
enum class PurgeSort { stays, restart, due };

// The plausibility checks come before the age check, so a delete time that cannot be right
// restarts the waiting period and never leads to a deletion. With now at 12:00:00, a delete time
// of 12:01:30 restarts while 12:00:40 is accepted.
PurgeSort sort_trashed(const TrashedRow& row, const DateTime& now) {
  const auto deleted = parse_rfc3339(row.deleted_at);
  // An unreadable delete time has no age to judge, so the period starts again from now.
  if (!deleted) return PurgeSort::restart;
  const auto latest = add_nanoseconds(now, std::chrono::seconds(kClockTolerance));
  if (latest && compare_instants(*deleted, *latest) > 0) return PurgeSort::restart;
  // A session cannot have been deleted before it was created: created at 10:00:00, a delete time
  // of 09:58:00 restarts and 09:59:30 passes. A creation time that does not read just skips this
  // check.
  if (const auto created = parse_rfc3339(row.created_at)) {
    const auto earliest = add_nanoseconds(*created, -std::chrono::seconds(kClockTolerance));
    if (earliest && compare_instants(*deleted, *earliest) < 0) return PurgeSort::restart;
  }
  const auto purge_at = add_nanoseconds(*deleted, std::chrono::seconds(kTrashKeepSeconds));
  // A purge instant beyond the representable range keeps the row; one exactly equal to now is
  // already due.
  if (!purge_at || compare_instants(*purge_at, now) > 0) return PurgeSort::stays;
  return PurgeSort::due;
}

std::expected<std::vector<std::string>, LibraryError> read_purge_note(db::Connection& c) {
  return read_file_note(c, kPurgeFilesKey);
}

std::expected<void, LibraryError> store_purge_note(db::Connection& c, const std::vector<std::string>& paths) {
  return store_file_note(c, kPurgeFilesKey, paths);
}

std::expected<bool, LibraryError> session_refers_to(db::Connection& c, std::string_view stored_path) {
  // The path is compared as stored text, and deleted_at is not looked at, so a session still in
  // the trash keeps its file as well.
  auto found = c.exists("SELECT 1 FROM sessions WHERE file_path = ?1 LIMIT 1", {stored_path});
  if (!found) return std::unexpected(std::move(found.error()));
  return *found;
}

// Where a stored file lies without following the file itself: its folder's real path and its name;
// none when the file is gone.
std::expected<std::optional<fs::path>, LibraryError> locate_where_it_stands(const fs::path& stored) {
  const fs::path name = stored.filename();
  // Such a last component names a folder or nothing at all; a path ending in a slash, for example,
  // has an empty filename.
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(LibraryError::file(utf8_lossy(stored.native()) + ": not a file path"));
  }
  std::error_code ec;
  // Only the folder is resolved. Resolving the whole path would follow a link at its end, and a
  // later removal would hit the link's target instead of the entry that was stored. A bare file
  // name has an empty parent and is looked up in the working directory.
  const fs::path folder = fs::canonical(stored.parent_path().empty() ? fs::path(".") : stored.parent_path(), ec);
  if (ec == std::errc::no_such_file_or_directory) return std::optional<fs::path>();
  if (ec) return std::unexpected(LibraryError::file(utf8_lossy(stored.native()) + ": " + ec.message()));
  fs::path located = folder / name;
  struct stat facts {};
  // lstat looks at the entry itself, so a dangling link still counts as present here and
  // is_plain_file rejects it later.
  if (::lstat(located.c_str(), &facts) != 0) {
    if (errno == ENOENT) return std::optional<fs::path>();
    return std::unexpected(LibraryError::file(utf8_lossy(stored.native()) + ": " + std::error_code(errno, std::generic_category()).message()));
  }
  return std::optional<fs::path>(std::move(located));
}

bool is_plain_file(const fs::path& path) {
  struct stat facts {};
  return ::lstat(path.c_str(), &facts) == 0 && S_ISREG(facts.st_mode);
}

enum class Standing { plain_file, gone, other };

// What now stands at a path the purge resolved: its folder must still be that real folder.
Standing standing_of(const fs::path& resolved) {
  std::error_code ec;
  const fs::path folder = fs::canonical(resolved.parent_path(), ec);
  // A missing folder means the file is gone too; any other failure leaves the question open and
  // must not be taken for gone.
  if (ec) return ec == std::errc::no_such_file_or_directory ? Standing::gone : Standing::other;
  if (folder != resolved.parent_path()) return Standing::other;  // a folder on the way became a link
  struct stat facts {};
  if (::lstat(resolved.c_str(), &facts) != 0) return errno == ENOENT ? Standing::gone : Standing::other;
  return S_ISREG(facts.st_mode) ? Standing::plain_file : Standing::other;
}

// Removes a file found removable, then flushes its folder, so that the removal is on the disk before
// the caller drops the note or rows that name the file; a file already gone counts as removed.
std::expected<bool, LibraryError> remove_resolved(const fs::path& resolved) {
  auto removed = guarded_remove_file(resolved);
  if (!removed && removed.error().code != std::errc::no_such_file_or_directory) {
    return std::unexpected(LibraryError::file(utf8_lossy(resolved.native()) + ": " + removed.error().message));
  }
  const fs::path folder = resolved.parent_path();
  if (auto failed = sync_folder(folder)) {
    return std::unexpected(LibraryError::file(utf8_lossy(folder.native()) + ": " + failed.message()));
  }
  return true;
}

// Changes rows only and collects the file paths of the deleted sessions in kept_paths. It stops at
// the first failure with earlier changes already made, so it must run inside the caller's
// savepoint.
std::expected<void, LibraryError> restart_and_delete(db::Connection& c, const std::vector<std::string>& restart,
                                                     const std::vector<std::string>& due, const DateTime& now,
                                                     std::vector<std::string>& kept_paths) {
  // One text for the whole batch, so all restarted sessions share the same delete time.
  const std::string now_text = format_millis_rfc3339(to_unix_ms(now));
  for (const std::string& id : restart) {
    auto updated = c.execute("UPDATE sessions SET deleted_at = ?1 WHERE id = ?2", {now_text, id});
    if (!updated) return std::unexpected(std::move(updated.error()));
    log::warn(kTrashLogTarget,
              "a delete time did not fit this computer's clock; its 30 days in the trash start again",
              {{"session_id", id}});
  }
  for (const std::string& id : due) {
    auto path = delete_session_rows(c, id);
    if (!path) return std::unexpected(std::move(path.error()));
    // Sessions that share a stored path add it once, and a session without a row adds nothing.
    if (*path && std::ranges::find(kept_paths, **path) == kept_paths.end()) kept_paths.push_back(std::move(**path));
  }
  return {};
}

}  // namespace

// ---- The trash clock ----

std::expected<std::int64_t, LibraryError> resolve_deletion_clock(db::Connection& connection,
                                                                 const TimeEvidence& stamp) {
  // Sources are tried from best to worst: a server time measured in this boot, the clock of the
  // last purge in this boot, then the wall clock. The first two need a boot id and a monotonic
  // reading, so a stamp lacking either goes straight to the wall clock.
  if (!stamp.boot_id || !stamp.monotonic_ms) return stamp.wall_ms;
  auto measured = journal::read_clock_measurement(connection, stamp.boot_id);
  if (!measured) return std::unexpected(std::move(measured.error()));
  // Monotonic counters of different boots have no common start, so the boot ids must match. A
  // server time of 1,000,000 ms measured at monotonic 5,000 gives 1,060,000 for a stamp at 65,000,
  // whatever the wall clock says.
  if (*measured && (*measured)->boot_id == *stamp.boot_id && (*measured)->monotonic_ms) {
    return numeric::saturating_add((*measured)->server_ms,
                                   numeric::saturating_sub(*stamp.monotonic_ms, *(*measured)->monotonic_ms));
  }
  auto stored = query_setting_value(connection, kPurgeClockKey);
  if (!stored) return std::unexpected(std::move(stored.error()));
  // Running on from the stored clock means that changing the computer's clock during a boot does
  // not age the trash. A stored value that does not parse, or comes from another boot, is passed
  // over.
  if (*stored) {
    if (auto clock = json::parse<PurgeClock>(**stored);
        clock && clock->boot_id == stamp.boot_id && clock->monotonic_ms) {
      const std::int64_t moved = numeric::saturating_sub(*stamp.monotonic_ms, *clock->monotonic_ms);
      // A counter that appears to have run backwards says nothing about elapsed time, so the wall
      // clock is used instead.
      if (moved >= 0) return numeric::saturating_add(clock->now_ms, moved);
    }
  }
  return stamp.wall_ms;
}

std::expected<DateTime, LibraryError> store_purge_clock(db::Connection& connection, const TimeEvidence& stamp) {
  // The clock is resolved before the setting is overwritten, because resolving may itself build on
  // the previous value.
  auto now = resolve_deletion_clock(connection, stamp);
  if (!now) return std::unexpected(std::move(now.error()));
  // The monotonic reading and boot id are stored beside the resolved time, so the next call in
  // this boot can add the time passed since.
  auto text = json::to_json(PurgeClock{*now, stamp.monotonic_ms, stamp.boot_id});
  if (!text) return std::unexpected(LibraryError::schema(text.error().message));
  if (auto stored = set_setting(connection, kPurgeClockKey, *text); !stored) return std::unexpected(stored.error());
  return instant_of_ms(*now);
}

std::expected<DateTime, LibraryError> read_trash_now(db::Connection& connection, const TimeEvidence& stamp) {
  // Same resolution as store_purge_clock but without storing the result, so it does not move the
  // reference the next purge builds on.
  auto now = resolve_deletion_clock(connection, stamp);
  if (!now) return std::unexpected(std::move(now.error()));
  return instant_of_ms(*now);
}

// ---- Listing and purge ----

std::expected<std::vector<TrashEntry>, LibraryError> list_trash_sessions(db::Connection& connection,
                                                                         const DateTime& now) {
  // The left join keeps sessions whose track has no row. The subquery finds the newest live
  // session with the same file hash, which becomes alias_of. The id as second sort key keeps the
  // order stable for equal delete times.
  auto statement = connection.prepare(
      "SELECT s.id, s.name, s.track_name, t.city, s.session_date, s.metadata, s.pilot, s.deleted_at, s.cloud_id, "
      "(SELECT l.id FROM sessions l WHERE l.file_hash = s.file_hash AND l.deleted_at IS NULL AND l.id <> s.id "
      "ORDER BY l.created_at DESC LIMIT 1), t.short_name FROM sessions s LEFT JOIN tracks t ON t.id = s.track_id "
      "WHERE s.deleted_at IS NOT NULL ORDER BY s.deleted_at DESC, s.id");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto rows = statement->query({}, read_trash_row);
  if (!rows) return std::unexpected(std::move(rows.error()));
  std::set<std::string, std::less<>> held;
  for (const TrashRow& row : *rows) {
    // A cloud session gets no purge date in any case, so the proposal query is spared.
    if (row.cloud_id) continue;
    auto waits = line_proposal_waits(connection, row.id);
    if (!waits) return std::unexpected(std::move(waits.error()));
    if (*waits) held.insert(row.id);
  }
  std::vector<TrashEntry> entries;
  entries.reserve(rows->size());
  for (TrashRow& row : *rows) entries.push_back(trash_entry_from_row(std::move(row), now, held));
  return entries;
}

std::expected<PurgeOutcome, LibraryError> purge_trash(db::Connection& connection, const DateTime& now) {
  // Sessions with a cloud id are left out here, so a purge neither deletes them nor restarts their
  // period.
  auto statement =
      connection.prepare("SELECT id, deleted_at, created_at FROM sessions WHERE deleted_at IS NOT NULL AND cloud_id IS NULL");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto rows = statement->query({}, [](const db::Row& row) -> std::expected<TrashedRow, db::Error> {
    auto columns = row.columns<std::string, std::string, std::string>();
    if (!columns) return std::unexpected(std::move(columns.error()));
    return std::make_from_tuple<TrashedRow>(std::move(*columns));
  });
  if (!rows) return std::unexpected(std::move(rows.error()));

  PurgeOutcome outcome;
  std::vector<std::string> restart;
  std::vector<std::string> due;
  // Every row is sorted before anything is written; a failing query in this loop therefore leaves
  // the sessions untouched.
  for (const TrashedRow& row : *rows) {
    switch (sort_trashed(row, now)) {
      case PurgeSort::stays:
        break;
      case PurgeSort::restart:
        restart.push_back(row.id);
        break;
      case PurgeSort::due: {
        // A session past its time is still kept while a line proposal of its own waits to be sent;
        // it is reported as held and looked at again by the next purge.
        auto waits = line_proposal_waits(connection, row.id);
        if (!waits) return std::unexpected(std::move(waits.error()));
        (*waits ? outcome.held : due).push_back(row.id);
        break;
      }
    }
  }

  auto noted = read_purge_note(connection);
  if (!noted) return std::unexpected(std::move(noted.error()));
  std::vector<std::string> paths;  // the files of this purge, then those an earlier purge left
  // Row deletions and the note of their files succeed or fail together. Were the rows gone without
  // the note, no record would be left of which files to remove.
  if (!restart.empty() || !due.empty()) {
    auto savepoint = db::Savepoint::begin(connection, "trash_purge");
    if (!savepoint) return std::unexpected(std::move(savepoint.error()));
    if (auto done = restart_and_delete(connection, restart, due, now, paths); !done) {
      return std::unexpected(std::move(done.error()));  // the savepoint rolls everything back
    }
    // Paths left by earlier purges are merged in, because storing the note replaces the whole
    // list.
    for (std::string& path : *noted) {
      if (std::ranges::find(paths, path) == paths.end()) paths.push_back(std::move(path));
    }
    if (auto stored = store_purge_note(connection, paths); !stored) return std::unexpected(std::move(stored.error()));
    if (auto released = savepoint->release(); !released) return std::unexpected(std::move(released.error()));
  } else {
    // With no rows to change, files left by an earlier purge are still tried again.
    paths = std::move(*noted);
  }
  outcome.purged = due.size();
  outcome.restarted = restart.size();

  std::vector<std::string> still_noted;
  if (!paths.empty()) {
    // A failure to read the folder setting does not end the purge; it becomes the error of each
    // path below, so all of them stay noted.
    auto folder = read_sessions_dir_setting(connection);
    for (const std::string& path : paths) {
      auto check = folder ? resolve_removable_file(connection, path, *folder)
                          : std::expected<StoredFileCheck, LibraryError>(std::unexpected(folder.error()));
      if (!check) {
        log::warn(kTrashLogTarget, "a purged session's file stayed",
                  {{"error", check.error().to_string()}, {"file", path}});
        still_noted.push_back(path);  // tried again at the next purge
        continue;
      }
      // A path whose file is gone, or which a session row names again, needs no removal and drops
      // out of the note.
      if (check->verdict != StoredFileVerdict::removable) continue;
      // The file is only reported here, not removed, so its path stays noted until
      // forget_purged_files drops it after the removal.
      still_noted.push_back(path);
      // Differently written paths, such as a/x and a/./x, can resolve to one file, which is handed
      // out once. Both spellings stay noted; when the file has been removed, the next purge finds
      // the other one gone and drops it.
      const bool seen = std::ranges::any_of(
          outcome.files, [&](const PurgedFile& f) { return same_path(f.resolved_path, check->resolved_path); });
      if (!seen) outcome.files.push_back({path, check->resolved_path});
    }
    // The savepoint is already released, so a failed update is only logged. The longer note that
    // remains does no harm to the outcome, as its paths are checked again next time.
    if (still_noted != paths) {
      if (auto stored = store_purge_note(connection, still_noted); !stored) {
        log::warn(kTrashLogTarget, "could not update the note of purged files to remove",
                  {{"error", stored.error().to_string()}});
      }
    }
  }
  return outcome;
}

std::expected<PurgedFileFate, LibraryError> unlink_purged_file(db::Connection& connection, const PurgedFile& file) {
  // Checked again because time may pass between the purge and this call, and a session stored
  // meanwhile may name the same path.
  auto refers = session_refers_to(connection, file.stored_path);
  if (!refers) return std::unexpected(std::move(refers.error()));
  if (*refers) return PurgedFileFate::stays;
  switch (standing_of(file.resolved_path)) {
    case Standing::plain_file:
      break;
    case Standing::gone:
      return PurgedFileFate::gone;
    case Standing::other:
      return std::unexpected(
          LibraryError::file(utf8_lossy(file.resolved_path.native()) + ": no longer a plain file in its folder"));
  }
  // The file may vanish between the check above and this call; that counts as removed.
  auto removed = guarded_remove_file(file.resolved_path);
  if (!removed && removed.error().code != std::errc::no_such_file_or_directory) {
    return std::unexpected(LibraryError::file(utf8_lossy(file.resolved_path.native()) + ": " + removed.error().message));
  }
  // The folder is not flushed here. A caller must do that before forgetting the file, as
  // remove_purged_file does, or a power loss could bring back a file that no note names.
  return PurgedFileFate::removed;
}

std::expected<void, LibraryError> forget_purged_files(db::Connection& connection, std::span<const PurgedFile> files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const PurgedFile& file : files) paths.push_back(file.stored_path);
  // All paths go in one call, so the note is read and written once for the whole batch.
  return drop_from_file_note(connection, kPurgeFilesKey, paths);
}

std::expected<bool, LibraryError> remove_purged_file(db::Connection& connection, const PurgedFile& file) {
  auto fate = unlink_purged_file(connection, file);
  if (!fate) return std::unexpected(std::move(fate.error()));
  // The order is remove, flush, forget: an error on the way returns early and leaves the path
  // noted for the next purge.
  if (*fate == PurgedFileFate::removed) {
    const fs::path folder = file.resolved_path.parent_path();
    if (auto failed = sync_folder(folder)) {
      return std::unexpected(LibraryError::file(utf8_lossy(folder.native()) + ": " + failed.message()));
    }
  }
  if (auto forgotten = forget_purged_files(connection, std::span(&file, 1)); !forgotten) {
    return std::unexpected(std::move(forgotten.error()));
  }
  // True when the file was removed or already gone, false when a session still names it. The note
  // entry is dropped in all three cases.
  return *fate != PurgedFileFate::stays;
}

// ---- Notes of files ----

std::expected<std::vector<std::string>, LibraryError> read_file_note(db::Connection& connection, std::string_view key) {
  // Although it reads, this can write: a note that does not parse is deleted, and the caller then
  // sees an empty list.
  auto value = query_setting_value(connection, key);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::vector<std::string>();
  auto paths = json::parse_string_list(**value);
  if (!paths) {
    log::warn(kTrashLogTarget, "a note of files does not read; it is dropped",
              {{"key", std::string(key)}, {"error", json::to_string(paths.error())}});
    if (auto dropped = delete_setting(connection, key); !dropped) return std::unexpected(std::move(dropped.error()));
    return std::vector<std::string>();
  }
  return std::move(*paths);
}

std::expected<void, LibraryError> store_file_note(db::Connection& connection, std::string_view key,
                                                  const std::vector<std::string>& paths) {
  // An empty list is kept as an absent setting, which read_file_note gives back as an empty list.
  if (paths.empty()) {
    auto removed = delete_setting(connection, key);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return {};
  }
  auto text = json::to_json(paths);
  if (!text) return std::unexpected(LibraryError::schema(text.error().message));
  return set_setting(connection, key, *text);
}

std::expected<void, LibraryError> add_to_file_note(db::Connection& connection, std::string_view key,
                                                   std::string_view path) {
  auto note = read_file_note(connection, key);
  if (!note) return std::unexpected(std::move(note.error()));
  // Paths are kept without repeats, and an already noted one costs no write.
  if (std::ranges::find(*note, path) != note->end()) return {};
  note->emplace_back(path);
  return store_file_note(connection, key, *note);
}

std::expected<void, LibraryError> drop_from_file_note(db::Connection& connection, std::string_view key,
                                                      std::string_view path) {
  // The span overload needs real strings, so the view is copied into a local that lives until the
  // call returns.
  const std::string one(path);
  return drop_from_file_note(connection, key, std::span<const std::string>(&one, 1));
}

std::expected<void, LibraryError> drop_from_file_note(db::Connection& connection, std::string_view key,
                                                      std::span<const std::string> paths) {
  auto note = read_file_note(connection, key);
  if (!note) return std::unexpected(std::move(note.error()));
  const auto before = note->size();
  // The set holds views into the caller's strings, which spares copies and is valid because it
  // does not outlive this call.
  const std::unordered_set<std::string_view> dropped(paths.begin(), paths.end());
  std::erase_if(*note, [&](const std::string& noted) { return dropped.contains(noted); });
  // Nothing matched, so the setting is left unwritten.
  if (note->size() == before) return {};
  return store_file_note(connection, key, *note);
}

// ---- Shared services ----

std::expected<std::optional<std::string>, LibraryError> find_live_duplicate(db::Connection& connection,
                                                                            std::string_view session_id) {
  // Joins the session to others with an equal file hash and takes the newest live one. A session
  // without a hash matches nothing, since NULL equals nothing in SQL. Whether the given session
  // itself is in the trash does not matter.
  auto found = connection.query_row(
      "SELECT t.id FROM sessions s JOIN sessions t ON t.file_hash = s.file_hash AND t.id <> s.id AND t.deleted_at IS "
      "NULL WHERE s.id = ?1 ORDER BY t.created_at DESC LIMIT 1",
      {session_id}, [](const db::Row& row) { return row.text(0); });
  if (found) return std::optional<std::string>(std::move(*found));
  if (found.error().is_no_rows()) return std::optional<std::string>();
  return std::unexpected(std::move(found.error()));
}

std::expected<bool, LibraryError> line_proposal_waits(db::Connection& connection, std::string_view session_id) {
  // Both states mean the proposal has yet to leave this computer's queue, so the purge keeps the
  // session and the listing gives it no purge date.
  auto found = connection.exists(
      "SELECT 1 FROM line_proposals WHERE session_id = ?1 AND sync_state IN ('pending', 'awaiting_sign_in') LIMIT 1",
      {session_id});
  if (!found) return std::unexpected(std::move(found.error()));
  return *found;
}

std::expected<std::optional<std::string>, LibraryError> delete_session_rows(db::Connection& connection,
                                                                            std::string_view session_id) {
  // The path must be read first, since the last statement below deletes the row that holds it. An
  // id without a row returns none and no delete runs.
  auto path = connection.query_row("SELECT file_path FROM sessions WHERE id = ?1", {session_id},
                                   [](const db::Row& row) { return row.text(0); });
  if (!path) {
    if (path.error().is_no_rows()) return std::optional<std::string>();
    return std::unexpected(std::move(path.error()));
  }
  // Telemetry goes before laps because its subquery finds the lap ids through the laps table; the
  // other way round it would match nothing. The session row goes last. No savepoint is opened, so
  // a caller that needs all or nothing supplies one, as purge_trash does.
  for (std::string_view sql : {
           "DELETE FROM lap_telemetry WHERE lap_id IN (SELECT id FROM laps WHERE session_id = ?1)",
           "DELETE FROM laps WHERE session_id = ?1",
           "DELETE FROM alignments WHERE session_id = ?1",
           "DELETE FROM sync_conflicts WHERE session_id = ?1",
           "DELETE FROM sync_local_stamps WHERE base_url = '' AND account_user_id = '' AND record_type = 'session' AND "
           "record_key = ?1",
           "DELETE FROM sessions WHERE id = ?1",
       }) {
    if (auto done = connection.execute_cached(sql, {session_id}); !done) return std::unexpected(std::move(done.error()));
  }
  // The file itself is untouched; removing it is left to whoever receives this path.
  return std::optional<std::string>(std::move(*path));
}

std::expected<StoredFileCheck, LibraryError> resolve_removable_file(db::Connection& connection,
                                                                    std::string_view stored_path,
                                                                    const std::optional<fs::path>& sessions_folder) {
  auto refers = session_refers_to(connection, stored_path);
  if (!refers) return std::unexpected(std::move(refers.error()));
  // A session row that names the path outranks every check on the disk, so the disk is not even
  // looked at.
  if (*refers) return StoredFileCheck{};
  auto located = locate_where_it_stands(fs::path(stored_path));
  if (!located) return std::unexpected(std::move(located.error()));
  // Answered before the folder is needed, so a missing file is reported as gone even when the
  // sessions folder is unknown.
  if (!*located) return StoredFileCheck{StoredFileVerdict::gone, {}};
  if (!sessions_folder) {
    log::warn(kTrashLogTarget, "the sessions folder is not known; a stored file stays",
              {{"file", std::string(stored_path)}});
    return StoredFileCheck{};
  }
  std::error_code ec;
  // The located path has a real folder path, so the sessions folder must be resolved too. If it is
  // a link from /data to /mnt/s, a file found at /mnt/s/a would otherwise appear to lie outside
  // it.
  const fs::path folder = fs::canonical(*sessions_folder, ec);
  if (ec) return StoredFileCheck{};
  // Links, folders and other special entries are left in place even inside the sessions folder.
  if (!path_lies_in(**located, folder) || !is_plain_file(**located)) {
    log::warn(kTrashLogTarget, "a stored file outside the sessions folder stays",
              {{"file", std::string(stored_path)}});
    return StoredFileCheck{};
  }
  return StoredFileCheck{StoredFileVerdict::removable, std::move(**located)};
}

std::expected<bool, LibraryError> remove_stored_file_in(db::Connection& connection, std::string_view stored_path,
                                                        const std::optional<fs::path>& sessions_folder) {
  // The result tells whether the path is clear: true for a file removed or already gone, false for
  // one that has to stay. Errors mean the state could not be settled.
  auto check = resolve_removable_file(connection, stored_path, sessions_folder);
  if (!check) return std::unexpected(std::move(check.error()));
  switch (check->verdict) {
    case StoredFileVerdict::gone:
      return true;
    case StoredFileVerdict::stays:
      return false;
    case StoredFileVerdict::removable:
      break;
  }
  return remove_resolved(check->resolved_path);
}

std::expected<bool, LibraryError> remove_stored_file(db::Connection& connection, std::string_view stored_path) {
  auto folder = read_sessions_dir_setting(connection);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return remove_stored_file_in(connection, stored_path, *folder);
}

std::expected<void, LibraryError> note_purged_files(db::Connection& connection, std::span<const std::string> paths) {
  for (const std::string& path : paths) {
    // Each path is its own read and write of the note, so a failure midway leaves the earlier
    // paths noted unless the caller's transaction undoes them.
    if (auto noted = add_to_file_note(connection, kPurgeFilesKey, path); !noted) return noted;
  }
  return {};
}

std::expected<bool, LibraryError> remove_noted_stored_file(db::Connection& connection, std::string_view stored_path) {
  auto removed = remove_stored_file(connection, stored_path);
  if (!removed) return removed;  // still noted: the next purge tries again
  // A false result drops the note as well: the file was found to have to stay, so trying again
  // would serve nothing.
  if (auto dropped = drop_from_file_note(connection, kPurgeFilesKey, stored_path); !dropped) {
    return std::unexpected(std::move(dropped.error()));
  }
  return removed;
}

std::expected<std::optional<fs::path>, LibraryError> read_sessions_dir_setting(db::Connection& connection) {
  auto value = query_setting_value(connection, kSessionsDirKey);
  if (!value) return std::unexpected(std::move(value.error()));
  // Without the setting no folder is known, and resolve_removable_file then lets existing files
  // stay.
  if (!*value) return std::optional<fs::path>();
  return std::optional<fs::path>(fs::path(**value));
}

std::expected<void, LibraryError> store_sessions_dir_setting(db::Connection& connection, const fs::path& folder) {
  return set_setting(connection, kSessionsDirKey, folder.string());
}

}  // namespace corvale_core::library
