/*
 * Brings camera recordings into the library: it groups the given files, plans them, then copies
 * and records them one after another. A recording is copied to a staging folder and hashed without
 * the library lock; under the lock its hashes then decide whether it is new, already here, to be
 * reattached or refused, and files are moved into place before their rows are written. The plan
 * only guesses by camera, number and size, while the hashes decide. A separate sweep removes what
 * an interrupted run left in the video folder.
 */
#include "video/import.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "base/log.hpp"
#include "base/outside_file.hpp"
#include "base/uuid.hpp"
#include "camera_card.hpp"
#include "context/events.hpp"
#include "context/paths.hpp"
#include "context/runtime.hpp"
#include "context/states.hpp"
#include "library/device_assignments.hpp"
#include "library/file_rule.hpp"
#include "library/journal/journal.hpp"
#include "platform/disk.hpp"
#include "video/candidates.hpp"
#include "video/replace.hpp"

namespace corvale_desktop::video {

namespace fs = std::filesystem;
namespace lib = corvale_core::library;
namespace db = corvale_core::db;
using answers::VideoImportPhase;

namespace {

constexpr std::string_view kTarget = "corvale_desktop::commands::video";

std::string new_id() { return corvale_core::to_string(corvale_core::new_uuid_v4()); }

std::string error_text(const lib::LibraryError& error) { return lib::journal::library_error_display(error); }

// Whether the row's file is in the library: marked on disk, with a path whose metadata can be read.
bool chapter_present(const RecordingChapter& row) {
  // Both the row and the disk must agree. A row marked on disk whose drive is not connected counts
  // as absent, which makes the recording one to reattach.
  if (!row.on_disk || !row.library_path) return false;
  std::error_code ec;
  (void)fs::status(*row.library_path, ec);
  // A file that does not exist sets the code as well, so the status itself is not needed.
  return !ec;
}

// The first chapter's facts stand for the whole recording. The pointer leads into `facts` and
// lives only as long as that map; it is null when there are no files or the first one has no
// entry.
const VideoTrackSummary* first_facts(const CardRecording& recording, const CardFacts& facts) {
  if (recording.files.empty()) return nullptr;
  const auto it = facts.find(recording.files.front().path);
  return it == facts.end() ? nullptr : &it->second;
}

// The recording's day: its first file's start in local time, else today.
std::chrono::year_month_day recording_day(const VideoTrackSummary* facts) {
  // The moment is held in UTC and the day is a local one: two hours east of UTC, a recording begun
  // at 23:30 UTC belongs to the next day. Driver assignments are looked up by this day.
  if (facts && facts->recorded_at) return corvale_core::local_calendar_date(facts->recorded_at->utc);
  return corvale_core::local_calendar_date(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
}

std::string size_text(std::uint64_t bytes) { return format_size_mib_gib(bytes); }

}  // namespace

std::string floor_text(std::uint64_t free_bytes, std::uint64_t needed, std::uint64_t floor) {
  return "the drive has " + size_text(free_bytes) + " free and the copy needs " + size_text(needed) +
         "; the application keeps " + size_text(floor) + " free";
}

std::optional<std::string> format_recorded_at(const std::optional<corvale_core::DateTime>& time) {
  if (!time) return std::nullopt;
  corvale_core::DateTime utc = *time;
  // Only the offset changes, not the instant. With one offset for all recordings, the stored texts
  // can be compared as text, which the plan's list of oldest recordings does.
  utc.offset_seconds = 0;
  auto text = corvale_core::format_rfc3339(utc);
  if (!text) return std::nullopt;
  return *text;
}

// ---- The decision by content ----------------------------------------------------------------------

std::expected<RecordingDecision, std::string> check_recording_groups(db::Connection& c,
                                                                     const std::vector<std::string>& hashes) {
  // Stays parallel to `hashes`, with an empty entry for an unknown hash. `commit_reattach` relies
  // on this when it takes a row by the index of a staged chapter.
  std::vector<std::optional<RecordingChapter>> rows;
  for (const std::string& hash : hashes) {
    auto row = lib::find_chapter_by_hash(c, hash);
    if (!row) return std::unexpected(error_text(row.error()));
    rows.push_back(std::move(*row));
  }
  const auto known = std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.has_value(); });
  // Two known hashes out of three are refused, and none known, which includes an empty list, makes
  // a fresh recording. Below these two lines each row therefore has a value, which the
  // dereferences need.
  if (known > 0 && static_cast<std::size_t>(known) < rows.size()) return Refused{std::string(kPartlyKnown)};
  if (known == 0) return Fresh{new_id()};
  const std::string& first = rows.front()->recording_id;
  for (const auto& row : rows) {
    if (row->recording_id != first) return Refused{std::string(kSpreadOverRecordings)};
  }
  // One absent file is enough to leave this path. The reattach then carries all the rows, the
  // present ones too, so that their indexes still match the chapters.
  const bool all_present = std::all_of(rows.begin(), rows.end(), [](const auto& r) { return chapter_present(*r); });
  if (all_present) return AlreadyHere{first};
  Reattach reattach{first, {}};
  for (auto& row : rows) reattach.rows.push_back(std::move(*row));
  return reattach;
}

VideoImportResult failed_import_result(std::string_view key, std::string error) {
  return {std::string(key), VideoImportOutcome::failed, std::nullopt, std::move(error), {}};
}

namespace {

// The camera gets the driver from the recording's day on, unless it has one on that day; the
// failure's text, or nothing.
std::optional<std::string> offer_driver(db::Connection& c, const std::string& serial, const std::string& driver,
                                        std::chrono::year_month_day day) {
  auto found = lib::find_device_assignment(c, "camera", serial, day);
  if (!found) return error_text(found.error());
  // A driver already assigned on that day wins over the name given with the import.
  if (*found) return std::nullopt;
  // SQLite refuses a `BEGIN` inside an open transaction, so this must run outside one. The
  // rollbacks below serve the same rule: they leave the connection ready for the next recording's
  // `BEGIN`.
  if (auto begun = c.execute_batch("BEGIN"); !begun) return begun.error().to_string();
  auto assigned = lib::assign_device(c, "camera", serial, driver, std::nullopt, day);
  if (!assigned) {
    (void)c.execute_batch("ROLLBACK");
    return error_text(assigned.error());
  }
  if (auto committed = c.execute_batch("COMMIT"); !committed) {
    (void)c.execute_batch("ROLLBACK");
    return committed.error().to_string();
  }
  return std::nullopt;
}

}  // namespace

// Called once the outcome is settled and no transaction is open, since the driver step opens its
// own. A driver that cannot be saved does not change the outcome: an imported recording stays
// imported, and `error` carries the notice.
VideoImportResult finish_video_import(db::Connection& c, const CardRecording& recording, const CardFacts& facts,
                                      const std::optional<std::string>& driver_name, const std::string& recording_id,
                                      VideoImportOutcome outcome) {
  VideoImportResult result{recording.key, outcome, recording_id, std::nullopt, {}};
  if (driver_name && recording.camera_serial) {
    const auto day = recording_day(first_facts(recording, facts));
    if (auto failure = offer_driver(c, *recording.camera_serial, *driver_name, day)) {
      corvale_core::log::warn(kTarget, "the driver could not be saved for this camera",
                              {{"recording", recording_id}, {"camera_serial", *recording.camera_serial},
                               {"error", *failure}});
      result.error = std::string(kDriverNotSaved);
    }
  }
  corvale_core::log::info(kTarget, "video import finished",
                          {{"recording", recording_id},
                           {"chapters", std::to_string(recording.files.size())},
                           {"outcome", std::string(answers::to_text(outcome))}});
  return result;
}

// Answers the decisions that copy nothing. A recording that is already here still goes through
// `finish_video_import`, so its camera can get a driver even though no file moves.
VideoImportResult decide_recording_outcome(db::Connection& c, const RecordingDecision& decision,
                                           const CardRecording& recording, const CardFacts& facts,
                                           const std::optional<std::string>& driver_name) {
  if (const auto* here = std::get_if<AlreadyHere>(&decision)) {
    return finish_video_import(c, recording, facts, driver_name, here->recording_id, VideoImportOutcome::already_here);
  }
  const auto* refused = std::get_if<Refused>(&decision);
  return {recording.key, VideoImportOutcome::refused, std::nullopt,
          refused ? refused->reason : std::string("unexpected decision"), {}};
}

// ---- Commit ----------------------------------------------------------------------------------------

namespace {

// Tells who owns the file at the final path. A `moved` file came from this import and may be
// deleted if the import fails; a `kept` one was there before and must survive.
enum class Placed { moved, kept };

std::string conflict_text(const std::string& name) {
  return "A file named " + name + " is already in this recording's folder. Nothing was changed.";
}

// Moves a staged chapter to its final path. With an expected hash, an identical file already at the
// final path is kept (the staged copy goes); anything else there is a conflict.
std::expected<Placed, PassEnd> place_staged_chapter(const fs::path& staged, const fs::path& final_path,
                                                    const std::string& card_name,
                                                    const std::optional<std::string>& expected, const StopFlag& stop) {
  // `lstat` looks at the name itself, so a link counts as something in the way even when its
  // target is gone. With `stat` such a link would look like a free name, and the rename would
  // replace it.
  struct stat there {};
  if (::lstat(final_path.c_str(), &there) != 0) {
    // Only ENOENT shows that the name is free. After another error it is unknown what stands
    // there, and a rename could overwrite it.
    if (errno != ENOENT) return std::unexpected(PassEnd::failure(std::string(kFolderUnreadable)));
    auto moved = lib::guarded_rename(staged, final_path);
    if (!moved) return std::unexpected(PassEnd::failure(moved.error().message));
    return Placed::moved;
  }
  // A fresh import passes no hash, so a taken name ends it even if the contents are equal.
  if (!expected) return std::unexpected(PassEnd::failure(conflict_text(card_name)));
  if (auto allowed = lib::check_file_change_rule(final_path); !allowed) {
    return std::unexpected(PassEnd::failure(allowed.error()));
  }
  if (!S_ISREG(there.st_mode)) return std::unexpected(PassEnd::failure(conflict_text(card_name)));
  std::error_code ec;
  const auto staged_size = fs::file_size(staged, ec);
  if (ec) return std::unexpected(PassEnd::failure(ec.message()));
  // The size is compared first because it costs almost nothing; the file is read and hashed in
  // full only when the sizes agree.
  if (staged_size != static_cast<std::uintmax_t>(there.st_size)) {
    return std::unexpected(PassEnd::failure(conflict_text(card_name)));
  }
  auto in = corvale_core::open_outside_file(final_path, corvale_core::LinkAtEnd::refuse);
  if (!in) return std::unexpected(PassEnd::failure("could not read " + final_path.string() + ": " + in.error().message));
  // Only the hash is wanted, so the callback for each block does nothing. A stop during the
  // hashing comes back as a `PassEnd`, like a read failure.
  auto hash = hash_open_file(in->fd(), stop, [](const std::uint8_t*, std::size_t) -> std::expected<void, std::string> {
    return {};
  });
  if (!hash) return std::unexpected(std::move(hash.error()));
  if (*hash != *expected) return std::unexpected(PassEnd::failure(conflict_text(card_name)));
  (void)lib::guarded_remove_file(staged);
  // The removal of the staged copy may fail without harm to the result, because the caller removes
  // the whole staging folder afterwards.
  return Placed::kept;
}

// Undoes what a failed commit placed: the folder it created, else the files it moved in.
void clean_failed_import(const fs::path& folder, bool created, const std::vector<fs::path>& placed) {
  // A folder that this import created can go as a whole. One that existed before may hold other
  // chapters of the recording, so only the files listed in `placed` are taken out of it.
  if (created) {
    if (auto removed = lib::guarded_remove_dir_all(folder); !removed) {
      corvale_core::log::warn(kTarget, "the recording folder of a failed import could not be removed",
                              {{"path", folder.string()}, {"error", removed.error().message}});
    }
    return;
  }
  for (const fs::path& file : placed) {
    if (auto removed = lib::guarded_remove_file(file); !removed) {
      corvale_core::log::warn(kTarget, "a chapter file of a failed import could not be removed",
                              {{"path", file.string()}, {"error", removed.error().message}});
    }
  }
}

VideoImportResult ended(const CardRecording& recording, const PassEnd& end) {
  // A requested stop is not a failure, so it carries no error text.
  if (end.stopped) return {recording.key, VideoImportOutcome::stopped, std::nullopt, std::nullopt, {}};
  return failed_import_result(recording.key, end.error);
}

// The recording's row; its size is that of the chapter files as copied.
lib::Recording recording_row(const std::string& id, const CardRecording& recording, const VideoTrackSummary& first,
                             std::uint64_t size_bytes) {
  // The row joins two sources: camera, file number and length come from the grouped recording,
  // while firmware, start and picture format come from the first chapter's facts.
  lib::Recording row;
  row.id = id;
  row.camera_serial = recording.camera_serial;
  if (first.firmware) row.camera_model = std::string(corvale_core::camera_card::gopro_model_name(*first.firmware));
  row.firmware = first.firmware;
  if (recording.file_number) row.file_number = *recording.file_number;
  row.recorded_at = format_recorded_at(first.recorded_at);
  row.codec = first.codec;
  row.width = first.width;
  row.height = first.height;
  row.frame_rate = first.frame_rate;
  row.duration_s = recording.duration_s;
  row.size_bytes = static_cast<std::int64_t>(size_bytes);
  return row;
}

// Reattach: the missing chapters placed and their rows pointed at them in one transaction.
std::expected<void, PassEnd> commit_reattach(db::Connection& c, const Reattach& decision, StagedRecording& staged,
                                             const CardRecording& recording, const fs::path& folder,
                                             const StopFlag& stop, std::vector<fs::path>& placed) {
  // Collected while the files are placed and written afterwards, so that moving and hashing do not
  // hold a transaction open and a row is not pointed at a file that has yet to arrive.
  std::vector<std::pair<std::string, std::string>> updates;
  for (const StagedChapter& chapter : staged.chapters) {
    const RecordingChapter& row = decision.rows.at(chapter.index);
    // A chapter whose file is still there keeps its file and path, and its staged copy goes. If
    // only the second of three chapters is missing, one file is placed and one row updated.
    if (chapter_present(row)) {
      (void)lib::guarded_remove_file(chapter.path);
      continue;
    }
    const std::string& name = recording.files.at(chapter.index).file_name;
    const fs::path final_path = folder / fs::path(name);
    auto done = place_staged_chapter(chapter.path, final_path, name, row.file_hash, stop);
    if (!done) return std::unexpected(std::move(done.error()));
    // Only files moved in are listed for a later clean-up; a kept file must not be deleted if the
    // commit fails. The row needs its new path in both cases.
    if (*done == Placed::moved) placed.push_back(final_path);
    updates.emplace_back(row.id, final_path.string());
  }
  if (auto begun = c.execute_batch("BEGIN"); !begun) return std::unexpected(PassEnd::failure(begun.error().to_string()));
  for (const auto& [id, path] : updates) {
    // If one update fails, the rollback gives the rows already changed their old paths back, and
    // the caller removes the files that were moved in.
    if (auto updated = lib::update_chapter_location(c, id, true, path); !updated) {
      (void)c.execute_batch("ROLLBACK");
      return std::unexpected(PassEnd::failure(error_text(updated.error())));
    }
  }
  if (auto committed = c.execute_batch("COMMIT"); !committed) {
    (void)c.execute_batch("ROLLBACK");
    return std::unexpected(PassEnd::failure(committed.error().to_string()));
  }
  return {};
}

// Makes the recording's folder in the video folder and, when it is new, flushes the video folder,
// so that the folder of a recording about to be committed is on the disk before its rows; whether
// the folder was there before. The chapter files' renames flush the recording's folder.
std::expected<bool, std::string> make_recording_folder(const fs::path& folder) {
  std::error_code ec;
  // Must be asked before the folder is made, since afterwards it exists either way.
  // `symlink_status` makes a link of that name count as existing, so it is not removed as a folder
  // of this import.
  const bool existed = fs::exists(fs::symlink_status(folder, ec));
  if (auto made = lib::guarded_create_folders(folder); !made) {
    // The making can fail after the folder has appeared, for example at a later step of it; the
    // folder is taken back only if it was not there before.
    if (!existed) (void)lib::guarded_remove_dir(folder);
    return std::unexpected(std::move(made.error().message));
  }
  return existed;
}

// Whether SQLite refused a row on a UNIQUE or PRIMARY KEY constraint.
bool unique_refusal(const lib::LibraryError& error) {
  // Both numbers are extended result codes with the constraint code 19 in the low byte: 2067 is 8
  // × 256 + 19 and 1555 is 6 × 256 + 19. Testing the low byte alone would also accept other
  // constraints, such as NOT NULL, which do not mean that the row is already there.
  const auto& db_error = error.db_error();
  return db_error && (db_error->sqlite_code() == 2067 || db_error->sqlite_code() == 1555);
}

}  // namespace

// Needs the library lock, held since the decision was made. Files are placed before rows are
// written, so an interruption between the two leaves files without rows, which
// `clear_interrupted_imports` can recognise, and not rows that name absent files.
VideoImportResult commit_imported_recording(db::Connection& c, const RecordingDecision& decision,
                                            StagedRecording& staged, const CardRecording& recording,
                                            const CardFacts& facts, const std::optional<std::string>& driver_name,
                                            const fs::path& video_folder, const StopFlag& stop) {
  if (std::holds_alternative<Refused>(decision) || std::holds_alternative<AlreadyHere>(decision)) {
    // The staged copy is left alone on this path; `import_one` removes it when it sees that
    // `cleaned` is not set.
    return decide_recording_outcome(c, decision, recording, facts, driver_name);
  }
  const auto* reattach = std::get_if<Reattach>(&decision);
  const std::string id = reattach ? reattach->recording_id : std::get<Fresh>(decision).recording_id;
  // The folder is named by the recording's id, and a reattached recording keeps its old id. The
  // sweep of interrupted imports relies on the name to find the row that belongs to a folder.
  const fs::path folder = video_folder / id;
  auto made = make_recording_folder(folder);
  if (!made) {
    remove_staging_folder(staged);
    return failed_import_result(recording.key, std::move(made.error()));
  }
  const bool existed = *made;
  std::vector<fs::path> placed;
  VideoImportResult result;
  if (reattach) {
    auto done = commit_reattach(c, *reattach, staged, recording, folder, stop, placed);
    if (done) {
      result = finish_video_import(c, recording, facts, driver_name, id, VideoImportOutcome::reattached);
    } else {
      // The clean-up must know whether the folder was new: `!existed` lets it remove the folder as
      // a whole, else only the files in `placed`.
      clean_failed_import(folder, !existed, placed);
      result = ended(recording, done.error());
    }
    remove_staging_folder(staged);
    return result;
  }
  std::vector<RecordingChapter> rows;
  std::uint64_t size_bytes = 0;
  for (const StagedChapter& chapter : staged.chapters) {
    const CardFile& file = recording.files.at(chapter.index);
    const fs::path final_path = folder / fs::path(file.file_name);
    auto done = place_staged_chapter(chapter.path, final_path, file.file_name, std::nullopt, stop);
    if (!done) {
      // If the third chapter meets a conflict, the first two are taken out again, so no part of
      // the recording stays behind without rows.
      clean_failed_import(folder, !existed, placed);
      remove_staging_folder(staged);
      return ended(recording, done.error());
    }
    // Without an expected hash a placed file can only have been moved in, so it belongs to this
    // import and may be listed without a test.
    placed.push_back(final_path);
    // The size of the bytes copied and hashed, which the stored file has: a card file that grew
    // while it was copied is bigger than the card said when it was checked.
    rows.push_back({new_id(), id, static_cast<std::int64_t>(chapter.index + 1), chapter.copy.hash, file.file_name,
                    final_path.string(), recording.chapter_offsets_s.at(chapter.index), file.duration_s,
                    static_cast<std::int64_t>(chapter.copy.size_bytes), true});
    // This sum goes into the recording's row, where `same_recording` later compares it with the
    // total size of a card's files.
    size_bytes += chapter.copy.size_bytes;
  }
  const VideoTrackSummary* first = first_facts(recording, facts);
  // Missing facts are turned into a library error so that they take the same clean-up path as a
  // failed insert.
  auto stored = first ? lib::insert_recording(c, recording_row(id, recording, *first, size_bytes), rows)
                      : std::expected<void, lib::LibraryError>(std::unexpect, lib::LibraryError::schema("no facts"));
  if (!stored) {
    clean_failed_import(folder, !existed, placed);
    remove_staging_folder(staged);
    // The placed files are gone by now in either case. A uniqueness refusal is told as `refused`,
    // because the rows are already in the library, and other errors as `failed`.
    if (unique_refusal(stored.error())) {
      return {recording.key, VideoImportOutcome::refused, std::nullopt, std::string(kAddedWhileCopying), {}};
    }
    return failed_import_result(recording.key, error_text(stored.error()));
  }
  result = finish_video_import(c, recording, facts, driver_name, id, VideoImportOutcome::imported);
  remove_staging_folder(staged);
  return result;
}

// ---- Links -----------------------------------------------------------------------------------------

namespace {

// Answers true for a new link and false when the pair was already linked. In the second case the
// conflict clause writes nothing, so an existing alignment keeps its anchors and its method. The
// reads before the insert give a missing recording or session a text of its own.
std::expected<bool, std::string> insert_manual_alignment(db::Connection& c, const std::string& recording_id,
                                                         const std::string& session_id) {
  auto recording = lib::read_recording(c, recording_id);
  if (!recording) return std::unexpected(error_text(recording.error()));
  if (!*recording) return std::unexpected(std::string("no such recording"));
  // A session marked as deleted still has its row, so the test on `deleted_at` is needed to treat
  // it as not found.
  auto live = c.exists("SELECT 1 FROM sessions WHERE id = ?1 AND deleted_at IS NULL", {session_id});
  if (!live) return std::unexpected(live.error().to_string());
  if (!*live) return std::unexpected(std::string("Session not found"));
  auto written = c.execute(
      "INSERT INTO alignments (id, recording_id, session_id, anchors, method) VALUES (?1, ?2, ?3, '[]', 'manual') "
      "ON CONFLICT (recording_id, session_id) DO NOTHING",
      {new_id(), recording_id, session_id});
  if (!written) return std::unexpected(written.error().to_string());
  if (*written == 0) return false;
  corvale_core::log::info(kTarget, "recording linked without sync points",
                          {{"recording", recording_id}, {"session", session_id}});
  return true;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> link_recording_to_sessions(
    const LibraryConnection& library, const std::string& recording_id, const std::vector<std::string>& session_ids) {
  // Returns before the lock is taken, so an empty list succeeds even when the library is not
  // available.
  if (session_ids.empty()) return std::vector<std::string>{};
  auto linked = lib::with_library_lock(library, [&](db::Connection& c) {
    std::vector<std::string> out;
    for (const std::string& session : session_ids) {
      auto written = insert_manual_alignment(c, recording_id, session);
      // One failed link is logged and the next session is tried. The caller sees what happened
      // only from the ids returned, which leave out failed links and pairs that were linked
      // before.
      if (!written) {
        corvale_core::log::warn(kTarget, "the import could not link the recording to the session",
                                {{"recording", recording_id}, {"session", session}, {"error", written.error()}});
      } else if (*written) {
        out.push_back(session);
      }
    }
    return out;
  });
  if (!linked) return std::unexpected(std::string(kLibraryNotAvailable));
  return std::move(*linked);
}

// ---- The plan --------------------------------------------------------------------------------------

namespace {

struct LibraryRecording {
  lib::Recording row;
  std::vector<RecordingChapter> chapters;
};

// The library's recordings that have chapters, all of them on disk; newest first.
std::expected<std::vector<LibraryRecording>, std::string> recordings_on_disk(db::Connection& c) {
  auto rows = lib::list_recordings(c);
  if (!rows) return std::unexpected(error_text(rows.error()));
  std::vector<LibraryRecording> kept;
  for (lib::Recording& row : *rows) {
    auto chapters = lib::list_recording_chapters(c, row.id);
    if (!chapters) return std::unexpected(error_text(chapters.error()));
    // A recording with an absent chapter is left out, so the plan does not take it for one that is
    // held: its bytes are counted, it is copied, and the hashes then lead to the reattach. This
    // looks at the mark in the row, not at the disk.
    if (chapters->empty() || !std::all_of(chapters->begin(), chapters->end(), [](const auto& ch) { return ch.on_disk; })) {
      continue;
    }
    kept.push_back({std::move(row), std::move(*chapters)});
  }
  return kept;
}

std::expected<answers::HeldRecording, std::string> held_recording(db::Connection& c, const lib::Recording& row) {
  answers::HeldRecording held{row.id, row.created_at, {}};
  auto alignments = lib::list_recording_alignments(c, row.id);
  if (!alignments) return std::unexpected(error_text(alignments.error()));
  for (const lib::Alignment& alignment : *alignments) {
    // `json_extract` raises an error on malformed JSON. The CASE has no ELSE and gives NULL for
    // such metadata, so the session is kept without a time and the query does not fail.
    auto session = c.query_row(
        "SELECT track_name, session_date, json_extract(CASE WHEN json_valid(metadata) THEN metadata END, '$.time') "
        "FROM sessions WHERE id = ?1 AND deleted_at IS NULL",
        {alignment.session_id}, [&](const db::Row& r) -> std::expected<answers::HeldSession, db::Error> {
          auto track = r.text(0);
          auto date = r.text(1);
          auto time = r.opt_text(2);
          if (!track || !date) return std::unexpected(track ? date.error() : track.error());
          return answers::HeldSession{alignment.session_id, *track, *date, time ? *time : std::nullopt,
                                       alignment.confirmed_at.has_value(), alignment.anchors.size()};
        });
    // No row means that the session is deleted or gone; its alignment is passed over. Other errors
    // end the plan.
    if (!session && session.error().is_no_rows()) continue;
    if (!session) return std::unexpected(session.error().to_string());
    held.sessions.push_back(std::move(*session));
  }
  // Confirmed sessions come first, then earlier dates, and within a date those with a time before
  // those without. A confirmed session of 2 May thus stands before an unconfirmed one of 1 May.
  // Equal entries keep the order of the alignments.
  std::stable_sort(held.sessions.begin(), held.sessions.end(), [](const auto& a, const auto& b) {
    if (a.confirmed != b.confirmed) return a.confirmed;
    if (a.session_date != b.session_date) return a.session_date < b.session_date;
    if (a.session_time.has_value() != b.session_time.has_value()) return a.session_time.has_value();
    return a.session_time.value_or("") < b.session_time.value_or("");
  });
  return held;
}

answers::RecordingEntry summary_of(const LibraryRecording& r) {
  answers::RecordingEntry entry;
  entry.id = r.row.id;
  entry.camera_model = r.row.camera_model.value_or("camera");
  entry.camera_serial = r.row.camera_serial;
  entry.recorded_at = r.row.recorded_at;
  entry.duration_s = r.row.duration_s;
  entry.size_bytes = r.row.size_bytes;
  // Holds without a test because the entries come from `recordings_on_disk`, which keeps only
  // recordings with all chapters marked on disk.
  entry.on_disk = true;
  entry.chapter_count = r.chapters.size();
  for (const auto& chapter : r.chapters) entry.chapter_names.push_back(chapter.original_filename);
  return entry;
}

// A guess made without reading the files' contents. A wrong match costs an extra hashing pass over
// the card, and a missed one costs a copy that the hashes then show to be needless. A card
// recording without a number matches only a row without one.
bool same_recording(const LibraryRecording& held, const CardRecording& card) {
  const bool same_number = card.file_number ? held.row.file_number == static_cast<std::int64_t>(*card.file_number)
                                            : !held.row.file_number.has_value();
  return held.row.camera_serial == card.camera_serial && same_number &&
         held.row.size_bytes == static_cast<std::int64_t>(card.size_bytes);
}

// A ranked session as the import plan lists it.
answers::ImportCandidate plan_candidate(const answers::RecordingCandidate& ranked) {
  answers::ImportCandidate candidate;
  candidate.id = ranked.session.id;
  candidate.track_name = ranked.session.track_name;
  candidate.track_city = ranked.track_city;
  candidate.track_short_name = ranked.session.track_short_name;
  candidate.session_date = ranked.session.session_date;
  candidate.session_time = ranked.session.session_time;
  candidate.overlap_s = ranked.overlap_s;
  candidate.offset_s = ranked.offset_s;
  candidate.length_s = ranked.length_s;
  candidate.same_driver = ranked.same_driver;
  candidate.start_known = ranked.start_known;
  candidate.zone = ranked.zone;
  candidate.gps_start_utc = ranked.gps_start_utc;
  candidate.start_utc = ranked.start_utc;
  candidate.driver = ranked.driver;
  candidate.device_id = ranked.session.device_id;
  return candidate;
}

std::vector<std::string> path_texts(const std::vector<CardFile>& files) {
  std::vector<std::string> texts;
  for (const CardFile& file : files) texts.push_back(corvale_core::utf8_lossy(file.path.native()));
  return texts;
}

}  // namespace

// Writes nothing and needs the library lock. `run_video_import` calls it again, so the space and
// the marks it acts on are those of that moment and not of a plan shown earlier.
std::expected<answers::VideoImportPlan, std::string> build_video_import_plan(db::Connection& c,
                                                                              const std::vector<std::string>& paths,
                                                                              const fs::path& video_folder,
                                                                              const FreeSpaceQuery& free_space) {
  VideoInputCheck inputs = check_video_inputs(paths);
  auto library = recordings_on_disk(c);
  if (!library) return std::unexpected(std::move(library.error()));
  answers::VideoImportPlan plan;
  // The live sessions the recordings are matched against, read once, for the first recording with a time.
  std::optional<std::vector<SessionMatchEntry>> sessions;
  for (const CardRecording& recording : inputs.recordings) {
    const VideoTrackSummary* first = first_facts(recording, inputs.facts);
    answers::PlannedRecording item;
    item.key = recording.key;
    item.camera_serial = recording.camera_serial;
    item.camera_model = first && first->firmware
                            ? std::string(corvale_core::camera_card::gopro_model_name(*first->firmware))
                            : std::string("camera");
    item.recorded_at = first ? format_recorded_at(first->recorded_at) : std::nullopt;
    item.duration_s = recording.duration_s;
    item.size_bytes = recording.size_bytes;
    item.chapter_count = recording.files.size();
    item.complete = recording.complete;
    if (first) {
      item.codec = first->codec;
      item.width = first->width;
      item.height = first->height;
      item.frame_rate = first->frame_rate;
    }
    for (const CardFile& file : recording.files) item.file_names.push_back(file.file_name);
    if (recording.camera_serial) {
      auto driver = lib::find_device_assignment(c, "camera", *recording.camera_serial, recording_day(first));
      if (!driver) return std::unexpected(error_text(driver.error()));
      // The lookup is by the recording's day, so one camera can have a driver for one recording
      // and be unknown for another. A camera is listed as unknown once, however many of its
      // recordings lack a driver.
      if (*driver) {
        item.driver_name = (*driver)->driver_name;
      } else if (std::find(plan.unknown_cameras.begin(), plan.unknown_cameras.end(), *recording.camera_serial) ==
                 plan.unknown_cameras.end()) {
        plan.unknown_cameras.push_back(*recording.camera_serial);
      }
    }
    const auto match = std::find_if(library->begin(), library->end(),
                                    [&](const LibraryRecording& held) { return same_recording(held, recording); });
    if (match != library->end()) {
      auto held = held_recording(c, match->row);
      if (!held) return std::unexpected(std::move(held.error()));
      item.held = std::move(*held);
    }
    if (first && first->recorded_at) {
      // Left unread when no recording has a start time, since there is then nothing to match.
      if (!sessions) {
        auto read = load_session_match_entries(c, std::nullopt);
        if (!read) return std::unexpected(std::move(read.error()));
        sessions = std::move(*read);
      }
      for (const auto& ranked :
           rank_candidate_sessions(*sessions, *first->recorded_at, recording.duration_s, item.driver_name)) {
        item.candidates.push_back(plan_candidate(ranked));
      }
    }
    item.probably_here = item.held.has_value();
    item.paths = path_texts(recording.files);
    // A recording that is probably here is expected to need no copy and adds no bytes. If its
    // hashes show otherwise, `import_one` tests the space for that recording before it copies.
    if (!item.probably_here) plan.bytes_needed += item.size_bytes;
    plan.recordings.push_back(std::move(item));
  }
  // The video folder may not exist yet, so the free space is asked of the nearest folder above it
  // that does.
  auto free = free_space(platform::nearest_existing_ancestor(video_folder));
  if (!free) return std::unexpected(free.error().message());
  plan.free_bytes = *free;
  plan.floor_bytes = kVideoFloorBytes;
  // The sizes are unsigned, so the subtraction is guarded: with 40 GiB free and 50 GiB needed it
  // gives 0, where a bare subtraction would wrap to a huge number and hide the shortage.
  const std::uint64_t left = plan.free_bytes > plan.bytes_needed ? plan.free_bytes - plan.bytes_needed : 0;
  plan.breaches_floor = left < kVideoFloorBytes;
  if (plan.breaches_floor) {
    std::vector<const LibraryRecording*> oldest;
    for (const auto& r : *library) oldest.push_back(&r);
    std::stable_sort(oldest.begin(), oldest.end(), [](const LibraryRecording* a, const LibraryRecording* b) {
      // Recordings without a start time come first, then the earliest start, compared as text.
      if (a->row.recorded_at.has_value() != b->row.recorded_at.has_value()) return !a->row.recorded_at.has_value();
      return a->row.recorded_at.value_or("") < b->row.recorded_at.value_or("");
    });
    for (const LibraryRecording* r : oldest) {
      // A recording is offered only if the file rule lets each of its stored paths be changed. A
      // chapter without a path does not stand in the way.
      const bool changeable = std::all_of(r->chapters.begin(), r->chapters.end(), [](const RecordingChapter& ch) {
        return !ch.library_path || lib::may_change_file(*ch.library_path);
      });
      if (changeable) plan.oldest.push_back(summary_of(*r));
    }
  }
  plan.skipped = std::move(inputs.skipped);
  return plan;
}

// ---- The run ---------------------------------------------------------------------------------------

bool ProgressThrottle::admit(const answers::VideoImportProgress& payload, std::chrono::steady_clock::time_point now) {
  if (payload.phase == VideoImportPhase::done) return true;
  // A report passes if it is the first, comes 100 ms after the last one passed, or completes the
  // bytes: of reports at 0, 40, 90 and 130 ms, those at 0 and 130 pass. The test for a total above
  // zero is needed because 0 of 0 bytes would otherwise always count as complete.
  const bool due = !last_ || now - *last_ >= std::chrono::milliseconds(100) ||
                   (payload.bytes_total > 0 && payload.bytes_done >= payload.bytes_total);
  // Set only for a report that passes. If it moved with each report, a stream arriving every 40 ms
  // would never become due again.
  if (due) last_ = now;
  return due;
}

namespace {

// What one recording's turn gave: its result, or an error that ends the whole run.
using Turn = std::expected<VideoImportResult, std::string>;

Turn import_one(const LibraryConnection& library, const CardRecording& recording, const CardFacts& facts,
                bool probably_here, const std::optional<std::string>& driver_name, const fs::path& video_folder, const StopFlag& stop, const ProgressSink& progress,
                const FreeSpaceQuery& free_space) {
  // Hashing the card first can spare the copy of a recording that is already here or will be
  // refused. Other recordings go straight to the copy, which yields the hashes as well.
  if (probably_here) {
    auto hashes = hash_card_files(recording, stop, progress);
    if (!hashes) return ended(recording, hashes.error());
    // These carry the outcome out of the locked section. If both stay empty, the decision was
    // fresh or reattach and the copy is needed.
    std::optional<VideoImportResult> early;
    std::optional<std::string> failure;
    auto decided = lib::with_library_lock(library, [&](db::Connection& c) {
      auto decision = check_recording_groups(c, *hashes);
      if (!decision) {
        failure = decision.error();
      } else if (std::holds_alternative<Refused>(*decision) || std::holds_alternative<AlreadyHere>(*decision)) {
        early = decide_recording_outcome(c, *decision, recording, facts, driver_name);
      }
    });
    if (!decided) return std::unexpected(std::string(kLibraryNotAvailable));
    if (failure) return failed_import_result(recording.key, *failure);
    if (!early) {
      auto free = free_space(platform::nearest_existing_ancestor(video_folder));
      // A failed query of the free space ends the whole run, while too little space fails only
      // this recording and lets the next one have its turn.
      if (!free) return std::unexpected(free.error().message());
      const std::uint64_t left = *free > recording.size_bytes ? *free - recording.size_bytes : 0;
      if (left < kVideoFloorBytes) {
        return failed_import_result(recording.key, floor_text(*free, recording.size_bytes, kVideoFloorBytes));
      }
    } else {
      return std::move(*early);
    }
  }
  auto staged = stage_recording_chapters(recording, video_folder, stop, progress);
  if (!staged) return ended(recording, staged.error());
  std::vector<std::string> hashes;
  for (const StagedChapter& chapter : staged->chapters) hashes.push_back(chapter.copy.hash);
  // The decision is made again from the hashes of the staged copy, because the library may have
  // changed while the files were copied. It shares one lock with the commit, so what it found
  // still holds when the files are placed.
  auto committed = lib::with_library_lock(library, [&](db::Connection& c) -> VideoImportResult {
    auto decision = check_recording_groups(c, hashes);
    if (!decision) return failed_import_result(recording.key, decision.error());
    return commit_imported_recording(c, *decision, *staged, recording, facts, driver_name, video_folder, stop);
  });
  // Covers the ways out that leave the staging folder standing: no library, a failed decision, or
  // a recording that was refused or already here.
  if (!staged->cleaned) remove_staging_folder(*staged);
  if (!committed) return std::unexpected(std::string(kLibraryNotAvailable));
  return std::move(*committed);
}

bool links_sessions(VideoImportOutcome outcome) {
  return outcome == VideoImportOutcome::imported || outcome == VideoImportOutcome::reattached ||
         outcome == VideoImportOutcome::already_here;
}

// The answer of a run that a whole-run error ended after some recordings were committed.
std::vector<VideoImportResult> answer_after_error(std::vector<VideoImportResult> results,
                                                  const std::vector<CardRecording>& recordings,
                                                  const std::string& error) {
  // Results are in the order of the recordings, so their count is the index of the first one
  // without an answer. With two of five answered, the recordings at indexes 2 to 4 get the error.
  for (std::size_t i = results.size(); i < recordings.size(); ++i) {
    results.push_back(failed_import_result(recordings[i].key, error));
  }
  return results;
}

}  // namespace

std::expected<std::vector<VideoImportResult>, std::string> run_video_import(
    const LibraryConnection& library, const std::vector<std::string>& paths,
    const std::optional<std::string>& driver_name, const SessionLinks& links, const fs::path& video_folder,
    const StopFlag& stop, const ProgressSink& progress, const FreeSpaceQuery& free_space) {
  // Clears a stop left from an earlier run. It has to come first, or a stop requested during the
  // checks below would be lost.
  stop.reset();
  const VideoInputCheck inputs = check_video_inputs(paths);
  auto planned = lib::with_library_lock(library, [&](db::Connection& c) {
    return build_video_import_plan(c, paths, video_folder, free_space);
  });
  if (!planned) return std::unexpected(std::string(kLibraryNotAvailable));
  if (!*planned) return std::unexpected(std::move(planned->error()));
  const answers::VideoImportPlan& plan = **planned;
  std::vector<VideoImportResult> results;
  // Too little space for the whole plan fails every recording before a file is copied.
  if (plan.breaches_floor) {
    const std::string text = floor_text(plan.free_bytes, plan.bytes_needed, plan.floor_bytes);
    for (const auto& item : plan.recordings) results.push_back(failed_import_result(item.key, text));
    return results;
  }
  std::map<std::string, bool> probably_here;
  // The plan checks the paths a second time on its own, so its entries are matched to the
  // recordings by key and not by position.
  for (const auto& item : plan.recordings) probably_here[item.key] = item.probably_here;

  bool committed_any = false;
  for (const CardRecording& recording : inputs.recordings) {
    // The loop goes on after a stop so that each remaining recording is still answered, as not
    // started. The one that was being copied ends as stopped.
    if (stop.stop_requested()) {
      results.push_back({recording.key, VideoImportOutcome::not_started, std::nullopt, std::nullopt, {}});
      continue;
    }
    const auto mark = probably_here.find(recording.key);
    auto turn = import_one(library, recording, inputs.facts, mark != probably_here.end() && mark->second, driver_name,
                           video_folder, stop, progress, free_space);
    if (turn && turn->recording_id && links_sessions(turn->outcome)) {
      // Also set for a recording that was already here. From now on a later error must not discard
      // the answers collected so far.
      committed_any = true;
      if (const auto entry = links.find(recording.key); entry != links.end()) {
        auto linked = link_recording_to_sessions(library, *turn->recording_id, entry->second);
        if (!linked) {
          // The recording itself is in the library, so its own result is recorded before the link
          // error takes over the turn. The error then falls only on the recordings after it.
          results.push_back(std::move(*turn));
          turn = std::unexpected(std::move(linked.error()));
        } else {
          turn->linked_session_ids = std::move(*linked);
        }
      }
    }
    if (!turn) {
      corvale_core::log::warn(kTarget, "the video import ended early",
                              {{"error", turn.error()}, {"answered", std::to_string(results.size())}});
      // With nothing committed the call fails as a whole. Otherwise the results are returned and
      // the error is given to the recordings still without an answer.
      if (!committed_any) return std::unexpected(std::move(turn.error()));
      return answer_after_error(std::move(results), inputs.recordings, turn.error());
    }
    results.push_back(std::move(*turn));
  }
  return results;
}

namespace {

// Removes a leftover under the file rule; whether it went.
bool remove_leftover(const fs::path& path, bool folder) {
  auto removed = folder ? lib::guarded_remove_dir_all(path) : lib::guarded_remove_file(path);
  if (!removed) {
    corvale_core::log::warn(kTarget, "a file of an interrupted import could not be removed",
                            {{"path", path.string()}, {"error", removed.error().message}});
  }
  return removed.has_value();
}

}  // namespace

std::uint64_t clear_interrupted_imports(const LibraryConnection& library, const fs::path& video_folder) {
  std::error_code ec;
  fs::directory_iterator it(video_folder, ec);
  if (ec) return 0;
  std::vector<fs::path> folders;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // `symlink_status` does not follow links, so a link to a folder is passed over. Only names
    // that parse as a UUID are taken, as recording folders are named by their ids; other folders
    // are left alone.
    const auto own = it->symlink_status(ec);
    if (!ec && fs::is_directory(own) && corvale_core::parse_uuid(it->path().filename().string())) {
      folders.push_back(it->path());
    }
  }
  std::uint64_t removed = 0;
  // A commit places its files and writes its rows under this same lock, so the sweep cannot meet a
  // folder whose rows are just about to be written.
  auto swept = lib::with_library_lock(library, [&](db::Connection& c) {
    for (const fs::path& folder : folders) {
      const std::string id = folder.filename().string();
      auto recording = lib::read_recording(c, id);
      // A failed read does not show that the recording is unknown, so the folder stays. Only a
      // clear answer that there is no row lets it be deleted.
      if (!recording) continue;
      if (!*recording) {
        removed += remove_leftover(folder, true) ? 1 : 0;
        continue;
      }
      auto chapters = lib::list_recording_chapters(c, id);
      if (!chapters) continue;
      // For a known recording only files that bear a chapter's name and that no row points to are
      // removed, as a reattach leaves them when it is cut off before its transaction. Files with
      // other names stay.
      for (const RecordingChapter& chapter : *chapters) {
        const fs::path file = folder / fs::path(chapter.original_filename);
        // Compared with the paths of all the chapters, so that a file which another chapter's row
        // points to is kept.
        const bool stored = std::any_of(chapters->begin(), chapters->end(), [&](const RecordingChapter& ch) {
          return ch.library_path && fs::path(*ch.library_path) == file;
        });
        std::error_code missing;
        if (stored || !fs::is_regular_file(fs::symlink_status(file, missing))) continue;
        removed += remove_leftover(file, false) ? 1 : 0;
      }
    }
  });
  if (!swept) corvale_core::log::warn(kTarget, "interrupted imports could not be cleared", {{"error", swept.error()}});
  if (removed > 0) {
    corvale_core::log::info(kTarget, "files of interrupted imports removed at start",
                            {{"count", std::to_string(removed)}});
  }
  return removed;
}

void request_video_import_stop(VideoImportControl& control) {
  // Only raises the flag. The run ends when the step in progress next looks at it.
  control.stop.request_stop();
  corvale_core::log::info(kTarget, "video import stop requested");
}

}  // namespace corvale_desktop::video
