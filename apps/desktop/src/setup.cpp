/*
 * Runs the start-up steps in a fixed order: the window state, then the library, then the folders
 * that depend on its settings, and last the shared states and cells. Two failures stop it: without
 * a local data folder the process exits at once, and a library that does not open leads to a
 * dialog and an exit request. Later folder failures are logged and the start goes on.
 * LibraryOpening can open the database on another thread before setup_app runs; setup_app then
 * collects that result, or opens the file itself.
 */
#include "setup.hpp"

#include "app_commit.hpp"
#include "base/log.hpp"
#include "cloud_state.hpp"
#include "config.hpp"
#include "switches.hpp"
#include "window_state.hpp"

#include <cstdlib>
#include <system_error>

namespace corvale_desktop {

namespace fs = std::filesystem;
namespace log = corvale_core::log;

namespace {

constexpr std::string_view kTarget = "corvale_desktop";

// Step 1: the window state.
void restore_window(shell::Shell& app) {
  auto folder = app.app_data_folder();
  if (!folder) {
    log::warn(kTarget, "could not resolve the window state path", {{"error", "no application data folder"}});
    // Returns before app.manage, so no WindowPreference is registered in this case and the window
    // keeps the state it was built with.
    return;
  }
  const fs::path path = *folder / kWindowStateFile;
  // Maximized is the fallback: when the saved state cannot be read, the preference is still
  // registered, with true.
  bool maximized = true;
  if (auto read = read_window_state(path)) {
    maximized = *read;
  } else {
    log::warn(kTarget, "could not read saved maximized window state", {{"error", read.error()}, {"path", path}});
  }
  app.manage(std::make_shared<WindowPreference>(path, maximized));
  if (auto* window = app.window("main")) restore_window_state(*window, maximized);
}

// Step 3: the map imagery notice.
void note_map_imagery(const SetupCaptures& captures) {
  // A year takes precedence over the invalid flag; with neither set, nothing is logged.
  if (captures.pnoa_year) {
    log::info(kTarget, "map imagery: PNOA (capture switch)", {{"year", static_cast<int>(*captures.pnoa_year)}});
  } else if (captures.pnoa_year_invalid) {
    log::warn(kTarget,
              "map imagery: --pnoa-year needs a year of four digits that does not start with 0; the switch stays off");
  }
}

// Step 5 failed: the blocking message, then exit code 1.
void stop_for_library(shell::Shell& app, const LibraryOpenFailure& failure, const fs::path& database) {
  const auto texts = describe_library_open_failure(failure, database);
  log::error(kTarget, texts.log_text);
  app.message_dialog(shell::MessageKind::error, texts.title, texts.message);
  // When the shell does not accept the exit request, the process ends here with the same code.
  // _Exit runs no destructors and no atexit handlers.
  if (!app.request_exit(1)) std::_Exit(1);
}

}  // namespace

void manage_library(shell::Shell& app, const LibraryHandle& library);

void LibraryOpening::start(const LibraryAccess& access, fs::path database, const std::optional<fs::path>& old_folder) {
  std::lock_guard lock(mutex_);
  // A set database_ marks that an opening has begun, so a second call changes nothing, even with
  // another path. Without an opener nothing is recorded, and take opens the database itself.
  if (database_ || !access.open) return;
  // Must come before the launch below: the opening may change the folders, and this answer has to
  // describe them as they were.
  old_library_left_in_ = old_library_location(old_folder, database.parent_path());
  database_ = database;
  // The task owns its copies of the opener and the path, so the caller's arguments may go away
  // while it runs. The path is moved from here, which is why database_ is copied first.
  result_ = std::async(std::launch::async, [open = access.open, database = std::move(database)] { return open(database); });
}

std::optional<fs::path> LibraryOpening::old_library_left_in(const std::optional<fs::path>& old_folder,
                                                            const fs::path& database) {
  std::lock_guard lock(mutex_);
  // The remembered answer holds only for the path that start was given; old_folder is not looked
  // at again then. For another path the folders are examined now.
  if (database_ == database) return old_library_left_in_;
  return old_library_location(old_folder, database.parent_path());
}

// Gives the early result away at most once: moving the future out leaves result_ invalid, so a
// second call, or one for another path, opens the database on the calling thread.
LibraryOpened LibraryOpening::take(const LibraryAccess& access, const fs::path& database) {
  std::future<LibraryOpened> early;
  {
    std::lock_guard lock(mutex_);
    if (database_ == database && result_.valid()) early = std::move(result_);
  }
  // Waits after the lock is released, so a slow opening does not block the other methods on
  // mutex_. An exception thrown in the task comes out here.
  if (early.valid()) return early.get();
  return access.open(database);
}

DialogTexts describe_library_open_failure(const LibraryOpenFailure& failure, const fs::path& database) {
  DialogTexts texts;
  // The path and the error's text go to the log only; the message the person sees leaves them out.
  texts.log_text = "could not open the library database at " + database.string() + ": " + failure.error;
  texts.title = "Corvale";
  texts.message = failure.newer_schema
                      ? "This library was opened by a newer version of Corvale and cannot be opened by this one."
                      : "Corvale could not open its library database and cannot continue. Check that the file is "
                        "not open elsewhere and that this computer can read it.";
  return texts;
}

void setup_app(shell::Shell& app, const SetupCaptures& captures) {
  restore_window(app);                                                      // 1
  configure_history_input(app, captures.log_input);                        // 2
  note_map_imagery(captures);                                              // 3
  const auto local = app.app_local_data_folder();
  if (!local) {
    log::error(kTarget, "could not resolve the local application data folder; the library has no place");
    std::_Exit(1);
  }
  const fs::path database = *local / kLibraryFile;
  // 4. The note about an old library location, as the folders were before the library was opened.
  note_old_library_location(captures.opening ? captures.opening->old_library_left_in(app.app_data_folder(), database)
                                             : old_library_location(app.app_data_folder(), local));

  // 5. Open the library.
  auto opened = captures.opening ? captures.opening->take(captures.library, database) : captures.library.open(database);
  // Nothing below runs after a failed opening, so the library cell and the cloud cell stay unset.
  if (!opened) return stop_for_library(app, opened.error(), database);
  const LibraryHandle library = *opened;
  // Without a settings source the FolderSettings is a default one, which is why set and
  // library_is_empty are tested before they are called.
  const FolderSettings settings = captures.library.settings ? captures.library.settings(library) : FolderSettings{};

  // 6. Library folder.
  const auto choice = settle_library_folder(*captures.folders, app.identifier(), settings);
  const fs::path sessions_dir = choice.folder / kSessionsFolder;
  // Written at each start from the folder just settled. If storing fails, sessions_dir is still
  // the one used for this run.
  if (settings.set) {
    if (auto stored = settings.set("sessions_dir", sessions_dir.string()); !stored) {
      log::warn(kTarget, "could not store the sessions folder", {{"error", stored.error()}});
    }
  }
  // 7. Video folder.
  const auto video_dir = read_folder_setting(settings, "video_dir");
  // 8. Default folders of an empty library.
  if (settings.library_is_empty && settings.library_is_empty()) {
    if (auto made = ensure_library_folders(choice.folder, choice.chosen_or_adopted(), !video_dir); !made) {
      log::warn(kTarget, "could not create the default library folders",
                {{"error", made.error()}, {"library_dir", choice.folder}});
    }
  }
  // 9. Build identity. The development build's confinement joins here with its folder rules.
  const bool dev = is_dev_identifier(app.identifier());
  app.manage(std::make_shared<BuildIdentity>(BuildIdentity{dev ? BuildKind::development : BuildKind::installed}));
  // 10. Staging entries of the library folder.
  if (auto cleared = clear_staging(choice.folder)) {
    log::info(kTarget, "stale staging entries removed at start", {{"count", *cleared}});
  } else {
    log::warn(kTarget, "could not remove stale staging entries at start", {{"error", cleared.error()}});
  }
  // 11. Video folder in use and its reachability. Resuming an interrupted video-folder move joins
  // here with the video folder's move.
  std::error_code ec;
  // The error-code form gives false for a missing or unreadable folder instead of throwing, so a
  // lost drive does not end the start-up.
  const bool library_exists = fs::is_directory(choice.folder, ec);
  // A default folder counts as reachable even when it does not exist; a chosen or adopted one must
  // exist. A missing default folder thus gives library_exists false and library_reachable true.
  const bool library_reachable = !choice.chosen_or_adopted() || library_exists;
  const fs::path video_in_use = video_dir ? *video_dir : choice.folder / kRecordingsFolder;
  const bool video_exists = fs::is_directory(video_in_use, ec);
  // A video folder from the settings must exist itself. Without one, the recordings folder lies
  // inside the library folder and shares its reachability, even if it has not been created yet.
  const bool video_reachable = video_dir ? video_exists : library_reachable;
  if (video_reachable) {
    if (auto cleared = clear_staging(video_in_use)) {
      log::info(kTarget, "stale video staging entries removed at start", {{"count", *cleared}});
    } else {
      log::warn(kTarget, "could not remove stale video staging entries at start", {{"error", cleared.error()}});
    }
  }
  // 12. Media roots.
  allow_media_root(*captures.media_roots, choice.folder);
  // Both folders become media roots whether or not they are reachable at this moment.
  allow_media_root(*captures.media_roots, video_in_use);
  // 13. Picture folder.
  VideoPicturesFolder pictures;
  if (auto prepared = prepare_pictures_folder(*local)) {
    pictures = {*prepared, true};
    allow_media_root(*captures.media_roots, *prepared);
  } else {
    // The state is registered even on failure, so its users must check usable and not just the
    // path. The refused folder does not become a media root.
    pictures = {*local / kPicturesFolder, false};
    log::warn(kTarget, "the folder of the video pictures is refused: no picture is stored, copied or removed",
              {{"error", prepared.error()}});
  }
  app.manage(std::make_shared<VideoPicturesFolder>(pictures));
  // 14. Chapter roots join here with the stored video chapters.
  // 15. The start line.
  log::info(kTarget, "Corvale started",
            {{"app_version", kAppVersion},
             {"app_commit", kAppCommit},
             {"core_version", kCoreVersion},
             {"database_path", database},
             {"library_dir", choice.folder},
             {"library_reachable", library_reachable},
             {"library_dir_exists", library_exists},
             {"video_dir", video_in_use},
             {"video_reachable", video_reachable},
             {"video_dir_exists", video_exists}});
  // 16 to 18 (failed uploads, language and formats) join here with the cloud sync.
  // 19. The library connection and its cell.
  manage_library(app, library);
  // Filled only after manage_library has returned, so code that finds the cell set can count on
  // that step being done.
  captures.library_cell.set(library);
  // 20. The start-up anchor check and clock rule join here.
  // 21. The library paths.
  app.manage(std::make_shared<LibraryPaths>(
      LibraryPathsSnapshot{database, choice.folder, sessions_dir, video_dir, choice.chosen_or_adopted()}));
  // 22 to 28 (sign-in store, cloud state and its cell, status reporter, server release check, cloud
  // sync task) join here with the cloud client. Until then the program is signed out.
  auto cloud = std::make_shared<CloudState>();
  // The application state and the cell share this one object, so a change made through either is
  // seen through both.
  app.manage(cloud);
  captures.cloud_cell.set(cloud);
}

}  // namespace corvale_desktop
