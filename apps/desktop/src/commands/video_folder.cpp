/*
 * Changes the folder that holds the videos, moves the files when that is needed, and settles moves
 * that were cut short. A move goes through fixed stages: take the activity mark, plan, record
 * "copying", copy, switch the library with the record as "committed", remove the old files, clear
 * the record. That record and a marker in the new folder tell a later move or start which side
 * holds leftovers: the copies before the switch, the old files after it. The library lock is taken
 * for short steps and is not held here while files are copied or removed. One emitter carries the
 * progress and the closing event.
 */
#include "commands/video_folder.hpp"

#include "commands/library.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "context/runtime.hpp"
#include "library/file_rule.hpp"
#include "library/journal/journal.hpp"
#include "platform/disk.hpp"

namespace corvale_desktop::commands {

namespace {

namespace fs = std::filesystem;
namespace core = corvale_core;
namespace lib = corvale_core::library;
namespace log = corvale_core::log;

constexpr std::string_view kLogTarget = "corvale_desktop::commands::video_folder";
constexpr std::string_view kLibraryNotAvailable = "The library is not available.";
constexpr std::string_view kFullPathNeeded = "Choose a folder by its full path.";
constexpr std::string_view kHoldsLibrary = "The video folder cannot hold the library folder. Choose another folder.";
// Room that must remain after a copy, 2 to the power of 30 bytes. gigabytes_text divides by
// 1,000,000,000, so this amount alone would read as "1.1 GB".
constexpr std::uint64_t kKeptFreeBytes = 1'073'741'824;
// The shortest time between two ordinary progress events; report lets some through sooner.
constexpr auto kEventInterval = std::chrono::milliseconds(100);
constexpr std::string_view kProgressEvent = "video-move-progress";

std::string text_of(const fs::path& path) { return core::utf8_lossy(path.native()); }

// One short library step under the lock: its value, "The library is not available." when the lock
// is poisoned, or the library error's display text.
template <class F>
auto library_step(const lib::LibraryConnection& library, F&& step) -> Result<typename std::invoke_result_t<F, core::db::Connection&>::value_type> {
  // The step must return a std::expected whose error is a library error, so the outcome is nested:
  // the lock outside, the step inside.
  auto outcome = lib::with_library_lock(library, std::forward<F>(step));
  if (!outcome) return std::unexpected(std::string(kLibraryNotAvailable));
  if (!*outcome) return std::unexpected(lib::journal::library_error_display(outcome->error()));
  // A step without a value, such as storing a setting, has nothing to move out, and the other
  // branch would not compile for it.
  if constexpr (std::is_void_v<typename std::invoke_result_t<F, core::db::Connection&>::value_type>) {
    return {};
  } else {
    return std::move(**outcome);
  }
}

// What an earlier move left in the library. Both parts are read under one lock hold, so the record
// and the chapter rows belong to the same moment.
struct MoveState {
  std::optional<core::MoveRecord> record;
  std::vector<lib::ChapterPathRow> chapters;
};

Result<MoveState> read_video_move_state(const lib::LibraryConnection& library) {
  return library_step(library, [](core::db::Connection& c) -> std::expected<MoveState, lib::LibraryError> {
    auto record = lib::read_video_move_record(c);
    if (!record) return std::unexpected(std::move(record.error()));
    auto chapters = lib::list_chapter_library_paths(c);
    if (!chapters) return std::unexpected(std::move(chapters.error()));
    return MoveState{std::move(*record), std::move(*chapters)};
  });
}

Result<void> store_move_record_locked(const lib::LibraryConnection& library, const core::MoveRecord& record) {
  return library_step(library, [&](core::db::Connection& c) { return lib::store_video_move_record(c, record); });
}

Result<void> clear_move_record_locked(const lib::LibraryConnection& library) {
  return library_step(library, [](core::db::Connection& c) -> std::expected<void, lib::LibraryError> {
    auto cleared = lib::clear_video_move_record(c);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    return {};
  });
}

// Changes the stored setting and leaves the paths in memory alone; callers follow it with
// set_current_video_dir.
Result<void> store_video_dir_locked(const lib::LibraryConnection& library, const fs::path& folder) {
  return library_step(library, [&](core::db::Connection& c) { return lib::store_video_dir_setting(c, folder); });
}

void set_current_video_dir(LibraryPaths& paths, const fs::path& folder) {
  // LibraryPaths is replaced as a whole, so the other paths are carried over from its snapshot.
  LibraryPathsSnapshot snapshot = paths.snapshot();
  snapshot.video_dir = folder;
  paths.replace(std::move(snapshot));
}

// The development build's guards on the current and the picked folder.
std::optional<std::string> refuse_outside_own_folders(const BuildIdentity& variant, const fs::path& current,
                                                      const fs::path& picked) {
  if (variant.kind != BuildKind::development) return std::nullopt;
  // An error from either check is the refusal sentence, and an empty optional at the end means the
  // change may go on. The first check compares both folders, the second looks at the picked one.
  if (auto refused = refuse_installed_build_folder(variant.dev_folders, current, picked); !refused) {
    return refused.error();
  }
  if (auto allowed = lib::check_file_change_rule(picked); !allowed) return allowed.error();
  return std::nullopt;
}

// "12.3 GB": bytes in units of 1,000,000,000 with one decimal.
std::string gigabytes_text(std::uint64_t bytes) {
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1'000'000'000.0);
}

Result<fs::path> resolve_picked_video_folder(const lib::LibraryConnection& library, const fs::path& picked) {
  // A relative path is handed back unresolved. The callers' own check for a full path then refuses
  // it with the right sentence.
  if (!picked.is_absolute()) return picked;
  auto ids = library_step(library, [](core::db::Connection& c) { return lib::list_recording_ids(c); });
  if (!ids) return std::unexpected(std::move(ids.error()));
  // The folder used may differ from the one picked, depending on the recording ids in the library.
  // Callers must go on with the returned path.
  fs::path resolved = lib::resolve_video_folder_choice(picked, *ids);
  if (!lib::same_path(resolved, picked)) {
    log::info(kLogTarget, "the picked folder gives another video folder", {{"picked", picked}, {"new_dir", resolved}});
  }
  return resolved;
}

// The three ways a change can go once the checks have passed. A refusal is not among them; it
// travels as the error of the Result around the Verdict.
struct SameFolder {};
// The current folder cannot be reached, so the setting changes and no file is touched.
struct SwitchOnly {};
struct MoveFiles {
  lib::MovePlan plan;
  bool transfer = false;  // copy every file: the folders share no volume
};
using Verdict = std::variant<SameFolder, SwitchOnly, MoveFiles>;

// Empty when there is room. Otherwise it is the sentence for the page, or the message of a failed
// free space query.
std::optional<std::string> refuse_for_free_space(const VideoFolderStates& states, const lib::MovePlan& plan) {
  // The new folder may not exist yet, so the space is measured at its nearest parent that does.
  const fs::path probe = platform::nearest_existing_ancestor(plan.new_folder);
  auto free = states.free_space(probe);
  if (!free) return free.error().message();
  // The limit is compared by subtraction, because adding first could wrap round to a small number
  // and let a huge move through. A sum that does not fit counts as the largest value. For example,
  // 5,000,000,000 bytes to copy need 6,073,741,824 free, shown as 6.1 GB.
  const std::uint64_t needed = plan.bytes_to_copy > std::numeric_limits<std::uint64_t>::max() - kKeptFreeBytes
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : plan.bytes_to_copy + kKeptFreeBytes;
  if (*free >= needed) return std::nullopt;
  log::warn(kLogTarget, "refused a video move: not enough free space",
            {{"old_dir", plan.old_folder}, {"new_dir", plan.new_folder}, {"needed", needed}, {"free", *free}});
  return fmt::format("The move needs {} free on the drive of {}, and {} is free.", gigabytes_text(needed),
                     text_of(plan.new_folder), gigabytes_text(*free));
}

// What a move from the current video folder into `new_folder` would do, with the checks of both.
Result<Verdict> plan_video_move_counts(const VideoFolderStates& states, const LibraryPathsSnapshot& paths,
                                       const fs::path& new_folder, bool resume) {
  if (!new_folder.is_absolute()) return std::unexpected(std::string(kFullPathNeeded));
  const fs::path old_folder = paths.video_dir_in_use();
  // Comes before the other checks, so picking the folder already in use is not refused and needs
  // no library read.
  if (lib::paths_same_after_normalising(old_folder, new_folder)) return SameFolder{};
  // The library folder and the database file are each tested as the inner path, so a pick above
  // either of them is refused.
  if (lib::path_inside_folder(paths.library_dir, new_folder) || lib::path_inside_folder(paths.database, new_folder)) {
    return std::unexpected(std::string(kHoldsLibrary));
  }
  // Without the old folder there is nothing to list or copy, so planning ends here, before the
  // rows are read and the free space is checked.
  if (!video::video_folder_reachable(paths)) return SwitchOnly{};
  // Chapters and ids are read in one locked step, so the plan is not made from two different
  // states of the library.
  struct Rows {
    std::vector<lib::ChapterPathRow> chapters;
    std::vector<std::string> ids;
  };
  auto rows = library_step(states.library, [](core::db::Connection& c) -> std::expected<Rows, lib::LibraryError> {
    auto chapters = lib::list_chapter_library_paths(c);
    if (!chapters) return std::unexpected(std::move(chapters.error()));
    auto ids = lib::list_recording_ids(c);
    if (!ids) return std::unexpected(std::move(ids.error()));
    return Rows{std::move(*chapters), std::move(*ids)};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto plan = lib::plan_video_move_files(rows->chapters, rows->ids, old_folder, new_folder, resume);
  if (!plan) return std::unexpected(video_move_stopped_error(plan.error(), old_folder, new_folder));
  // A hard link can be made only within one volume. If the probe cannot make one, the files have
  // to be copied in full.
  const bool transfer = !lib::probe_move_hard_link(*plan);
  // A move by links takes no space for the contents, so the free space counts for a real copy with
  // bytes to write.
  if (transfer && plan->bytes_to_copy > 0) {
    if (auto refused = refuse_for_free_space(states, *plan)) return std::unexpected(std::move(*refused));
  }
  return MoveFiles{std::move(*plan), transfer};
}

Result<VideoMoveOutcome> build_video_dir_answer(const VideoFolderStates& states, VideoMoveKind kind,
                                                const lib::MovePlan* plan) {
  // The paths are read at this moment, so a caller that changed the folder must update them before
  // it asks for the answer.
  auto info = lib::with_library_lock(
      states.library, [&](core::db::Connection& c) { return build_library_info(c, states.paths.snapshot()); });
  if (!info) return std::unexpected(std::string(kLibraryNotAvailable));
  if (!*info) return std::unexpected(std::move(info->error()));
  VideoMoveOutcome outcome{std::move(**info), kind};
  // Without a plan the three counts keep their defaults, as for an unchanged folder or a plain
  // switch.
  if (plan) {
    outcome.videos = plan->recording_count;
    outcome.files = plan->files.size();
    outcome.bytes = plan->bytes_to_copy;
  }
  return outcome;
}

void reach(const VideoFolderStates& states, VideoMoveStep step) {
  if (states.on_step) states.on_step(step);
}

// Runs the work on the blocking pool (or the test's runner) and waits for it.
void on_blocking_pool(const VideoFolderStates& states, std::function<void()> work) {
  if (states.run_blocking) return states.run_blocking(std::move(work));
  // Waiting here keeps the caller's locals alive until the work is done, which lets the work
  // capture them by reference.
  app_runtime().run_blocking(std::move(work)).get();
}

void log_move_start(const lib::MovePlan& plan, bool transfer) {
  const auto already = static_cast<std::uint64_t>(lib::paths_already_in_place(plan.files).size());
  log::info(kLogTarget, "video move started",
            {{"old_dir", plan.old_folder}, {"new_dir", plan.new_folder}, {"videos", plan.recording_count},
             {"files", static_cast<std::uint64_t>(plan.files.size())}, {"already_there", already},
             {"bytes", plan.bytes_to_copy}, {"transfer", transfer}});
  // The three lists below are reported and do not stop the move: these entries stay where they
  // are.
  for (const std::string& path : plan.outside_chapters) {
    log::warn(kLogTarget, "a chapter outside the video folder stays where it is", {{"path", path}});
  }
  for (const std::string& path : plan.missing_chapters) {
    log::warn(kLogTarget, "a chapter file is missing from the video folder; its row keeps its path", {{"path", path}});
  }
  for (const fs::path& link : plan.links) {
    log::warn(kLogTarget, "an entry that is not a file stays in the old video folder", {{"path", plan.old_folder / link}});
  }
}

// The copy failed or was stopped: the record goes when the copies (and so the marker) went.
Result<VideoMoveOutcome> answer_failed_copy(const VideoFolderStates& states, const lib::MovePlan& plan,
                                            const lib::VideoMoveError& error) {
  log::warn(kLogTarget, "the video move stopped before the switch",
            {{"old_dir", plan.old_folder}, {"new_dir", plan.new_folder}, {"reason", lib::to_string(error)}});
  std::error_code ec;
  // While the marker is still there, copies may be too, so the record stays at "copying". The next
  // move to this folder then has settle_earlier_video_move remove them.
  if (!fs::exists(plan.new_folder / lib::kMoveMarkerName, ec)) {
    // If the clearing fails, its error is answered instead of the move's own reason, which is
    // already in the log.
    if (auto cleared = clear_move_record_locked(states.library); !cleared) return std::unexpected(cleared.error());
  }
  return std::unexpected(video_move_stopped_error(error, plan.old_folder, plan.new_folder));
}

// The switch failed: the copies go, and the record with them when all went.
Result<VideoMoveOutcome> answer_failed_commit(const VideoFolderStates& states, const lib::MovePlan& plan,
                                              lib::MoveCopies copies, const std::string& sentence,
                                              const std::string& error) {
  // True means that all copies went, and only then is the record cleared. Of the two texts, the
  // sentence goes to the page and the error to the log.
  if (lib::remove_move_copies(std::move(copies))) {
    if (auto cleared = clear_move_record_locked(states.library); !cleared) return std::unexpected(cleared.error());
  }
  log::warn(kLogTarget, "the video move could not switch; the copies are removed",
            {{"old_dir", plan.old_folder}, {"new_dir", plan.new_folder}, {"error", error}});
  return std::unexpected(sentence);
}

Result<VideoMoveOutcome> carry_videos(const VideoFolderStates& states, const MoveFiles& move,
                                      VideoMoveProgressEmitter& emitter) {
  const lib::MovePlan& plan = move.plan;
  log_move_start(plan, move.transfer);
  // Done before the switch, so the folder is already an allowed root when the current paths begin
  // to point at it.
  allow_media_root(states.roots, plan.new_folder);
  const std::string from = text_of(plan.old_folder);
  const std::string to = text_of(plan.new_folder);
  // Must be stored before the first copy. If the process ends during the copying, this record is
  // how a later move knows that the files in the new folder are leftovers. If it cannot be stored,
  // the move ends with nothing copied.
  if (auto stored = store_move_record_locked(states.library, {from, to, "copying"}); !stored) {
    return std::unexpected(stored.error());
  }
  reach(states, VideoMoveStep::recorded);

  // Stays empty if the work never ran; the check below treats that case like a stopped move.
  std::optional<std::expected<lib::MoveCopies, lib::VideoMoveError>> run;
  on_blocking_pool(states, [&] {
    // The stop request reaches the copy through this argument. The progress callback runs inside
    // the work, while this function waits.
    run = lib::run_video_folder_move(plan, move.transfer, states.control.stop, [&](const lib::VideoMoveProgress& p) {
      emitter.report(p);
      reach(states, VideoMoveStep::copy_report);
    });
  });
  if (!run || !*run) {
    const auto error = run ? run->error() : lib::VideoMoveError{lib::VideoMoveError::Kind::stopped};
    return answer_failed_copy(states, plan, error);
  }

  // The file names and the "committed" record go to the library in one commit. From then on the
  // library means the new folder, and the leftovers are the old files instead of the copies.
  lib::VideoMoveCommit commit{plan.old_folder, plan.new_folder, {}, plan.new_folder, {from, to, "committed"}};
  for (const lib::PlannedFile& file : plan.files) commit.moved_files.push_back(file.relative_path);
  // A failed lock and a refused commit are told apart below, but both remove the copies and leave
  // the current folder as it was.
  auto committed = lib::with_library_lock(
      states.library, [&](core::db::Connection& c) { return lib::commit_video_move_paths(c, commit); });
  if (!committed) {
    return answer_failed_commit(states, plan, std::move(**run), std::string(kLibraryNotAvailable), committed.error());
  }
  if (!*committed) {
    return answer_failed_commit(states, plan, std::move(**run),
                                video_move_stopped_error(committed->error(), plan.old_folder, plan.new_folder),
                                lib::to_string(committed->error()));
  }
  reach(states, VideoMoveStep::committed);
  // The paths in memory follow the library once the commit has gone through, so a failed commit
  // leaves them on the old folder.
  set_current_video_dir(states.paths, plan.new_folder);

  lib::OldFileRemoval removal;
  // The originals are removed after the commit and not before, so they are still in place if the
  // copy or the switch fails.
  on_blocking_pool(states, [&] { removal = lib::remove_old_video_files(plan); });
  for (const lib::RemovalFailure& failure : removal.failures) {
    log::warn(kLogTarget, "an old video file could not be removed after the move; the next start tries again",
              {{"path", failure.path}, {"reason", failure.reason}});
  }
  reach(states, VideoMoveStep::old_files_removed);
  // One file that could not be removed keeps the record at "committed", and
  // resume_interrupted_video_move uses it at the next start. The move itself still counts as done.
  if (removal.failures.empty()) {
    if (auto cleared = clear_move_record_locked(states.library); !cleared) return std::unexpected(cleared.error());
  }
  log::info(kLogTarget, "the video folder changed",
            {{"old_dir", plan.old_folder}, {"new_dir", plan.new_folder}, {"videos", plan.recording_count},
             {"files", static_cast<std::uint64_t>(plan.files.size())}, {"rows", **committed},
             {"removed", removal.removed}});
  return build_video_dir_answer(states, VideoMoveKind::move, &plan);
}

// The move from the checks on, while it holds the move mark.
Result<VideoMoveOutcome> move_while_marked(const VideoFolderStates& states, const fs::path& picked,
                                           VideoMoveProgressEmitter& emitter) {
  if (!picked.is_absolute()) return std::unexpected(std::string(kFullPathNeeded));
  auto new_folder = resolve_picked_video_folder(states.library, picked);
  if (!new_folder) return std::unexpected(std::move(new_folder.error()));
  const LibraryPathsSnapshot paths = states.paths.snapshot();
  const fs::path old_folder = paths.video_dir_in_use();
  // Leftovers are settled before planning, because planning looks at what the new folder holds.
  // Picking the folder already in use skips this and leaves an earlier record alone.
  if (!lib::paths_same_after_normalising(old_folder, *new_folder)) {
    if (auto refused = settle_earlier_video_move(states.library, *new_folder)) return std::unexpected(*refused);
  }
  // Resume is false because the step above has dealt with the leftovers of an unfinished copy to
  // this folder. plan_video_folder_move removes nothing and so may pass true.
  auto verdict = plan_video_move_counts(states, paths, *new_folder, false);
  if (!verdict) {
    log::warn(kLogTarget, "refused a video move",
              {{"old_dir", old_folder}, {"new_dir", *new_folder}, {"reason", verdict.error()}});
    return std::unexpected(std::move(verdict.error()));
  }
  if (std::holds_alternative<SameFolder>(*verdict)) {
    log::info(kLogTarget, "the video folder did not change", {{"video_dir", old_folder}});
    return build_video_dir_answer(states, VideoMoveKind::same, nullptr);
  }
  std::error_code ec;
  // The folder is created after the verdict, so a refused pick leaves no empty folder behind. A
  // folder that already exists is not an error here.
  fs::create_directories(*new_folder, ec);
  if (ec) {
    log::warn(kLogTarget, "refused a video move: the new folder cannot be created",
              {{"new_dir", *new_folder}, {"error", ec.message()}});
    return std::unexpected(fmt::format("The folder {} cannot be created: {}.", text_of(*new_folder), ec.message()));
  }
  if (const auto* move = std::get_if<MoveFiles>(&*verdict)) return carry_videos(states, *move, emitter);

  // Reached for SwitchOnly. The setting is stored before the paths in memory change, so a failed
  // store leaves both on the old folder.
  if (auto stored = store_video_dir_locked(states.library, *new_folder); !stored) {
    return std::unexpected(stored.error());
  }
  set_current_video_dir(states.paths, *new_folder);
  allow_media_root(states.roots, *new_folder);
  log::info(kLogTarget, "the video folder changed; the old folder was not reachable, so nothing moved",
            {{"old_dir", old_folder}, {"new_dir", *new_folder}});
  return build_video_dir_answer(states, VideoMoveKind::switch_folder, nullptr);
}

// How far an earlier committed move can still be finished: there is no marker that belongs to it,
// or there is one and its old folder can or cannot be reached.
enum class EarlierMarker { none, origin_unreachable, origin_reachable };

EarlierMarker probe_earlier_move_marker(const fs::path& new_folder, const fs::path& from) {
  auto origin = lib::read_move_marker_origin(new_folder);
  // The marker must name the same old folder as the record. A record from /a/videos with a marker
  // that names /b/videos counts as none.
  if (!origin || !lib::paths_same_after_normalising(*origin, from)) return EarlierMarker::none;
  std::error_code ec;
  // A failed query gives false instead of throwing, so a drive that does not answer counts as
  // unreachable.
  return fs::is_directory(from, ec) ? EarlierMarker::origin_reachable : EarlierMarker::origin_unreachable;
}

void report_old_file_removal(const lib::OldFileRemoval& removal, std::string_view message) {
  for (const lib::RemovalFailure& failure : removal.failures) {
    log::warn(kLogTarget, "an old video file could not be removed", {{"path", failure.path}, {"reason", failure.reason}});
  }
  log::info(kLogTarget, message,
            {{"removed", removal.removed}, {"failed", static_cast<std::uint64_t>(removal.failures.size())}});
}

}  // namespace

// ---- Answers ------------------------------------------------------------------------------------

std::string_view to_text(VideoMoveKind kind) {
  switch (kind) {
    case VideoMoveKind::switch_folder:
      return "switch";
    case VideoMoveKind::move:
      return "move";
    case VideoMoveKind::same:
      // Leaves the switch for the return below, which also covers a value outside the enum.
      break;
  }
  return "same";
}

std::string video_move_stopped_error(const lib::VideoMoveError& error, const fs::path& old_folder,
                                     const fs::path& new_folder) {
  using Kind = lib::VideoMoveError::Kind;
  const std::string old_text = text_of(old_folder);
  // Names the file or link in the sentences that need one; the others do not use it.
  const std::string name = text_of(error.path);
  switch (error.kind) {
    case Kind::nested:
      return "The new video folder cannot be inside the current video folder or hold it. Choose another folder.";
    case Kind::target_holds:
      return fmt::format("{} already holds a file named {}. Choose an empty folder.", text_of(new_folder), name);
    case Kind::link_inside:
      return fmt::format("The video folder holds a link ({}). Replace it with the files, then move.", name);
    case Kind::stopped:
      return fmt::format("The move was stopped. The videos stay in {}.", old_text);
    case Kind::copy_differs:
      return fmt::format("The copy of {} did not match the original, so nothing moved. The videos stay in {}.", name,
                         old_text);
    case Kind::file_added:
      return fmt::format("A video was added during the move, so nothing moved. The videos stay in {}.", old_text);
    case Kind::file_system:
    // These two kinds have no sentence of their own. The general one at the end carries the
    // error's text.
    case Kind::library:
      break;
  }
  return fmt::format("The videos could not be moved: {}. The videos stay in {}.", lib::to_string(error), old_text);
}

// ---- The activity guard and the video folder ------------------------------------------------------

VideoMoveGuard::~VideoMoveGuard() {
  // A guard that holds no activity has no mark to take down.
  if (activity_ == nullptr) return;
  std::lock_guard lock(activity_->mutex);
  activity_->video_move = false;
}

std::expected<VideoMoveGuard, std::string> mark_video_move_running(LibraryActivity& activity) {
  // The two tests and the setting of the mark share one hold of the mutex, so two moves cannot
  // both find it free. Running writes refuse the move as well.
  std::lock_guard lock(activity.mutex);
  if (activity.video_move) return std::unexpected(std::string(kVideosMoving));
  if (activity.writes > 0) return std::unexpected(std::string(kVideoWritesRunning));
  activity.video_move = true;
  // The mutex is still held when this temporary guard is destroyed. It must have given up its
  // activity by then, because its destructor would otherwise lock the same mutex again.
  return VideoMoveGuard(activity);
}

bool video_move_running(LibraryActivity& activity) {
  std::lock_guard lock(activity.mutex);
  return activity.video_move;
}

// ---- Progress -----------------------------------------------------------------------------------

void VideoMoveProgressEmitter::report(const lib::VideoMoveProgress& progress) {
  // Kept even when the report is not sent, because close builds the last event from it.
  latest_ = progress;
  const auto now = now_();
  // The first report is due at once. A time difference below zero counts as zero, so the report
  // then waits for the interval.
  const bool due = !last_sent_ || std::max(now - *last_sent_, std::chrono::steady_clock::duration::zero()) >= kEventInterval;
  if (progress.phase == "checking") {
    // A total of zero is not a finished check, so such a report has to be due or be the opening
    // one.
    const bool check_complete = progress.check_total >= 1 && progress.check_done >= progress.check_total;
    if (due || check_complete) {
      last_sent_ = now;
      send(progress);
    } else if (progress.check_done == 0) {
      // The opening report of the check goes out at once but does not restart the interval. If the
      // last event was at 0 ms and this one comes at 40 ms, the next is still due at 100 ms.
      send(progress);
    }
    return;
  }
  // The report that completes the copy is sent whatever the time. At 60 ms after the last event,
  // 500 of 1000 bytes is held back; at 70 ms, 1000 of 1000 goes out.
  const bool copy_complete = progress.bytes_total >= 1 && progress.bytes_done >= progress.bytes_total;
  if (due || copy_complete) {
    last_sent_ = now;
    send(progress);
  }
}

void VideoMoveProgressEmitter::close(const VideoMoveEnd& end) {
  // Ends with the newest figures, including those of a report that was held back, and ignores the
  // interval.
  VideoMoveClosing closing{latest_, end};
  closing.progress.phase = "finished";
  if (auto text = json::to_json(closing); text && sink_) sink_(kProgressEvent, std::move(*text));
}

void VideoMoveProgressEmitter::send(const lib::VideoMoveProgress& progress) {
  if (!sink_) return;
  // A report that cannot be written as JSON is dropped, and the move goes on.
  if (auto text = json::to_json(progress)) sink_(kProgressEvent, std::move(*text));
}

// ---- The commands -------------------------------------------------------------------------------

Result<VideoMovePlan> plan_video_folder_move(const VideoFolderStates& states, const std::string& picked_text) {
  const fs::path picked(picked_text);
  if (auto refused = refuse_outside_own_folders(states.variant, states.paths.snapshot().video_dir_in_use(), picked)) {
    return std::unexpected(std::move(*refused));
  }
  // Planning reads the mark without taking it, so a plan does not block a move that starts
  // meanwhile.
  if (video_move_running(states.activity)) return std::unexpected(std::string(kVideosMoving));
  auto new_folder = resolve_picked_video_folder(states.library, picked);
  if (!new_folder) return std::unexpected(std::move(new_folder.error()));
  const LibraryPathsSnapshot paths = states.paths.snapshot();
  auto state = read_video_move_state(states.library);
  if (!state) return std::unexpected(std::move(state.error()));
  // True when an unfinished copy to this very folder is on record. The planning is told so because
  // those files are still there, and the real move would clear them first.
  const bool resume = state->record && lib::move_record_matches(*state->record, "copying", *new_folder);
  auto verdict = plan_video_move_counts(states, paths, *new_folder, resume);
  if (!verdict) return std::unexpected(std::move(verdict.error()));
  // The answer starts with the two folders. For SameFolder nothing more is set and the other
  // fields keep their defaults.
  VideoMovePlan answer{.from = text_of(paths.video_dir_in_use()), .target = text_of(*new_folder)};
  if (std::holds_alternative<SwitchOnly>(*verdict)) answer.kind = VideoMoveKind::switch_folder;
  if (const auto* move = std::get_if<MoveFiles>(&*verdict)) {
    answer.kind = VideoMoveKind::move;
    answer.videos = move->plan.recording_count;
    answer.files = move->plan.files.size();
    answer.total_bytes = move->plan.bytes_to_copy;
    // The page is told the opposite of transfer: the files need no full copy when both folders
    // share a volume.
    answer.same_drive = !move->transfer;
  }
  return answer;
}

Result<VideoMoveOutcome> move_video_folder(const VideoFolderStates& states, const std::string& picked_text) {
  // A stop asked of an earlier move would otherwise still be set and end this one.
  states.control.stop.reset();
  const fs::path picked(picked_text);
  // This refusal returns before the emitter exists, so no closing event is sent for it. Later
  // failures do send one.
  if (auto refused = refuse_outside_own_folders(states.variant, states.paths.snapshot().video_dir_in_use(), picked)) {
    return std::unexpected(std::move(*refused));
  }
  VideoMoveProgressEmitter emitter(states.emit);
  // The guard lives inside this lambda, so the mark is already down when close sends the last
  // event. A page that asks for another move on hearing it is not refused because of this one.
  auto outcome = [&]() -> Result<VideoMoveOutcome> {
    auto guard = mark_video_move_running(states.activity);
    if (!guard) return std::unexpected(std::move(guard.error()));
    return move_while_marked(states, picked, emitter);
  }();
  VideoMoveEnd end;
  if (outcome) {
    // The folder is read from the current paths after the move, so the summary names the one now
    // in use.
    end.result = VideoMoveSummary{outcome->kind, outcome->videos, outcome->files, outcome->bytes,
                                  text_of(states.paths.snapshot().video_dir_in_use())};
  } else {
    end.error = outcome.error();
  }
  emitter.close(end);
  return outcome;
}

void request_video_move_stop(VideoMoveControl& control) {
  // This only asks. The copy is the step that receives the stop; once it has returned, the switch
  // and the removal of old files run to their end.
  control.stop.request_stop();
  log::info(kLogTarget, "video move stop requested");
}

// Clears the way for a new move into new_folder. An empty result lets the move go on; a text
// refuses it.
std::optional<std::string> settle_earlier_video_move(lib::LibraryConnection& library, const fs::path& new_folder) {
  std::error_code ec;
  // A folder that does not exist yet cannot hold leftovers, so the library is not read.
  if (!fs::is_directory(new_folder, ec)) return std::nullopt;
  auto state = read_video_move_state(library);
  if (!state) return state.error();
  if (!state->record) return std::nullopt;
  const core::MoveRecord& record = *state->record;
  const auto clear = [&]() -> std::optional<std::string> {
    if (auto cleared = clear_move_record_locked(library); !cleared) return cleared.error();
    return std::nullopt;
  };
  // The earlier move had switched, so the copies here are the videos and its old folder holds the
  // leftovers.
  if (lib::move_record_matches(record, "committed", new_folder)) {
    const fs::path from(record.from);
    switch (probe_earlier_move_marker(new_folder, from)) {
      case EarlierMarker::none:
        log::info(kLogTarget, "the committed video move has no marker left; its record is cleared",
                  {{"new_dir", new_folder}});
        return clear();
      // The old files cannot be removed now, and a new move would store its own record over this
      // one and lose track of them. The move is refused and the record stays.
      case EarlierMarker::origin_unreachable: {
        log::warn(kLogTarget, "refused a video move: the earlier move's old folder is not reachable",
                  {{"from", from}, {"new_dir", new_folder}});
        const std::string volume = platform::volume_name_from_path(from).value_or(text_of(from));
        return fmt::format("The earlier move from {} is not finished. Connect {} and start Corvale again, or move later.",
                           text_of(from), volume);
      }
      case EarlierMarker::origin_reachable:
        break;
    }
    auto removal = lib::finish_committed_video_move(new_folder, from, state->chapters);
    // With no result there is nothing to report; the record is left as it is and the new move goes
    // on.
    if (!removal) return std::nullopt;
    report_old_file_removal(*removal, "finished an earlier video move to this folder");
    return removal->failures.empty() ? clear() : std::nullopt;
  }
  // This move never switched, so the library still points at the originals. The copies here are
  // the leftovers and are removed before the record is cleared.
  if (lib::move_record_matches(record, "copying", new_folder)) {
    const std::uint64_t removed = lib::settle_interrupted_video_move(new_folder, state->chapters);
    log::info(kLogTarget, "removed the leftovers of an earlier, unfinished video move",
              {{"new_dir", new_folder}, {"removed", removed}});
    return clear();
  }
  // The record belongs to another folder or is in another state, and it is not touched here.
  return std::nullopt;
}

// Finishes a committed move whose old files were not all removed. It answers nothing: each failure
// is logged and ends the attempt.
void resume_interrupted_video_move(lib::LibraryConnection& library, const fs::path& video_folder) {
  auto record = library.with([](core::db::Connection& c) { return lib::read_video_move_record(c); });
  if (!record) {
    log::warn(kLogTarget, "could not read the video move record at start", {{"error", record.error().to_string()}});
    return;
  }
  // A "copying" record is passed over at start. It waits until a move to its folder calls
  // settle_earlier_video_move.
  if (!*record || !lib::move_record_matches(**record, "committed", video_folder)) return;
  const fs::path from((*record)->from);
  // Returns nothing and logs a failure, so the cases below can end with it in one return
  // statement.
  const auto clear = [&] {
    auto cleared = library.with([](core::db::Connection& c) { return lib::clear_video_move_record(c); });
    if (!cleared) log::warn(kLogTarget, "could not clear the video move record", {{"error", cleared.error().to_string()}});
  };
  switch (probe_earlier_move_marker(video_folder, from)) {
    case EarlierMarker::none:
      log::info(kLogTarget, "the committed video move has no marker left; its record is cleared");
      return clear();
    case EarlierMarker::origin_unreachable:
      log::warn(kLogTarget, "the old folder of an interrupted video move is not reachable; the next start tries again",
                {{"from", from}});
      return;
    case EarlierMarker::origin_reachable:
      break;
  }
  // Read after the marker check, so a start with nothing to finish does not load the chapter rows.
  auto chapters = library.with([](core::db::Connection& c) { return lib::list_chapter_library_paths(c); });
  if (!chapters) {
    log::warn(kLogTarget, "could not read the chapter rows at start; the interrupted video move waits",
              {{"error", chapters.error().to_string()}});
    return;
  }
  auto removal = lib::finish_committed_video_move(video_folder, from, *chapters);
  if (!removal) return;
  report_old_file_removal(*removal, "finished an interrupted video move at start");
  // The record stays while any old file is left, and that makes the next start try again.
  if (!removal->failures.empty()) return;
  log::info(kLogTarget, "the interrupted video move is finished; its record is cleared");
  clear();
}

namespace {

VideoFolderStates states_of(shell::Shell& app, const std::shared_ptr<lib::LibraryConnection>& library,
                            const std::shared_ptr<LibraryPaths>& paths, const std::shared_ptr<MediaRoots>& roots,
                            const std::shared_ptr<LibraryActivity>& activity,
                            const std::shared_ptr<VideoMoveControl>& control,
                            const std::shared_ptr<BuildIdentity>& variant) {
  // States holds references to these objects, not shares in them. The command's own shared
  // pointers must stay alive as long as the states are in use.
  VideoFolderStates states{*library, *paths, *roots, *activity, *control, *variant};
  // The result of sending is dropped on purpose, so an event that cannot be delivered does not
  // stop the move.
  states.emit = [&app](std::string_view event, std::string payload) { (void)app.emit(event, std::move(payload)); };
  return states;
}

}  // namespace

void add_video_folder_commands(CommandTable& table) {
  // Needs no more than the control, which set_video_dir receives as the same registered state.
  // That shared object is how the request reaches a running move.
  table.add(
      "cancel_video_move", Runs::task, [](const std::shared_ptr<VideoMoveControl>& control) { request_video_move_stop(*control); },
      state<VideoMoveControl>("control"));
  table.add(
      "plan_video_move", Runs::task,
      [](const std::shared_ptr<lib::LibraryConnection>& library, const std::shared_ptr<LibraryPaths>& paths,
         const std::shared_ptr<LibraryActivity>& activity, const std::shared_ptr<BuildIdentity>& variant,
         const std::string& path) {
        MediaRoots unused_roots;  // a plan neither serves nor stops anything
        VideoMoveControl unused_control;
        // Planning reads the setting, the rows and the activity mark, so the two local objects
        // just fill the places that the struct requires.
        return plan_video_folder_move({*library, *paths, unused_roots, *activity, unused_control, *variant}, path);
      },
      state<lib::LibraryConnection>("lib"), state<LibraryPaths>("paths"), state<LibraryActivity>("activity"),
      state<BuildIdentity>("variant"), text("path"));
  table.add(
      "set_video_dir", Runs::task,
      [](shell::Shell& app, const std::shared_ptr<lib::LibraryConnection>& library,
         const std::shared_ptr<LibraryPaths>& paths, const std::shared_ptr<MediaRoots>& roots,
         const std::shared_ptr<LibraryActivity>& activity, const std::shared_ptr<VideoMoveControl>& control,
         const std::shared_ptr<BuildIdentity>& variant, const std::string& path) {
        // The temporary states live until this call returns, and the call waits for the whole
        // move.
        return move_video_folder(states_of(app, library, paths, roots, activity, control, variant), path);
      },
      app_handle(), state<lib::LibraryConnection>("lib"), state<LibraryPaths>("paths"), state<MediaRoots>("roots"),
      state<LibraryActivity>("activity"), state<VideoMoveControl>("control"), state<BuildIdentity>("variant"),
      text("path"));
  table.add(
      "video_move_running", Runs::task,
      [](const std::shared_ptr<LibraryActivity>& activity) { return video_move_running(*activity); },
      state<LibraryActivity>("activity"));
}

}  // namespace corvale_desktop::commands
