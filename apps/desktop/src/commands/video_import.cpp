/*
 * Connects the page's video import commands to the import and replace routines. Each command first
 * passes a chain of refusals, and the first one that applies is returned as the user's sentence.
 * The two writing commands take the library's write guard before they read the paths, then run
 * their work on the blocking pool and send throttled progress events to the page. Planning takes
 * no write guard and only turns away while the video folder is being moved. Import and replace
 * read the same stop state, the one the cancel command is given.
 */
#include "commands/video_import.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "context/events.hpp"
#include "context/library_files.hpp"
#include "context/runtime.hpp"
#include "context/states.hpp"
#include "library/file_rule.hpp"
#include "platform/disk.hpp"
#include "video/folder.hpp"
#include "video/import.hpp"
#include "video/replace.hpp"

namespace corvale_desktop::commands {

namespace {

namespace fs = std::filesystem;
namespace db = corvale_core::db;
namespace lib = corvale_core::library;
using corvale_core::library::LibraryConnection;
using namespace video;


// Nothing when the video folder can take an import, else the sentence that asks for its drive.
std::optional<std::string> require_video_folder_for_import(const LibraryPathsSnapshot& paths) {
  if (video_folder_reachable(paths)) return std::nullopt;
  const fs::path folder = paths.video_dir_in_use();
  corvale_core::log::warn("corvale_desktop::commands::video_folder", "the video folder is not reachable for an import",
                          {{"video_dir", folder.string()}});
  auto volume = platform::volume_name_from_path(folder);
  // Tried only when the path itself names no volume. The folder is out of reach, so the lookup
  // starts from the closest ancestor that still exists. A relative folder skips this step and ends
  // as "Connect the drive to import video."
  if (!volume && folder.is_absolute()) volume = platform::mounted_volume_name(platform::nearest_existing_ancestor(folder));
  return "Connect " + (volume ? *volume : std::string("the drive")) + " to import video.";
}

// The sink of a run's progress: the "video-import-progress" event, throttled.
ProgressSink progress_to_page(shell::Shell& shell) {
  // Shared ownership because the sink is a copyable callable: every copy of it must count against
  // the same throttle, or each copy would send at its own pace. The shell is held by reference and
  // has to outlive the sink.
  auto throttle = std::make_shared<ProgressThrottle>();
  return [&shell, throttle](const VideoImportProgress& payload) {
    if (throttle->admit(payload, std::chrono::steady_clock::now())) {
      events::emit(shell, events::kVideoImportProgress, payload);
    }
  };
}

// The refusals shared by the plan and the import, in order.
std::optional<std::string> import_refusal(const LibraryPathsSnapshot& paths) {
  // The library folder comes first, so when both folders are out of reach the user reads about the
  // library folder. The file change rule is asked last, for a video folder already found
  // reachable.
  if (auto refused = ensure_library_folder_reachable(paths)) return refused;
  if (auto refused = require_video_folder_for_import(paths)) return refused;
  if (auto allowed = lib::check_file_change_rule(paths.video_dir_in_use()); !allowed) return allowed.error();
  return std::nullopt;
}

Result<VideoImportPlan> plan_video_import_command(std::shared_ptr<LibraryConnection> library,
                                                                      std::shared_ptr<LibraryPaths> paths,
                                                                      std::shared_ptr<LibraryActivity> activity,
                                                                      std::vector<std::string> paths_in) {
  const LibraryPathsSnapshot snapshot = paths->snapshot();
  if (auto refused = import_refusal(snapshot)) return std::unexpected(std::move(*refused));
  {
    // The lock covers only this check and is released before the library lock is taken below, so
    // the two are not held together here. A running import does not refuse a plan.
    std::lock_guard lock(activity->mutex);
    if (activity->video_move) return std::unexpected(std::string(kVideosMoving));
  }
  const fs::path folder = snapshot.video_dir_in_use();
  auto plan = lib::with_library_lock(*library, [&](db::Connection& c) {
    return build_video_import_plan(c, paths_in, folder, system_free_space());
  });
  // An empty result means the library could not be used, so the plan was not built.
  if (!plan) return std::unexpected(std::string(kLibraryNotAvailable));
  return std::move(*plan);
}

Result<std::vector<VideoImportResult>> import_video_command(
    std::reference_wrapper<shell::Shell> app, std::shared_ptr<LibraryConnection> library,
    std::shared_ptr<LibraryPaths> paths, std::shared_ptr<LibraryActivity> activity,
    std::shared_ptr<VideoImportControl> control, std::vector<std::string> paths_in,
    std::optional<std::string> driver_name, std::optional<std::map<std::string, corvale_core::json::JsonValue>> links) {
  // Taken before the paths are read: a folder move is refused while a write runs, so the folder
  // read next stays the one in use until this function returns.
  auto guard = begin_video_write(*activity);
  if (!guard) return std::unexpected(std::move(guard.error()));
  const LibraryPathsSnapshot snapshot = paths->snapshot();
  if (auto refused = import_refusal(snapshot)) return std::unexpected(std::move(*refused));
  SessionLinks session_links;
  for (const auto& [key, value] : links.value_or(std::map<std::string, corvale_core::json::JsonValue>{})) {
    std::vector<std::string> ids;
    // A value that is not a list still gets its key, with no ids, and list entries that are not
    // text are dropped. For example {"a": ["s1", 7], "b": null} becomes a with "s1" and b with
    // nothing.
    if (const auto* list = value.as_array()) {
      for (const auto& id : *list) {
        if (const auto* text = id.as_string()) ids.push_back(*text);
      }
    }
    session_links.emplace(key, std::move(ids));
  }
  const fs::path folder = snapshot.video_dir_in_use();
  const ProgressSink sink = progress_to_page(app.get());
  // The task captures locals by reference, so it must have ended before this function returns and
  // the guard is released.
  return finished_task(app_runtime().run_blocking([&] {
    return run_video_import(*library, paths_in, driver_name, session_links, folder, control->stop, sink);
  }), kImportTaskDied);
}

Result<VideoImportResult> replace_video_command(std::reference_wrapper<shell::Shell> app,
                                                          std::shared_ptr<LibraryConnection> library,
                                                          std::shared_ptr<LibraryPaths> paths,
                                                          std::shared_ptr<LibraryActivity> activity,
                                                          std::shared_ptr<VideoImportControl> control,
                                                          std::string recording_id, std::vector<std::string> card_paths) {
  auto guard = begin_video_write(*activity);
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (auto refused = ensure_library_folder_reachable(paths->snapshot())) {
    return std::unexpected(std::move(*refused));
  }
  const LibraryPathsSnapshot snapshot = paths->snapshot();
  if (auto refused = require_video_folder_for_write(snapshot)) return std::unexpected(std::move(*refused));
  if (auto allowed = lib::check_file_change_rule(snapshot.video_dir_in_use()); !allowed) {
    return std::unexpected(std::move(allowed.error()));
  }
  // Replacing reports through the same event as an import, with a fresh throttle for this run.
  const ProgressSink sink = progress_to_page(app.get());
  return finished_task(
      app_runtime().run_blocking([&] { return run_video_replace(*library, recording_id, card_paths, control->stop, sink); }),
      kReplaceTaskDied);
}

void cancel_video_import_command(std::shared_ptr<VideoImportControl> control) { request_video_import_stop(*control); }

}  // namespace

void add_video_import_commands(CommandTable& table) {
  // The descriptors after the function follow the order of its parameters, so a change to one list
  // needs the same change in the other.
  table.add("cancel_video_import", Runs::task, cancel_video_import_command, state<VideoImportControl>("control"));
  table.add("import_video", Runs::task, import_video_command, app_handle(), state<LibraryConnection>("lib"),
            state<LibraryPaths>("paths"), state<LibraryActivity>("activity"), state<VideoImportControl>("control"),
            texts("pathsIn"), optional_text("driverName"), object("links"));
  // The paths state is called "appPaths" here because "paths" already names the list of card
  // files.
  table.add("replace_video", Runs::task, replace_video_command, app_handle(), state<LibraryConnection>("lib"),
            state<LibraryPaths>("appPaths"), state<LibraryActivity>("activity"), state<VideoImportControl>("control"),
            text("recordingId"), texts("paths"));
  table.add("plan_video_import", Runs::task, plan_video_import_command, state<LibraryConnection>("lib"),
            state<LibraryPaths>("paths"), state<LibraryActivity>("activity"), texts("pathsIn"));
}

}  // namespace corvale_desktop::commands
